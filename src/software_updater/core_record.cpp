#include "software_updater/core_record.hpp"

#include <boost/asio/this_coro.hpp>

#include "software_updater/path_registry.hpp"

namespace varnelo {

namespace {

PathRegistry<CoreRecord>& record_registry() {
    // Never destroyed: records may outlive every task that used them, and
    // their locks must not be torn down behind a late waiter at exit.
    static auto* registry = new PathRegistry<CoreRecord>();
    return *registry;
}

}  // namespace

boost::asio::awaitable<std::shared_ptr<CoreRecord>> core_record_for(
    const std::filesystem::path& core_path) {
    const auto executor = co_await boost::asio::this_coro::executor;
    co_return record_registry().get(core_path, executor);
}

boost::asio::awaitable<std::optional<std::string>> copy_field(CoreRecord& record,
                                                              CoreRecordField field) {
    const auto guard = co_await record.mutex.lock();
    co_return record.*field;
}

boost::asio::awaitable<void> fill_field(CoreRecord& record, CoreRecordField field,
                                        std::optional<std::string> value) {
    const auto guard = co_await record.mutex.lock();
    if (!(record.*field)) {
        record.*field = std::move(value);
    }
}

boost::asio::awaitable<std::optional<std::string>> take_field(CoreRecord& record,
                                                              CoreRecordField field) {
    const auto guard = co_await record.mutex.lock();
    co_return std::exchange(record.*field, std::nullopt);
}

}  // namespace varnelo
