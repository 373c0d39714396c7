/*
 * Doles out growing pauses until a deadline that the first call to Over sets, directly or through
 * Next; Wait sleeps for what Next returns.
 */
#include "toolsini/backoff.h"

#include <algorithm>
#include <thread>

namespace toolsini {

Backoff::Backoff(std::chrono::milliseconds bound, std::chrono::milliseconds first,
                 std::chrono::milliseconds most)
    : bound_(bound), pause_(first), most_(std::max(first, most)) {}

bool Backoff::Over(Clock::time_point now) {
  if (!deadline_) deadline_ = now + bound_;
  return now >= *deadline_;
}

std::optional<Backoff::Clock::duration> Backoff::Next(Clock::time_point now) {
  if (Over(now)) return std::nullopt;
  const Clock::duration pause = std::min<Clock::duration>(pause_, *deadline_ - now);
  // Doubled after use and capped: 5 and 100 ms give 5, 10, 20, 40, 80, 100, 100.
  pause_ = std::min(pause_ * 2, most_);
  return pause;
}

bool Backoff::Wait() {
  const std::optional<Clock::duration> pause = Next(Clock::now());
  if (!pause) return false;
  std::this_thread::sleep_for(*pause);
  return true;
}

}  // namespace toolsini
