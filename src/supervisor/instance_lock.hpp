#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace varnelo {

// The held instance lock of one config-id: an exclusive flock on
// "<data dir>/locks/<config-id>.lock", whose content is our pid. Dropping it
// unlocks, closes and deletes the file, ignoring every error.
class InstanceLock {
  public:
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    const std::filesystem::path& path() const { return path_; }

  private:
    friend Result<InstanceLock> acquire_instance_lock(const std::filesystem::path& data_dir,
                                                      std::string_view config_id);
    InstanceLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    void release() noexcept;

    std::filesystem::path path_;
    int fd_ = -1;  // close-on-exec: no child ever inherits the lock
};

// Takes the lock for `config_id` in `data_dir`, creating "locks" if needed. A
// lock file that is locked by a process whose recorded pid is gone (or that
// records none) is deleted and taken anew, once.
Result<InstanceLock> acquire_instance_lock(const std::filesystem::path& data_dir,
                                           std::string_view config_id);

}  // namespace varnelo
