/*
 * Resolves TXT records and host addresses through c-ares. plan_lookup turns ResolverSettings into
 * a channel configuration and an attempt count, choosing in order a resolver file, a single name
 * server, or the hosts file alone. run_lookup creates a fresh AresChannel for each attempt and
 * starts a TxtLookup or AddressLookup, whose static callback fills records and sets done. It
 * drives the channel until done is set and retries only on a timeout, a refused connection or a
 * server failure. The public entry points run the whole lookup on a new strand.
 */
#include "net/dns_resolver.hpp"

#include <arpa/nameser.h>
#include <netinet/in.h>

#include <fmt/format.h>

#include "net/ares_channel.hpp"
#include "net/on_strand.hpp"
#include "net/resolver_file.hpp"

namespace varnelo::net {
namespace asio = boost::asio;

namespace {

// A resolver file that names nothing: keeps the host's own file out of a
// channel that must know only the servers we give it.
constexpr const char* empty_resolver_file = "/dev/null";

struct LookupPlan {
    ChannelConfig config;
    int attempts = 1;
};

Result<LookupPlan> plan_lookup(const ResolverSettings& settings, bool hosts_file_suffices) {
    LookupPlan plan;
    plan.config.timeout = settings.timeout;
    // There is at least one attempt even when the settings ask for zero or a negative number.
    plan.attempts = std::max(settings.attempts, 1);
    if (settings.resolv_conf) {
        // The file is read here only for its timeout, attempts and edns0 options; c-ares reads the
        // same path again when the channel is built.
        auto file = read_resolver_file(*settings.resolv_conf);
        if (!file) {
            return Error("resolver file unusable", std::move(file).error());
        }
        plan.config.resolv_conf = settings.resolv_conf->string();
        // Options from the file win over the settings; for example, a file that sets a timeout but
        // no attempts keeps the attempts from the settings.
        plan.config.timeout = file->timeout.value_or(settings.timeout);
        plan.attempts = file->attempts.value_or(plan.attempts);
        plan.config.edns0 = file->edns0;
        return plan;
    }
    plan.config.resolv_conf = empty_resolver_file;
    // Without a resolver file there is no search list, so names are queried exactly as given.
    plan.config.use_search = false;
    if (settings.name_server) {
        auto server = parse_name_server(*settings.name_server);
        if (!server) {
            return std::move(server).error();
        }
        plan.config.name_server = std::move(*server);
        return plan;
    }
    if (!hosts_file_suffices) {
        return Error("no name server configured");
    }
    plan.config.hosts_only = true;
    // Only the hosts file is consulted here, so there is no server for a further attempt to reach.
    plan.attempts = 1;
    return plan;
}

// Failures that another attempt may cure: the server did not answer.
bool worth_retrying(int status) {
    // Any other status, such as ARES_ENOTFOUND or ARES_ENODATA, is an answer and ends the lookup
    // at once.
    return status == ARES_ETIMEOUT || status == ARES_ECONNREFUSED || status == ARES_ESERVFAIL;
}

struct TxtLookup {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<std::string> records;

    // done is set before anything else so run_until stops even when parsing fails; status then
    // holds the parse error.
    static void on_answer(void* arg, int status, int, unsigned char* answer, int length) {
        auto* self = static_cast<TxtLookup*>(arg);
        self->done = true;
        self->status = status;
        if (status != ARES_SUCCESS) {
            return;
        }
        ares_txt_ext* txt = nullptr;
        if (const int parsed = ares_parse_txt_reply_ext(answer, length, &txt);
            parsed != ARES_SUCCESS) {
            self->status = parsed;
            return;
        }
        // Each record may hold several character-strings; they form one text.
        for (const ares_txt_ext* part = txt; part != nullptr; part = part->next) {
            // record_start marks the first string of a new TXT record. For example, strings "a"
            // and "b" in one record and "c" in the next give {"ab", "c"}. The empty() test ensures
            // there is always an element for back() to append to.
            if (part->record_start != 0 || self->records.empty()) {
                self->records.emplace_back();
            }
            self->records.back().append(reinterpret_cast<const char*>(part->txt), part->length);
        }
        ares_free_data(txt);
        // A successful reply with no strings counts as no data, so a successful lookup never
        // returns an empty vector.
        if (self->records.empty()) {
            self->status = ARES_ENODATA;
        }
    }

    void start(ares_channel channel, const std::string& name, bool use_search) {
        if (use_search) {
            ares_search(channel, name.c_str(), ns_c_in, ns_t_txt, &TxtLookup::on_answer, this);
        } else {
            ares_query(channel, name.c_str(), ns_c_in, ns_t_txt, &TxtLookup::on_answer, this);
        }
    }
};

struct AddressLookup {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<asio::ip::address> records;

