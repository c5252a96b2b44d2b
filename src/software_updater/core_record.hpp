#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "runtime/async_mutex.hpp"

namespace varnelo {

// What the launcher believes about one core file, in memory only. The
// supervisor and the update check share it; `mutex` guards the fields and is
// never held across network I/O.
struct CoreRecord {
    explicit CoreRecord(boost::asio::any_io_executor executor) : mutex(std::move(executor)) {}

    AsyncMutex mutex;
    // The MD5 the installed core file is believed to have.
    std::optional<std::string> core_md5;
    // The MD5 of the stage file.
    std::optional<std::string> staged_md5;
    // The last Last-Modified value seen for the download, verbatim.
    std::optional<std::string> last_modified;
};

using CoreRecordField = std::optional<std::string> CoreRecord::*;

// The one record of this core path, created on first request.
boost::asio::awaitable<std::shared_ptr<CoreRecord>> core_record_for(
    const std::filesystem::path& core_path);

// The field's value, read in one holding of the lock.
boost::asio::awaitable<std::optional<std::string>> copy_field(CoreRecord& record,
                                                              CoreRecordField field);

// Stores the value only if the field is still absent: a value another writer
// stored meanwhile wins over one computed from an older look.
boost::asio::awaitable<void> fill_field(CoreRecord& record, CoreRecordField field,
                                        std::optional<std::string> value);

// Reads the field and leaves it absent, in one holding of the lock.
boost::asio::awaitable<std::optional<std::string>> take_field(CoreRecord& record,
                                                              CoreRecordField field);

}  // namespace varnelo
