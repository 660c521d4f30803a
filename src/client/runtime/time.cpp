/*
 * Converts between RFC 3339 text and a Time, which holds seconds since 0001-01-01 UTC,
 * nanoseconds, and the zone offset the text was written with. Parsing walks the text once with a
 * Scanner, checks the ranges, turns the local date into a day count and subtracts the offset.
 * Formatting goes the other way: it adds the offset back, splits days from seconds and recovers
 * the civil date. The JSON variant first refuses what its format cannot carry, then uses the same
 * formatter. The two date functions must stay exact inverses, or times would not survive a round
 * trip.
 */
#include "client/runtime/time.hpp"

#include <cstdlib>

#include <fmt/core.h>

namespace kelvane::client::runtime {

namespace {

// Days from 0001-01-01 to the civil date (proleptic Gregorian), after H. Hinnant's algorithm.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years start in March here, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are moved down first to get the floor, which
  // keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0: 1 March gives 0 and 1 April gives (153 + 2) / 5 = 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 306;  // days since 0000-03-01 shifted to 0001-01-01
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

// Inverse of DaysFromCivil: day 0 becomes 306, month index 10 and day 1, hence 0001-01-01.
Civil CivilFromDays(int64_t z) {
  z += 306;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing. On the last day of an era, 146096 - 100 +
  // 4 - 1 = 145999 gives year 399, where plain division would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Days from 0001-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochDays = 719162;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be within 1 to 12, as it indexes the table.
int DaysIn(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// A cursor over text it does not own. A failed match leaves both the position and the output
// untouched, so another form can be tried at the same place.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  bool Digits(int count, int* out) {
    if (pos_ + static_cast<size_t>(count) > text_.size()) return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    *out = value;
    return true;
  }
  bool Char(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool AnyOf(std::string_view chars, char* out) {
    if (pos_ < text_.size() && chars.find(text_[pos_]) != std::string_view::npos) {
      *out = text_[pos_++];
      return true;
    }
    return false;
  }
  bool AtDigit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  // Does no bounds check; call it only after AtDigit has returned true.
  char Next() { return text_[pos_++]; }
  bool Done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

int64_t Time::UnixSeconds() const { return seconds - kUnixEpochDays * 86400; }

Result<Time> ParseRFC3339(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return Fail("parsing time \"{}\" as RFC 3339: {}", text, why);
  };
  Scanner s(text);
  int year, month, day, hour, minute, second;
  if (!s.Digits(4, &year) || !s.Char('-') || !s.Digits(2, &month) || !s.Char('-') ||
      !s.Digits(2, &day)) {
    return fail("bad date");
  }
  char sep;
  if (!s.AnyOf("Tt", &sep)) return fail("missing \"T\" between date and time");
  if (!s.Digits(2, &hour) || !s.Char(':') || !s.Digits(2, &minute) || !s.Char(':') ||
      !s.Digits(2, &second)) {
    return fail("bad time of day");
  }
  int32_t nanos = 0;
  if (s.Char('.')) {
    if (!s.AtDigit()) return fail("bad fraction of a second");
    int digits = 0;
    while (s.AtDigit()) {
      const int digit = s.Next() - '0';
      // Digits past the ninth are read but dropped, so the fraction is truncated and fits 32 bits.
      if (digits < 9) nanos = nanos * 10 + digit;
      ++digits;
    }
    // Scales a short fraction to nanoseconds: ".5" reads as 5 and becomes 500000000.
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  int32_t offset = 0;
  char zone;
  if (s.AnyOf("Zz", &zone)) {
    offset = 0;
  } else if (s.AnyOf("+-", &zone)) {
    int oh, om;
    if (!s.Digits(2, &oh) || !s.Char(':') || !s.Digits(2, &om)) return fail("bad zone offset");
    if (oh > 23 || om > 59) return fail("zone offset out of range");
    offset = (oh * 3600 + om * 60) * (zone == '-' ? -1 : 1);
  } else {
    return fail("missing zone offset");
  }
  if (!s.Done()) return fail("extra text after the date-time");
  // The month is checked before the day because DaysIn relies on it.
  if (month < 1 || month > 12) return fail("month out of range");
  if (day < 1 || day > DaysIn(year, month)) return fail("day out of range");
  if (hour > 23) return fail("hour out of range");
  if (minute > 59) return fail("minute out of range");
  if (second > 59) return fail("second out of range");
  const int64_t local =
      (DaysFromCivil(year, month, day)) * 86400 + hour * 3600 + minute * 60 + second;
  return Time{local - offset, nanos, offset};
}

std::string FormatRFC3339(const Time& time) {
  const int64_t local = time.seconds + time.offset_seconds;
  int64_t days = local / 86400;
  int64_t secs = local % 86400;
  // Rounds down for times before year 1: local -1 becomes day -1 and second 86399, the last second
  // of 0000-12-31.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  const Civil c = CivilFromDays(days);
  std::string out;
  out.reserve(36);
  auto digits = [&out](int64_t value, int width) {
    char buffer[20];
    for (int i = width - 1; i >= 0; --i) {
      buffer[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    out.append(buffer, static_cast<size_t>(width));
  };
  if (c.year < 0) out += '-';
  const int64_t year = c.year < 0 ? -c.year : c.year;
  digits(year, year > 9999 ? static_cast<int>(fmt::formatted_size("{}", year)) : 4);
  out += '-';
  digits(c.month, 2);
  out += '-';
  digits(c.day, 2);
  out += 'T';
  digits(secs / 3600, 2);
  out += ':';
  digits((secs / 60) % 60, 2);
  out += ':';
  digits(secs % 60, 2);
  if (time.nanos != 0) {
    int32_t nanos = time.nanos;
    int width = 9;
    // Drops trailing zeros but keeps leading ones through the width: 5000000 becomes 5 at width 3,
    // written ".005". The loop ends only because nanos is not zero.
    while (nanos % 10 == 0) {
      nanos /= 10;
      --width;
    }
    out += '.';
    digits(nanos, width);
  }
  if (time.offset_seconds == 0) {
    out += 'Z';
  } else {
    const int32_t abs = std::abs(time.offset_seconds);
    out += time.offset_seconds < 0 ? '-' : '+';
    digits(abs / 3600, 2);
    out += ':';
    digits((abs / 60) % 60, 2);
  }
  return out;
}

Result<std::string> FormatRFC3339ForJson(const Time& time) {
  const int64_t local = time.seconds + time.offset_seconds;
  int64_t days = local / 86400;
  // The year is judged in local time, with the same rounding down as in FormatRFC3339, so the
  // check sees the year that would be written.
  if (local % 86400 < 0) days -= 1;
  const Civil c = CivilFromDays(days);
  if (c.year < 0 || c.year > 9999) {
    return Fail("Time.MarshalJSON: year outside of range [0,9999]");
  }
  if (std::abs(time.offset_seconds) >= 24 * 3600) {
    return Fail("Time.MarshalJSON: timezone hour outside of range [0,23]");
  }
  return FormatRFC3339(time);
}

}  // namespace kelvane::client::runtime
