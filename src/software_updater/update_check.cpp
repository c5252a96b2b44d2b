/*
 * Runs the periodic update check that stages a newer core. Each check makes sure the record knows
 * the MD5 of the core and of any stage, then probes the host. On a needed update it downloads into
 * the stage file, records the MD5 and Last-Modified under the record's mutex, then wakes the
 * supervisor. run_update_checks repeats this on a timer until its wait fails.
 */
#include "software_updater/update_check.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/catalogue.hpp"
#include "base/log.hpp"
#include "software_updater/core_paths.hpp"
#include "software_updater/core_record.hpp"
#include "software_updater/download_core.hpp"
#include "software_updater/etag.hpp"
#include "software_updater/file_checks.hpp"
#include "software_updater/file_md5.hpp"
#include "software_updater/staging.hpp"
#include "software_updater/update_probe.hpp"

namespace varnelo {

namespace {

using boost::asio::awaitable;

// Hashes the file only while the field is unknown, outside the lock, and
// keeps any value another task stored meanwhile.
awaitable<void> fill_from_file(CoreRecord& record, CoreRecordField field,
                               const std::filesystem::path& path) {
    if (co_await copy_field(record, field)) {
        co_return;
    }
    if (auto md5 = co_await file_md5(path)) {
        co_await fill_field(record, field, std::move(*md5));
    }
}

}  // namespace

awaitable<void> check_for_update_once(const SoftwareUpdaterSettings& settings,
                                      const std::filesystem::path& data_dir,
                                      std::string_view program_name, std::string_view config_id,
                                      const ClientIdentity& identity, UpdateSignal& update_signal,
                                      bool quiet) {
    const CorePaths paths = core_paths(data_dir, program_name);
    const auto record = co_await core_record_for(paths.core_file);
    // The core is hashed only when it is a regular file, the stage whenever the path exists.
    if (is_regular(paths.core_file)) {
        co_await fill_from_file(*record, &CoreRecord::core_md5, paths.core_file);
    }
    if (path_exists(paths.stage_file)) {
        co_await fill_from_file(*record, &CoreRecord::staged_md5, paths.stage_file);
    }

    auto probe = co_await probe_for_update(settings, config_id, identity, paths, *record);
    if (!probe) {
        log_warn(text(Msg::update_check_error));
        co_return;
    }
    // A 304 answer also ends here, as the probe leaves needs_update false for it.
    if (!probe->needs_update) {
        co_return;
    }
    // Without the published MD5 nothing could be verified: no download, and
    // no older stage either, since it was not what the host now publishes.
    const auto new_md5 = probe->etag ? normalize_etag(*probe->etag) : std::nullopt;
    if (!new_md5) {
        log_warn(text(Msg::update_info_invalid));
        discard_staged_core(paths.stage_file);
        co_return;
    }
    // On a failed download the record is left as it was and the supervisor is not woken.
    if (auto downloaded =
            co_await download_core(settings, probe->download_url, paths.stage_file, new_md5, quiet);
        !downloaded) {
        log_warn(text(Msg::update_check_error));
        co_return;
    }
    {
        // The braces release the lock before the supervisor is woken.
        const auto guard = co_await record->mutex.lock();
        // With this set, the next probe with the same ETag finds staged_md5 equal to the remote
        // MD5 while the stage file exists, and skips the download.
        record->staged_md5 = new_md5;
        if (probe->last_modified) {
            record->last_modified = probe->last_modified;
        }
    }
    update_signal.notify_all();
}

// Every argument is taken by value, so the task owns its copies for its whole life.
awaitable<void> run_update_checks(SoftwareUpdaterSettings settings, std::filesystem::path data_dir,
                                  std::string program_name, std::string config_id,
                                  ClientIdentity identity,
                                  std::shared_ptr<UpdateSignal> update_signal, bool quiet) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        co_await check_for_update_once(settings, data_dir, program_name, config_id, identity,
                                       *update_signal, quiet);
        // The interval starts after the check finished, so a slow check delays the next one
        // instead of overlapping it.
        timer.expires_after(settings.update_check_interval);
        // as_tuple hands back the error code instead of throwing; any error, such as a cancelled
        // wait, ends the task.
        const auto [waited] =
            co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (waited) {
            co_return;
        }
    }
}

}  // namespace varnelo
