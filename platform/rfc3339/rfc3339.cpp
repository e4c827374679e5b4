/*
 * Turns RFC 3339 text into range-checked calendar fields, and seconds since 1970 back into text.
 * Parsing works on fixed positions: parse_date_time cuts at index 10 and hands the halves to the
 * same two readers that serve the date-only and time-only calls. days_from_civil and
 * civil_from_days are inverses that count in 400-year eras of years starting in March;
 * unix_seconds uses the first and format_utc the second. No state is kept between calls.
 */
#include "platform/rfc3339/rfc3339.h"

#include <cstdio>

namespace platform::rfc3339 {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `width` ASCII digits at `pos`.
bool read_number(std::string_view text, size_t pos, size_t width, int& out) {
    // A text that is too short is refused before it is indexed. On failure `out` keeps its old
    // value.
    if (pos + width > text.size()) return false;
    int value = 0;
    for (size_t i = pos; i < pos + width; ++i) {
        if (!is_digit(text[i])) return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `month` must already be 1 to 12 because it indexes the table; read_full_date checks it
    // before calling.
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

Result<FullDate> read_full_date(std::string_view text) {
    FullDate date;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
        !read_number(text, 0, 4, date.year) || !read_number(text, 5, 2, date.month) ||
        !read_number(text, 8, 2, date.day))
        return make_error("invalid date: expected YYYY-MM-DD");
    if (date.month < 1 || date.month > 12) return make_error("invalid date: month out of range");
    if (date.day < 1 || date.day > days_in_month(date.year, date.month))
        return make_error("invalid date: day out of range for its month");
    return date;
}

Result<FullTime> read_full_time(std::string_view text) {
    FullTime time;
    // Nine characters are HH:MM:SS plus at least one more, so text[8] exists when the fraction is
    // looked for below.
    if (text.size() < 9 || text[2] != ':' || text[5] != ':' ||
        !read_number(text, 0, 2, time.hour) || !read_number(text, 3, 2, time.minute) ||
        !read_number(text, 6, 2, time.second))
        return make_error("invalid time: expected HH:MM:SS");
    if (time.hour > 23) return make_error("invalid time: hour out of range");
    if (time.minute > 59) return make_error("invalid time: minute out of range");
    if (time.second > 60) return make_error("invalid time: second out of range");

    size_t pos = 8;
    if (text[pos] == '.') {
        size_t start = ++pos;
        uint32_t nanos = 0;
        while (pos < text.size() && is_digit(text[pos])) {
            // Digits past the ninth are consumed but dropped, so the value stays below 1000000000
            // and fits 32 bits.
            if (pos - start < 9) nanos = nanos * 10 + static_cast<uint32_t>(text[pos] - '0');
            ++pos;
        }
        if (pos == start) return make_error("invalid time: empty second fraction");
        // Scales a short fraction to nine digits: ".5" gives 5, and eight multiplications by ten
        // make it 500000000.
        for (size_t digits = pos - start; digits < 9; ++digits) nanos *= 10;
        time.nanosecond = nanos;
    }

    std::string_view offset = text.substr(pos);
    if (offset == "Z" || offset == "z") {
        time.offset_minutes = 0;
    } else {
        int hours = 0;
        int minutes = 0;
        // The size test comes first so the indexing stays in range, and being exact it also
        // refuses text after the offset.
        if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':' ||
            !read_number(offset, 1, 2, hours) || !read_number(offset, 4, 2, minutes))
            return make_error("invalid time: expected an offset \"Z\" or +HH:MM / -HH:MM");
        if (hours > 23 || minutes > 59) return make_error("invalid time: offset out of range");
        int total = hours * 60 + minutes;
        time.offset_minutes = offset[0] == '-' ? -total : total;
        // An integer has no negative zero, so the minus sign of "-00:00" survives only in this
        // flag.
        time.offset_unknown = offset[0] == '-' && total == 0;
    }

    if (time.second == 60) {
        // Leap seconds are inserted at the end of a UTC day only.
        int utc_minutes = ((time.hour * 60 + time.minute - time.offset_minutes) % 1440 + 1440) % 1440;
        // The double remainder above wraps negative minutes: 00:59:60+01:00 gives 59 - 60 = -1,
        // which becomes 1439, that is 23:59.
        if (utc_minutes != 23 * 60 + 59)
            return make_error("invalid time: a leap second must fall on 23:59 UTC");
    }
    return time;
}

}  // namespace

