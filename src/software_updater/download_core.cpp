/*
 * Downloads the core into a partial file beside the stage path and gives it the stage name only
 * after checking it. download_core holds a per-path lock from a registry that is never destroyed,
 * asks for the size with HEAD, and sends a GET that resumes from the partial file's length. If the
 * server refuses or ignores that range, it starts again from zero. It takes the expected MD5 from
 * the caller or from the ETag, streams the body while logging progress, and then verify_and_stage
 * checks the size and MD5 before renaming the file onto the stage name.
 */
#include "software_updater/download_core.hpp"

#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include "base/catalogue.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "software_updater/core_paths.hpp"
#include "software_updater/download_progress.hpp"
#include "software_updater/etag.hpp"
#include "software_updater/file_checks.hpp"
#include "software_updater/file_md5.hpp"
#include "software_updater/http_values.hpp"
#include "software_updater/partial_file.hpp"
#include "software_updater/path_registry.hpp"

namespace varnelo {

namespace {

using boost::asio::awaitable;

PathRegistry<AsyncMutex>& lock_registry() {
    // Never destroyed, like the records: a lock must outlive its last waiter.
    static auto* registry = new PathRegistry<AsyncMutex>();
    return *registry;
}

// Clamps instead of wrapping. For example, a = UINT64_MAX - 5 and b = 10 gives UINT64_MAX, so a
// huge Content-Length plus the resume offset cannot wrap round to a small total.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

awaitable<Result<net::HttpResponse>> send(net::HttpClient& client, net::HttpMethod method,
                                          const boost::urls::url& url,
                                          std::uint64_t resume_offset) {
    net::HttpRequest request = vendor_request(method, url);
    // "bytes=N-" asks for everything from offset N onward. An offset of 0 sends no range, so the
    // answer is the whole file.
    if (resume_offset > 0) {
        request.headers.push_back({"range", fmt::format("bytes={}-", resume_offset)});
    }
    co_return co_await client.send(std::move(request));
}

// The size the server announces for the whole file, if it says so plainly;
// a download does not depend on it.
awaitable<std::optional<std::uint64_t>> probe_size(net::HttpClient& client,
                                                   const boost::urls::url& url) {
    const auto response = co_await send(client, net::HttpMethod::Head, url, 0);
    // A failed HEAD or a non-2xx answer only means no probed total; the download goes ahead
    // without one.
    if (!response || response->head().status < 200 || response->head().status > 299) {
        co_return std::nullopt;
    }
    const auto length = response->head().header("content-length");
    co_return length ? parse_decimal_u64(*length) : std::nullopt;
}

// Preference order: the total in Content-Range, falling back to the probe if that total cannot be
// parsed; then the probed size; then Content-Length plus the resume offset, because a partial
// answer's length counts only the remaining bytes. For example, offset 400 and Content-Length 600
// give 1000.
std::optional<std::uint64_t> total_from_answer(const net::HttpResponseHead& head,
                                               std::optional<std::uint64_t> probed,
                                               std::uint64_t resume_offset) {
    if (const auto range = header_text(head, "content-range")) {
        const auto total = content_range_total(*range);
        return total ? total : probed;
    }
    if (probed) {
        return probed;
    }
    if (const auto length = head.header("content-length")) {
        if (const auto value = parse_decimal_u64(*length)) {
            return add_saturating(*value, resume_offset);
        }
    }
    return std::nullopt;
}

// Holds references into download_core's locals, so a Transfer must not outlive that call.
struct Transfer {
    PartialFile& file;
    net::HttpResponse& response;
    std::uint64_t resume_offset;
    std::optional<std::uint64_t> total;
    bool quiet;
};

// Streams the body into the file chunk by chunk: memory stays flat whatever
// the size of the core.
awaitable<Result<void>> transfer_body(Transfer transfer) {
    // Places new bytes right after the kept prefix; after a restart the offset is 0.
    if (auto placed = transfer.file.seek(transfer.resume_offset); !placed) {
        co_return Error("download failed", std::move(placed).error());
    }
    std::uint64_t downloaded = transfer.resume_offset;
    ProgressMeter meter(downloaded, ProgressMeter::Clock::now());
    for (;;) {
        auto chunk = co_await transfer.response.read_chunk();
        if (!chunk) {
            co_return Error("download failed", std::move(chunk).error());
        }
        // An empty chunk marks the end of the body.
        if (chunk->empty()) {
            co_return Result<void>{};
        }
        if (auto written = transfer.file.write(*chunk); !written) {
            co_return Error("download failed", std::move(written).error());
        }
        // Counting starts at the resume offset, so the percentage covers the whole file and not
        // just this response.
        downloaded = add_saturating(downloaded, chunk->size());
        if (!transfer.quiet) {
            if (auto line = meter.update(downloaded, transfer.total, ProgressMeter::Clock::now())) {
                log_info(*line);
            }
        }
    }
}

// The finished partial file becomes the stage file only once its MD5 is
// the announced one: the supervisor may activate whatever carries the stage
// name at any moment, so an unverified file must never carry it.
awaitable<Result<void>> verify_and_stage(const std::filesystem::path& part,
                                         const std::filesystem::path& stage_path,
                                         const std::string& expected_md5) {
    const auto size = file_length(part);
    if (!size) {
        const std::error_code cause = last_os_error();
        co_return Error(fmt::format("stat failed: {}", utf8_lossy(part.native())), cause);
    }
    // A file that is too small is reported but left in place, so a later attempt resumes from it
    // instead of starting over.
    if (*size < MIN_CORE_SIZE) {
        co_return Error(fmt::format("downloaded core is too small ({} bytes, expected >= {})",
                                    *size, MIN_CORE_SIZE));
    }
    auto md5 = co_await file_md5(part);
    if (!md5 || *md5 != expected_md5) {
        // A complete file with the wrong bytes is no prefix to resume from.
        ::unlink(part.c_str());
        ::unlink(stage_path.c_str());
        if (!md5) {
            co_return Error("failed to compute core md5", std::move(md5).error());
        }
        co_return Error(
            fmt::format("core md5 mismatch (expected md5={}, got={})", expected_md5, *md5));
    }
    ::unlink(stage_path.c_str());
    // The old stage file was removed just before, and the verified file now takes its name.
    if (::rename(part.c_str(), stage_path.c_str()) != 0) {
        const std::error_code cause = last_os_error();
        co_return Error("download failed", cause);
    }
    co_return Result<void>{};
}

}  // namespace

awaitable<std::shared_ptr<AsyncMutex>> download_lock_for(const std::filesystem::path& stage_path) {
    const auto executor = co_await boost::asio::this_coro::executor;
    co_return lock_registry().get(stage_path, executor);
}

awaitable<Result<void>> download_core(const SoftwareUpdaterSettings& settings,
                                      const boost::urls::url& url,
                                      const std::filesystem::path& stage_path,
                                      std::optional<std::string> expected_md5, bool quiet) {
    const auto lock = co_await download_lock_for(stage_path);
    // The lock is held for the whole download, network included. A second caller for the same path
    // waits, then resumes from whatever partial file the first one left.
    const auto guard = co_await lock->lock();
    const std::filesystem::path part = partial_path(stage_path);
    if (!quiet) {
        log_info(text(Msg::core_missing_downloading));
    }
    const auto executor = co_await boost::asio::this_coro::executor;
    auto client = vendor_client(executor, settings.network, settings.download_timeout);
    if (!client) {
        co_return std::move(client).error();
    }
    net::HttpClient& http = **client;

    const auto probed_total = co_await probe_size(http, url);
    // A missing partial file counts as length 0, so the first attempt sends no range.
    std::uint64_t resume_offset = file_length(part).value_or(0);
    auto file = PartialFile::open(part);
    if (!file) {
        co_return Error("download failed", std::move(file).error());
    }
    auto response = co_await send(http, net::HttpMethod::Get, url, resume_offset);
    if (!response) {
        co_return Error("download failed", std::move(response).error());
    }
    // A range the server cannot serve, or a whole file sent despite the
    // range: what is on disk is no prefix to build on, so start over.
    const unsigned first_status = response->head().status;
    // For example, the partial file holds 300 bytes and the server answers 200 with the whole
    // file: the offset becomes 0, the file is emptied and a plain GET is sent.
    if (resume_offset > 0 && (first_status == 416 || first_status == 200)) {
        resume_offset = 0;
        if (auto emptied = file->restart(); !emptied) {
            co_return Error("download failed", std::move(emptied).error());
        }
        response = co_await send(http, net::HttpMethod::Get, url, 0);
        if (!response) {
            co_return Error("download failed", std::move(response).error());
        }
    }
    const net::HttpResponseHead& head = response->head();
    // Checked on the final response only, so a 206 answer to a range passes.
    if (head.status < 200 || head.status > 299) {
        co_return Error(fmt::format("download failed: unexpected http status {}",
                                    status_with_reason(head.status)));
    }
    // Read from the final response's ETag only when the caller gave no MD5. An ETag that does not
    // reduce to an MD5 ends the download before any body is read.
    if (!expected_md5) {
        expected_md5 = normalize_etag(header_text(head, "etag").value_or(""));
        if (!expected_md5) {
            co_return Error("missing/invalid ETag for core");
        }
    }
    const auto total = total_from_answer(head, probed_total, resume_offset);

    const Transfer transfer{*file, *response, resume_offset, total, quiet};
    if (auto moved = co_await transfer_body(transfer); !moved) {
        co_return std::move(moved).error();
    }
    // The file is synced and closed before verify_and_stage reads it back by path.
    co_await file->sync_to_disk();
    file->close();
    co_return co_await verify_and_stage(part, stage_path, *expected_md5);
}

}  // namespace varnelo
