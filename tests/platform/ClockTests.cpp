/*
 * Checks the clock that Now, Time and Sleep read, where a fake clock moves only when Sleep is
 * called, and the day numbering of the date-time values.
 */
#include "Clock.h"

#include <gtest/gtest.h>

TEST(Clock, FakeAdvancesOnlyOnSleepAndIsSeenEverywhere) {
  // The fake starts at 23:59:59.500. The two 250 ms sleeps reach 00:00:00.000, only 0.5 s later,
  // so zero whole seconds. The third sleep reaches 00:00:00.500.
  ScopedFakeClock fake(EncodeDate(2026, 12, 14) + EncodeTime(23, 59, 59, 500));
  TDateTime start = Now();
  Sleep(250);
  Sleep(250);
  EXPECT_EQ(fake->SleptMs(), 500u);
  EXPECT_EQ(fake->SleepCalls(), 2u);
  EXPECT_EQ(SecondsBetween(Now(), start), 0);
  Sleep(500);
  EXPECT_EQ(SecondsBetween(Now(), start), 1);
  unsigned short h, m, s, ms;
  DecodeTime(Time(), h, m, s, ms);  // crossed midnight
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(ms, 500);
}

TEST(Clock, DateTimeCountsDaysFromTheLibraryEpoch) {
  // Day 0 is 1899-12-30, so 1970-01-01 is day 25569.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), 25569.0);
  EXPECT_EQ(EncodeDate(2000, 3, 1), 36586.0);
  unsigned short h, m, s, ms;
  DecodeTime(EncodeTime(13, 45, 7, 250), h, m, s, ms);
  EXPECT_EQ(h * 10000 + m * 100 + s, 134507);
  EXPECT_EQ(ms, 250);
}

TEST(Clock, RealClockIsRestoredAfterTheFake) {
  { ScopedFakeClock fake; }
  TDateTime n = Now();
  EXPECT_GT(n, EncodeDate(2020, 1, 1));
}
