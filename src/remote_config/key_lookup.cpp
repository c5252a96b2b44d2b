/*
 * Fetches TXT records through net::lookup_txt and picks a signing key from them.
 * lookup_key_records asks one resolver and converts each raw record to text. lookup_signing_key
 * asks the host's resolver file first and the fallback name server only when that gives nothing,
 * then lets find_signing_key pick the entry for the kid.
 */
#include "remote_config/key_lookup.hpp"

#include "remote_config/key_records.hpp"

namespace varnelo {

boost::asio::awaitable<std::optional<std::vector<std::string>>> lookup_key_records(
    boost::asio::any_io_executor executor, std::string name, net::ResolverSettings resolver) {
    auto records = co_await net::lookup_txt(std::move(executor), std::move(name), resolver);
    // A failed lookup and an empty answer both give nothing, so either one lets the fallback be
    // asked.
    if (!records || records->empty()) {
        co_return std::nullopt;
    }
    std::vector<std::string> texts;
    texts.reserve(records->size());
    for (const std::string& raw : *records) {
        texts.push_back(key_record_text(raw));
    }
    co_return texts;
}

boost::asio::awaitable<std::optional<std::string>> lookup_signing_key(
    boost::asio::any_io_executor executor, std::string kid, const KeyLookupSettings& settings) {
    std::optional<std::vector<std::string>> records;
    if (!settings.resolv_conf.empty()) {
        net::ResolverSettings host_resolver;
        host_resolver.resolv_conf = settings.resolv_conf;
        records = co_await lookup_key_records(executor, settings.key_txt_name, host_resolver);
    }
    // The fallback is skipped whenever the host resolvers returned records, even if none of them
    // holds the kid. The fallback uses a fixed 5-second timeout and 2 attempts.
    if (!records && !settings.fallback_name_server.empty()) {
        net::ResolverSettings fallback;
        fallback.name_server = settings.fallback_name_server;
        fallback.timeout = std::chrono::seconds(5);
        fallback.attempts = 2;
        records = co_await lookup_key_records(executor, settings.key_txt_name, fallback);
    }
    if (!records) {
        co_return std::nullopt;
    }
    co_return find_signing_key(*records, kid);
}

}  // namespace varnelo
