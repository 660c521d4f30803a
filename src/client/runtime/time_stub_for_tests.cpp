// Stand-in for FormatRFC3339 until the record codec's time.cpp lands; delete this file then.
// Only what the parameter encoding links against is here.

#include <fmt/core.h>

#include "client/runtime/time.hpp"

namespace kelvane::client::runtime {

namespace {

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// The proleptic Gregorian date `days` days after 0001-01-01.
CivilDate DateOf(int64_t days) {
  // Shift to days since 0000-03-01, where leap days fall at the end of each 400-year era.
  const int64_t z = days + 306;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

std::string FormatRFC3339(const Time& time) {
  const int64_t local = time.seconds + time.offset_seconds;
  const int64_t days = FloorDiv(local, 86400);
  const int64_t second_of_day = local - days * 86400;
  const CivilDate date = DateOf(days);
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day,
                  second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  if (time.nanos != 0) {
    std::string fraction = fmt::format("{:09}", time.nanos);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  if (time.offset_seconds == 0) return text + "Z";
  const int32_t offset = time.offset_seconds < 0 ? -time.offset_seconds : time.offset_seconds;
  return text + fmt::format("{}{:02}:{:02}", time.offset_seconds < 0 ? '-' : '+', offset / 3600,
                            offset / 60 % 60);
}

}  // namespace kelvane::client::runtime
