/*
 * Decides whether the published core differs from the installed or staged one. It resolves the
 * download URL, copies the record's validators under its mutex, and sends a conditional HEAD
 * without the lock. The answer's ETag, taken as an MD5, is compared with the known values.
 * Last-Modified from the answer is written back on 304 and on other non-error answers.
 */
#include "software_updater/update_probe.hpp"

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include "software_updater/etag.hpp"
#include "software_updater/file_checks.hpp"
#include "software_updater/http_values.hpp"
#include "software_updater/software_url.hpp"

namespace varnelo {

namespace {

using boost::asio::awaitable;

// A snapshot of the record, so the request is built and sent without holding the record's mutex.
struct Validators {
    std::optional<std::string> core_md5;
    std::optional<std::string> staged_md5;
    std::optional<std::string> last_modified;
};

awaitable<Validators> copy_validators(CoreRecord& record) {
    const auto guard = co_await record.mutex.lock();
    co_return Validators{record.core_md5, record.staged_md5, record.last_modified};
}

net::HttpRequest conditional_head(const boost::urls::url& url, const Validators& known) {
    net::HttpRequest request = vendor_request(net::HttpMethod::Head, url);
    if (known.core_md5) {
        // The core MD5 is sent quoted as an entity tag, e.g. abc becomes "abc"; the staged MD5 is
        // never sent.
        request.headers.push_back({"if-none-match", fmt::format("\"{}\"", *known.core_md5)});
    }
    if (known.last_modified) {
        request.headers.push_back({"if-modified-since", *known.last_modified});
    }
    return request;
}

bool matches(const std::optional<std::string>& known, const std::optional<std::string>& remote) {
    // Two unknown values do not match; both must be present and equal.
    return known && remote && *known == *remote;
}

}  // namespace

awaitable<Result<UpdateProbe>> probe_for_update(const SoftwareUpdaterSettings& settings,
                                                std::string_view config_id,
                                                const ClientIdentity& identity,
                                                const CorePaths& paths, CoreRecord& record) {
    auto download_url = co_await resolve_software_url(settings, config_id, identity);
    if (!download_url) {
        co_return Error("resolve software url failed", std::move(download_url).error());
    }
    const auto executor = co_await boost::asio::this_coro::executor;
    auto client = vendor_client(executor, settings.network, settings.service_request_timeout);
    if (!client) {
        co_return std::move(client).error();
    }
    const Validators known = co_await copy_validators(record);
    net::HttpRequest request = conditional_head(*download_url, known);
    const auto response = co_await (*client)->send(std::move(request));
    if (!response) {
        co_return Error("software head request failed", response.error());
    }
    const net::HttpResponseHead& head = response->head();
    UpdateProbe probe{header_text(head, "etag"), header_text(head, "last-modified"), false,
                      std::move(*download_url)};

    // A 304 keeps needs_update false, whichever validator the host matched.
    if (head.status == 304) {
        const auto guard = co_await record.mutex.lock();
        if (probe.last_modified) {
            record.last_modified = probe.last_modified;
        }
        co_return probe;
    }
    if (head.status == 404) {
        co_return Error("software download url not found (404)");
    }
    // Other statuses, 2xx and 3xx alike since the client follows no redirect, are judged by their
    // ETag below.
    if (head.status >= 400 && head.status <= 599) {
        co_return Error("software head request failed",
                        Error(fmt::format("http status {}", status_with_reason(head.status))));
    }

    const auto remote_md5 = probe.etag ? normalize_etag(*probe.etag) : std::nullopt;
    const bool staged = path_exists(paths.stage_file);
    // With core abc and remote abc, no update is needed. With core abc, a stage on disk and staged
    // xyz, remote xyz needs none either. No usable ETag always needs one.
    probe.needs_update = !remote_md5 || !(matches(known.core_md5, remote_md5) ||
                                          (staged && matches(known.staged_md5, remote_md5)));

    // The lock is taken again only for the write-back; another task may have changed the record
    // since the snapshot.
    const auto guard = co_await record.mutex.lock();
    if (probe.last_modified) {
        record.last_modified = probe.last_modified;
    }
    // A core that is not there yet is believed to become the published one:
    // core preparation downloads exactly that file next.
    if (!record.core_md5 && !is_regular(paths.core_file)) {
        // This is set only while no MD5 is recorded, so a known value is never replaced here.
        record.core_md5 = remote_md5;
    }
    co_return probe;
}

}  // namespace varnelo
