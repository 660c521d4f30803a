#pragma once

// Time: a point in time as the platform APIs carry it, an instant with nanoseconds together with
// the UTC offset it was given with, written and read as RFC 3339 text.
//
//   Time t = *ParseRFC3339("2024-05-01T12:00:00.5+02:00");
//   FormatRFC3339(t)  // "2024-05-01T12:00:00.5+02:00"
//
// The zero value is January 1 of year 1, 00:00:00 UTC ("0001-01-01T00:00:00Z").

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kelvane::client::runtime {

struct Time {
  // Seconds since 0001-01-01T00:00:00Z of the instant (not of the local wall clock).
  int64_t seconds = 0;
  int32_t nanos = 0;           // 0 to 999,999,999
  int32_t offset_seconds = 0;  // the zone offset east of UTC the value was given with

  int64_t UnixSeconds() const;
  bool IsZero() const { return seconds == 0 && nanos == 0; }

  // Equal instants compare equal whatever their offsets.
  bool operator==(const Time& other) const {
    return seconds == other.seconds && nanos == other.nanos;
  }
  std::strong_ordering operator<=>(const Time& other) const {
    if (auto c = seconds <=> other.seconds; c != 0) return c;
    return nanos <=> other.nanos;
  }
};

// Reads RFC 3339 date-time text: "2006-01-02T15:04:05Z", an optional fraction of any length
// after ".", "Z" or a numeric offset "+hh:mm"/"-hh:mm". The error names the text.
Result<Time> ParseRFC3339(std::string_view text);

// RFC 3339 with as many fraction digits as the value needs (at most nine, none for whole
// seconds), "Z" for a zero offset, else the offset. The year is written as it is (ToJson checks
// the range).
std::string FormatRFC3339(const Time& time);

// FormatRFC3339 for JSON: fails for a year outside 0 to 9999 or an offset of 24 hours or more.
Result<std::string> FormatRFC3339ForJson(const Time& time);

}  // namespace kelvane::client::runtime