    static void on_answer(void* arg, int status, int, ares_addrinfo* result) {
        auto* self = static_cast<AddressLookup*>(arg);
        self->done = true;
        self->status = status;
        // When result is null, only the status is kept.
        if (result == nullptr) {
            return;
        }
        for (const ares_addrinfo_node* node = result->nodes; node != nullptr;
             node = node->ai_next) {
            if (node->ai_family == AF_INET) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
                // s_addr is in network byte order, and ntohl converts it to the host-order value
                // that address_v4 takes.
                self->records.push_back(asio::ip::address_v4(ntohl(in->sin_addr.s_addr)));
            } else if (node->ai_family == AF_INET6) {
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(node->ai_addr);
                asio::ip::address_v6::bytes_type bytes;
                std::copy_n(in6->sin6_addr.s6_addr, bytes.size(), bytes.begin());
                // The scope id is kept so link-local IPv6 addresses remain usable.
                self->records.push_back(asio::ip::address_v6(bytes, in6->sin6_scope_id));
            }
        }
        ares_freeaddrinfo(result);
        // This overrides only a success; a result holding no IPv4 or IPv6 node becomes
        // ARES_ENODATA.
        if (self->status == ARES_SUCCESS && self->records.empty()) {
            self->status = ARES_ENODATA;
        }
    }

    void start(ares_channel channel, const std::string& host, bool) {
        // Zeroed hints leave the address family open: IPv4 and IPv6 alike.
        ares_addrinfo_hints hints{};
        // SOCK_STREAM limits the result to one entry per address instead of one per socket type.
        hints.ai_socktype = SOCK_STREAM;
        ares_getaddrinfo(channel, host.c_str(), nullptr, &hints, &AddressLookup::on_answer, this);
    }
};

// Runs the lookup once per attempt, each on a fresh channel, until a server
// answers. The lookup state outlives its channel: c-ares may still call back
// while the channel is destroyed.
template <class Lookup>
asio::awaitable<Result<std::vector<typename decltype(Lookup::records)::value_type>>> run_lookup(
    asio::any_io_executor executor, const std::string& name, const LookupPlan& plan) {
    for (int attempt = 1;; ++attempt) {
        // lookup is declared before the channel, so it is destroyed after the channel, and
        // callbacks fired during ares_destroy still write into a live object.
        Lookup lookup;
        auto channel = AresChannel::create(executor, plan.config);
        if (!channel) {
            co_return std::move(channel).error();
        }
        lookup.start((*channel)->get(), name, plan.config.use_search);
        // Errors from driving the channel, such as cancellation or a stall, end the lookup without
        // a retry.
        if (auto run = co_await (*channel)->run_until(lookup.done); !run) {
            co_return std::move(run).error();
        }
        if (lookup.status == ARES_SUCCESS) {
            co_return std::move(lookup.records);
        }
        // For example, with two attempts, a first ARES_ETIMEOUT loops once more, and a second
        // ARES_ETIMEOUT ends the lookup with its message.
        if (attempt >= plan.attempts || !worth_retrying(lookup.status)) {
            co_return Error(ares_strerror(lookup.status));
        }
    }
}

asio::awaitable<Result<std::vector<std::string>>> lookup_txt_here(asio::any_io_executor executor,
                                                                  std::string name,
                                                                  ResolverSettings settings) {
    const auto failed = [&](Error cause) {
        return Error(fmt::format("txt lookup of {} failed", name), std::move(cause));
    };
    // Passing false means a TXT lookup needs a resolver file or a name server, since the hosts
    // file holds no TXT records.
    auto plan = plan_lookup(settings, false);
    if (!plan) {
        co_return failed(std::move(plan).error());
    }
    auto records = co_await run_lookup<TxtLookup>(executor, name, *plan);
    if (!records) {
        co_return failed(std::move(records).error());
    }
    co_return records;
}

asio::awaitable<Result<std::vector<asio::ip::address>>> lookup_addresses_here(
    asio::any_io_executor executor, std::string host, ResolverSettings settings) {
    std::string_view literal = host;
    // A bracketed IPv6 literal such as "[::1]" is unwrapped before the address parse.
    if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']') {
        literal = literal.substr(1, literal.size() - 2);
    }
    boost::system::error_code ec;
    // A literal address skips planning and DNS entirely, so it succeeds even with unusable
    // resolver settings.
    const auto address = asio::ip::make_address(literal, ec);
    if (!ec) {
        co_return std::vector<asio::ip::address>{address};
    }
    const auto failed = [&](Error cause) {
        return Error(fmt::format("cannot resolve {}", host), std::move(cause));
    };
    // Passing true means that with neither a file nor a server, the hosts file alone is used.
    auto plan = plan_lookup(settings, true);
    if (!plan) {
        co_return failed(std::move(plan).error());
    }
    auto addresses = co_await run_lookup<AddressLookup>(executor, host, *plan);
    if (!addresses) {
        co_return failed(std::move(addresses).error());
    }
    co_return addresses;
}

}  // namespace

// Each lookup drives its channel from one strand: c-ares is not thread-safe.
asio::awaitable<Result<std::vector<std::string>>> lookup_txt(asio::any_io_executor executor,
                                                             std::string name,
                                                             ResolverSettings settings) {
    // lookup_txt_here is also given the strand as its executor, so the channel's descriptors and
    // timer run on that same strand.
    auto strand = make_strand_of(executor);
    co_return co_await run_on(strand,
                              lookup_txt_here(strand, std::move(name), std::move(settings)));
}

asio::awaitable<Result<std::vector<asio::ip::address>>> lookup_addresses(
    asio::any_io_executor executor, std::string host, ResolverSettings settings) {
    auto strand = make_strand_of(executor);
    co_return co_await run_on(strand,
                              lookup_addresses_here(strand, std::move(host), std::move(settings)));
}

}  // namespace varnelo::net
