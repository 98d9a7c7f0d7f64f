// Schedule times: parsing a typed time, day numbers and the wait until it.
#pragma once

#include <cstdint>
#include <string_view>

namespace zibrec_core {

// A calendar time; -1 marks a part that was not given.
struct Civil {
  int32_t year = -1, month = -1, day = -1, hour = -1, minute = -1, second = -1;
};

// Parses "year-month-day hour:minute", "month-day hour:minute" or "hour:minute" (tried in
// that order; dots and slashes count as dashes; leading blanks allowed, trailing blanks
// only). True when the parts given are in range: hour 0..23, minute 0..59, month 1..12,
// day 1..31, year 2000..2099. The second is never given.
bool ParseWhen(std::string_view text, Civil& out);

// Days from 1 January 1970 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int32_t month, int32_t day);

// Seconds from `now` (a full calendar time) to `when` (as ParseWhen gives it). A time of
// day alone means today, or tomorrow once it is more than a minute past; within the
// minute after the time the answer is 0. A dated time already past gives -1, and a day
// beyond its month's length (or a month or day that does not exist) -2. A missing year
// means the current one.
int64_t SecondsUntil(const Civil& now, const Civil& when);

}  // namespace zibrec_core
