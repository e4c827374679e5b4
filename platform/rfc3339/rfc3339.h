#pragma once
// RFC 3339 internet date/time: full-date, full-time and date-time, parsed
// strictly (ASCII digits, fixed widths, "T"/"Z" in either case), and UTC
// time stamps formatted as "YYYY-MM-DDTHH:MM:SS[.fraction]Z".

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace platform::rfc3339 {

struct FullDate {
    int year = 0;   // 0000 to 9999
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to the month's length, leap years included
};

struct FullTime {
    int hour = 0;
    int minute = 0;
    int second = 0;           // 60 for a leap second
    uint32_t nanosecond = 0;  // the fraction, truncated to nine digits
    int offset_minutes = 0;   // east of UTC; 0 for "Z" and for "-00:00"
    bool offset_unknown = false;  // "-00:00": UTC known, local offset not
};

struct DateTime {
    FullDate date;
    FullTime time;

    // Seconds since 1970-01-01T00:00:00Z. A leap second counts as the
    // first second of the next minute, as POSIX time has no leap seconds.
    int64_t unix_seconds() const;
    uint32_t nanosecond() const { return time.nanosecond; }
};

Result<FullDate> parse_full_date(std::string_view text);
// A leap second (second 60) is accepted only where it falls on 23:59 UTC.
Result<FullTime> parse_full_time(std::string_view text);
Result<DateTime> parse_date_time(std::string_view text);

// "2024-01-15T08:30:06Z"; with nanoseconds, the fraction with its trailing
// zeroes dropped ("...06.5Z"). Fails outside the years 0000 to 9999.
Result<std::string> format_utc(int64_t unix_seconds, uint32_t nanosecond = 0);

// Whole days since 1970-01-01 for a proleptic Gregorian date, and back.
int64_t days_from_civil(int year, int month, int day);
FullDate civil_from_days(int64_t days);

}  // namespace platform::rfc3339
