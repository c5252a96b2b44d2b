#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace varnelo {

// A process-wide map from a path to one shared object, made on first request
// and kept until the process ends. The map's own lock is held only for the
// look-up, never across a wait, so a plain mutex costs a task nothing.
template <class T>
class PathRegistry {
  public:
    std::shared_ptr<T> get(const std::filesystem::path& path,
                           const boost::asio::any_io_executor& executor) {
        const std::lock_guard lock(mutex_);
        std::shared_ptr<T>& entry = entries_[path.native()];
        if (!entry) {
            entry = std::make_shared<T>(executor);
        }
        return entry;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<T>> entries_;
};

}  // namespace varnelo
