/*
 * Checks the pause sequence and time limit of Backoff. Two tests pass made-up time points to Next
 * and Over, so their results are exact and nothing sleeps; the last runs Wait against the real
 * clock.
 */
#include "toolsini/backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using std::chrono::milliseconds;
using toolsini::Backoff;

struct BackoffCase {
  const char* name;
  milliseconds bound, first, most;
  std::vector<milliseconds> pauses;  // until the bound, each taken in full
};

// The pauses double up to their most and stop at the bound, the last one cut to end there; the
// bound counts from the first pause.
TEST(Backoff, PausesDoubleUpToTheirMostAndEndAtTheBound) {
  // In the first row the pauses before the last add up to 5+10+20+40+80+100 = 255 ms, so 45 ms of
  // the 300 are left for the last one.
  const BackoffCase cases[] = {
      {"the lock's",
       milliseconds(300),
       milliseconds(5),
       milliseconds(100),
       {milliseconds(5), milliseconds(10), milliseconds(20), milliseconds(40), milliseconds(80),
        milliseconds(100), milliseconds(45)}},
      {"even",
       milliseconds(50),
       milliseconds(20),
       milliseconds(20),
       {milliseconds(20), milliseconds(20), milliseconds(10)}},
      {"a most below the first",
       milliseconds(25),
       milliseconds(10),
       milliseconds(1),
       {milliseconds(10), milliseconds(10), milliseconds(5)}},
      {"no wait at all", milliseconds(0), milliseconds(5), milliseconds(100), {}},
  };
  for (const BackoffCase& c : cases) {
    SCOPED_TRACE(c.name);
    Backoff backoff(c.bound, c.first, c.most);
    Backoff::Clock::time_point now{};
    now += std::chrono::hours(1);  // the bound counts from here, not from the clock's epoch
    std::vector<milliseconds> pauses;
    while (const auto pause = backoff.Next(now)) {
      // Ends the test if Next never returns empty, which would otherwise loop forever.
      ASSERT_LT(pauses.size(), 100u) << "no end";
      pauses.push_back(std::chrono::duration_cast<milliseconds>(*pause));
      // Moves the clock by exactly the pause given, as if the sleep took no longer than asked.
      now += *pause;
    }
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_TRUE(backoff.Over(now));
  }
}

TEST(Backoff, TheBoundStartsAtTheFirstLook) {
  Backoff backoff(milliseconds(100));
  const Backoff::Clock::time_point start = Backoff::Clock::time_point{} + std::chrono::hours(5);
  // This first call starts the bound, so the later times are measured from start although Next has
  // not been called yet.
  EXPECT_FALSE(backoff.Over(start));
  EXPECT_FALSE(backoff.Over(start + milliseconds(99)));
  EXPECT_TRUE(backoff.Over(start + milliseconds(100)));
  EXPECT_FALSE(backoff.Next(start + milliseconds(150)).has_value());
}

TEST(Backoff, WaitSleepsTheBoundAtMostAndThenGivesUp) {
  Backoff backoff(milliseconds(40), milliseconds(5), milliseconds(10));
  const auto start = Backoff::Clock::now();
  int waits = 0;
  while (backoff.Wait()) ++waits;
  const auto waited = Backoff::Clock::now() - start;
  // Sleeps may overrun, so only the least time and at least one wait are certain, not the number
  // of waits.
  EXPECT_GE(waited, milliseconds(40));
  EXPECT_GE(waits, 1);
  EXPECT_FALSE(backoff.Wait());
}

}  // namespace
