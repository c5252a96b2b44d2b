#pragma once

#include <algorithm>
#include <chrono>

namespace varnelo {

inline constexpr std::chrono::milliseconds BACKOFF_INITIAL = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds BACKOFF_MAX = std::chrono::seconds(60);

// A delay that doubles at every use, up to a ceiling: 5, 10, 20, 40, 60, 60, … s.
class Backoff {
  public:
    // The delay to wait now; the next one is twice as long, at most BACKOFF_MAX.
    std::chrono::milliseconds next() {
        auto delay = current_;
        current_ = std::min(current_ * 2, BACKOFF_MAX);
        return delay;
    }
    void reset() { current_ = BACKOFF_INITIAL; }

  private:
    std::chrono::milliseconds current_ = BACKOFF_INITIAL;
};

}  // namespace varnelo