int64_t days_from_civil(int year, int month, int day) {
    // Shifts the year to begin in March, so the leap day is the last day.
    int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
    // Division rounds toward zero, so negative years are shifted first to round down: January of
    // year 0 has y = -1 and belongs to era -1, not 0.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t year_of_era = y - era * 400;
    // March counts as month 0 and February as 11. The fraction 153/5 yields the days before each
    // month: April is month 1, (153 + 2) / 5 = 31, the length of March.
    int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era has 146097 days, and 719468 is the day count from 0000-03-01 to 1970-01-01. For
    // 1970-01-01 itself, era 4 and day 135080 give 584388 + 135080 - 719468 = 0.
    return era * 146097 + day_of_era - 719468;
}

FullDate civil_from_days(int64_t days) {
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t day_of_era = days - era * 146097;
    // Takes out the leap days so that a plain division by 365 finds the year. The last term
    // matters on the final day of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where
    // 146000 would give 400.
    int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    int64_t mp = (5 * day_of_year + 2) / 153;
    FullDate date;
    date.day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    date.year = static_cast<int>(year_of_era + era * 400 + (date.month <= 2 ? 1 : 0));
    return date;
}

int64_t DateTime::unix_seconds() const {
    int64_t days = days_from_civil(date.year, date.month, date.day);
    // The fields are local time, so the offset is subtracted to reach UTC:
    // 1970-01-01T00:00:00+01:00 is -3600.
    return days * 86400 + time.hour * 3600 + time.minute * 60 + time.second -
           static_cast<int64_t>(time.offset_minutes) * 60;
}

Result<FullDate> parse_full_date(std::string_view text) { return read_full_date(text); }

Result<FullTime> parse_full_time(std::string_view text) { return read_full_time(text); }

Result<DateTime> parse_date_time(std::string_view text) {
    // The minimum of 11 also keeps substr(11) within the text; a time part left empty is then
    // refused by read_full_time.
    if (text.size() < 11 || (text[10] != 'T' && text[10] != 't'))
        return make_error("invalid date-time: expected YYYY-MM-DDTHH:MM:SS with an offset");
    DateTime value;
    value.date = TRY(read_full_date(text.substr(0, 10)));
    value.time = TRY(read_full_time(text.substr(11)));
    return value;
}

Result<std::string> format_utc(int64_t unix_seconds, uint32_t nanosecond) {
    // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
    constexpr int64_t kMin = -62167219200;
    constexpr int64_t kMax = 253402300799;
    if (unix_seconds < kMin || unix_seconds > kMax)
        return make_error("time stamp outside the years 0000 to 9999");
    if (nanosecond > 999'999'999) return make_error("nanoseconds out of range");
    // Rounds down so that the second of the day is never negative: -1 gives day -1 and second
    // 86399, printed as 1969-12-31T23:59:59Z.
    int64_t days = unix_seconds >= 0 ? unix_seconds / 86400 : (unix_seconds - 86399) / 86400;
    int64_t second_of_day = unix_seconds - days * 86400;
    FullDate date = civil_from_days(days);

    char buffer[40];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", date.year,
                               date.month, date.day, static_cast<int>(second_of_day / 3600),
                               static_cast<int>(second_of_day / 60 % 60),
                               static_cast<int>(second_of_day % 60));
    std::string text(buffer, static_cast<size_t>(length));
    if (nanosecond != 0) {
        // The value is not zero here, so dropping zeroes stops at a digit and never reaches the
        // point: 500000000 becomes ".5".
        std::snprintf(buffer, sizeof buffer, ".%09u", nanosecond);
        std::string fraction(buffer);
        while (fraction.back() == '0') fraction.pop_back();
        text += fraction;
    }
    text += 'Z';
    return text;
}

}  // namespace platform::rfc3339
