#ifndef QVREG_TOOLSINI_BACKOFF_H_
#define QVREG_TOOLSINI_BACKOFF_H_

#include <chrono>
#include <optional>

namespace toolsini {

// The pauses between attempts at something another program is in the way of: from `first`,
// doubled each time up to `most`, for as long as `bound` from the first pause on. The bound
// starts at the first pause, not when the Backoff is made, so that an attempt that goes through
// at once never reads the clock's time for a wait.
class Backoff {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Backoff(std::chrono::milliseconds bound,
                   std::chrono::milliseconds first = std::chrono::milliseconds(5),
                   std::chrono::milliseconds most = std::chrono::milliseconds(100));

  // The pause to make at `now` before the next attempt; none once the bound has passed. The last
  // pause is cut to end at the bound, so that the last attempt is made there.
  std::optional<Clock::duration> Next(Clock::time_point now);

  // Makes the next pause: false, at once, where the bound has passed and the caller gives up.
  bool Wait();

  // Whether the bound has passed (the clock starts at the first call of this or Next): for a
  // caller that must let go of something before it pauses, but still needs it to say why it
  // gives up.
  bool Over(Clock::time_point now = Clock::now());

  // The bound this Backoff was made with, for messages.
  std::chrono::milliseconds bound() const { return bound_; }

 private:
  std::chrono::milliseconds bound_;
  std::chrono::milliseconds pause_;
  std::chrono::milliseconds most_;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace toolsini

#endif  // QVREG_TOOLSINI_BACKOFF_H_
