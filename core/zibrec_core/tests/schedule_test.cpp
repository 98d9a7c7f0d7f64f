/*
 * Checks how a typed time becomes a Civil record and how many seconds remain until it. ParseWhen
 * fills the record, with -1 for a part the text leaves out, and SecondsUntil compares it with a
 * present moment passed in, so no case depends on the real clock. A negative result is a reason,
 * not a duration: -1 for a dated time already past, -2 for a date that does not exist.
 */
#include <zibrec_core/schedule.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using zibrec_core::Civil;

struct ParseCase {
  std::string text;
  bool ok;
  // Expected parts, -1 where the text gives none; not compared when ok is false.
  int32_t year, month, day, hour, minute;
};

class ParseWhenTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseWhenTest, Parses) {
  const ParseCase& c = GetParam();
  Civil out;
  out.hour = 99;  // a refusal must leave the record alone
  ASSERT_EQ(zibrec_core::ParseWhen(c.text, out), c.ok) << c.text;
  if (!c.ok) {
    EXPECT_EQ(out.hour, 99);
    return;
  }
  EXPECT_EQ(out.year, c.year);
  EXPECT_EQ(out.month, c.month);
  EXPECT_EQ(out.day, c.day);
  EXPECT_EQ(out.hour, c.hour);
  EXPECT_EQ(out.minute, c.minute);
  EXPECT_EQ(out.second, -1);
}

// The refused texts probe limits one at a time: hour 24, minute 60, month 13, day 32, years 1999
// and 2100, an hour too large for 32 bits. The rest fail on form, such as no blank between date
// and time.
INSTANTIATE_TEST_SUITE_P(Forms, ParseWhenTest, ::testing::Values(
    ParseCase{"2027-03-04 05:06", true, 2027, 3, 4, 5, 6},
    ParseCase{"2027.3.4 5:06", true, 2027, 3, 4, 5, 6},
    ParseCase{"2027/12/31 23:59", true, 2027, 12, 31, 23, 59},
    ParseCase{"12-25 08:00", true, -1, 12, 25, 8, 0},
    ParseCase{"  7:30", true, -1, -1, -1, 7, 30},
    ParseCase{"7:30   ", true, -1, -1, -1, 7, 30},
    ParseCase{"24:00", false, 0, 0, 0, 0, 0},
    ParseCase{"23:60", false, 0, 0, 0, 0, 0},
    ParseCase{"13-01 10:00", false, 0, 0, 0, 0, 0},
    ParseCase{"2100-01-01 10:00", false, 0, 0, 0, 0, 0},
    ParseCase{"1999-01-01 10:00", false, 0, 0, 0, 0, 0},
    ParseCase{"01-32 10:00", false, 0, 0, 0, 0, 0},
    ParseCase{"7:30 x", false, 0, 0, 0, 0, 0},
    ParseCase{"12-25", false, 0, 0, 0, 0, 0},
    ParseCase{"12-2508:00", false, 0, 0, 0, 0, 0},
    ParseCase{"", false, 0, 0, 0, 0, 0},
    ParseCase{"99999999999:00", false, 0, 0, 0, 0, 0}));

TEST(DaysFromCivil, KnownDates) {
  EXPECT_EQ(zibrec_core::DaysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(zibrec_core::DaysFromCivil(1969, 12, 31), -1);
  // 30 years of 365 days, 7 leap days and the 60 days of January and February 2000 make 11017.
  EXPECT_EQ(zibrec_core::DaysFromCivil(2000, 3, 1), 11017);
  EXPECT_EQ(zibrec_core::DaysFromCivil(2024, 2, 29) + 1, zibrec_core::DaysFromCivil(2024, 3, 1));
  // 2100 divides by 100 but not by 400, so its February has 28 days.
  EXPECT_EQ(zibrec_core::DaysFromCivil(2100, 3, 1) - zibrec_core::DaysFromCivil(2100, 2, 28), 1);
  EXPECT_EQ(zibrec_core::DaysFromCivil(2026, 12, 19), 20806);
}

Civil At(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s) {
  Civil c;
  c.year = y; c.month = mo; c.day = d; c.hour = h; c.minute = mi; c.second = s;
  return c;
}

Civil When(const char* text) {
  Civil c;
  EXPECT_TRUE(zibrec_core::ParseWhen(text, c)) << text;
  return c;
}

TEST(SecondsUntil, TimeOfDayIsTodayOrTomorrow) {
  const Civil now = At(2026, 12, 31, 10, 0, 0);
  EXPECT_EQ(zibrec_core::SecondsUntil(now, When("10:30")), 1800);
  EXPECT_EQ(zibrec_core::SecondsUntil(now, When("10:00")), 0);
  // Within the minute after: due now, not tomorrow.
  EXPECT_EQ(zibrec_core::SecondsUntil(At(2026, 12, 31, 10, 0, 59), When("10:00")), 0);
  // 10:01:01 is 61 seconds past 10:00, outside the minute of grace, so the wait runs to tomorrow.
  EXPECT_EQ(zibrec_core::SecondsUntil(At(2026, 12, 31, 10, 1, 1), When("10:00")), 86400 - 61);
  // Tomorrow across the year's end.
  EXPECT_EQ(zibrec_core::SecondsUntil(now, When("09:00")), 23 * 3600);
}

TEST(SecondsUntil, DatedTimes) {
  const Civil now = At(2027, 2, 27, 12, 0, 0);
  EXPECT_EQ(zibrec_core::SecondsUntil(now, When("2027-02-28 12:00")), 86400);
  EXPECT_EQ(zibrec_core::SecondsUntil(now, When("03-01 12:00")), 2 * 86400);
  EXPECT_EQ(zibrec_core::SecondsUntil(now, When("2027-02-27 11:00")), -1);
  EXPECT_EQ(zibrec_core::SecondsUntil(now, When("02-29 12:00")), -2);  // 2027 is no leap year
  EXPECT_EQ(zibrec_core::SecondsUntil(now, When("2028-02-29 12:00")), 365 * 86400 + 2 * 86400);
  // ParseWhen accepts day 31 in any month, as When expects here; the length of the month is
  // checked only by SecondsUntil.
  EXPECT_EQ(zibrec_core::SecondsUntil(now, When("04-31 08:00")), -2);
}

TEST(SecondsUntil, DatesThatNoCalendarHasAreRefused) {
  // Records made by hand, not by ParseWhen: a month outside 1..12 or a day below 1 is no date.
  const Civil now = At(2027, 2, 27, 12, 0, 0);
  struct Case {
    int32_t year, month, day;
  } cases[] = {{2027, 13, 5}, {2027, 0, 5}, {-1, 100000, 1}, {2027, -7, 3}, {2027, 3, 0}, {-1, 5, -3}};
  for (const Case& c : cases) {
    EXPECT_EQ(zibrec_core::SecondsUntil(now, At(c.year, c.month, c.day, 8, 0, -1)), -2)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

}  // namespace
