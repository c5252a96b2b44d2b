#pragma once

#include <atomic>

#include "base/unique_fd.hpp"

namespace varnelo::detail {

// Tells a task that work on another thread is done. The other thread only
// stores a flag and writes to an eventfd; it never touches the task's
// executor, so the runtime may stop and go away the moment the task resumes.
// Share it through a shared_ptr between the thread and the task.
class CompletionNotice {
  public:
    // Throws std::system_error when no eventfd can be made.
    CompletionNotice();
    CompletionNotice(const CompletionNotice&) = delete;
    CompletionNotice& operator=(const CompletionNotice&) = delete;

    // Called once, by the thread that did the work, after its last write to
    // anything the task reads.
    void notify() noexcept;

    // True once notify() has run; everything written before it is then
    // visible to the caller.
    bool notified() const noexcept;

    // A copy of the eventfd, readable once notify() has run, for the task's
    // reactor to watch. The copy is the task's own: if the task is torn
    // down first, the notifying thread still writes to a descriptor it owns.
    // Throws std::system_error when no copy can be made.
    UniqueFd watchable() const;

  private:
    UniqueFd event_;
    std::atomic<bool> done_{false};
};

}  // namespace varnelo::detail
