/*
 * Implements a minimal UDP name server for tests. The constructor binds the socket and arms
 * receive before starting the io_context thread. Each datagram goes to respond, which parses the
 * first question, counts it and builds a reply from the answers_ table. receive then rearms itself
 * after every datagram. set and queries are called from test threads, so every access to the
 * tables holds mutex_.
 */
#include "net/dns_responder.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <cctype>

namespace varnelo::net::test {
namespace asio = boost::asio;
namespace {

constexpr std::uint16_t type_a = 1;
constexpr std::uint16_t type_txt = 16;
constexpr std::uint16_t class_in = 1;
constexpr std::uint16_t rcode_nxdomain = 3;

// Writes big-endian, the byte order of DNS fields. put32 is two put16 calls, high half first.
void put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xff));
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value & 0xffff));
}

// Reads a big-endian 16-bit field; callers check that pos + 1 lies inside the string.
std::uint16_t get16(const std::string& in, std::size_t pos) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(in[pos]) << 8) |
                                      static_cast<unsigned char>(in[pos + 1]));
}

}  // namespace

DnsResponder::DnsResponder(const std::string& address, std::uint16_t port)
    : socket_(io_, asio::ip::udp::endpoint(asio::ip::make_address(address), port)), packet_(4096) {
    receive();
    thread_ = std::thread([this] { io_.run(); });
}

DnsResponder::~DnsResponder() {
    io_.stop();
    thread_.join();
}

void DnsResponder::set(const std::string& name, DnsAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[name] = std::move(answer);
}

std::string DnsResponder::server() const {
    // Reports the bound address, so a port of 0 given to the constructor shows up as the port the
    // OS chose.
    const auto local = socket_.local_endpoint();
    return local.address().to_string() + ":" + std::to_string(local.port());
}

int DnsResponder::queries(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = queries_.find(name);
    return it == queries_.end() ? 0 : it->second;
}

void DnsResponder::receive() {
    socket_.async_receive_from(
        asio::buffer(packet_), peer_, [this](boost::system::error_code ec, std::size_t n) {
            // Aborted means the socket was cancelled or closed, so the loop ends here instead of
            // rearming.
            if (ec == asio::error::operation_aborted) {
                return;
            }
            if (!ec) {
                const std::string reply = respond(std::string(packet_.data(), n));
                if (!reply.empty()) {
                    boost::system::error_code ignored;
                    // The reply is sent synchronously on the io thread, and a failed send is
                    // ignored like a lost datagram.
                    socket_.send_to(asio::buffer(reply), peer_, 0, ignored);
                }
            }
            receive();
        });
}

// Answers the first question; anything unparsable is dropped.
std::string DnsResponder::respond(const std::string& query) {
    // Fewer than 12 bytes is not a full header, and a question count below 1 leaves nothing to
    // answer; both get no reply.
    if (query.size() < 12 || get16(query, 4) < 1) {
        return {};
    }
    std::size_t pos = 12;
    std::string name;
    while (pos < query.size() && query[pos] != 0) {
        const std::size_t length = static_cast<unsigned char>(query[pos]);
        // Lengths above 63 are not plain labels, so they are dropped, as is any label running past
        // the end. For example, the labels 3 "api", 7 "varnelo", 4 "test" and a 0 byte build
        // "api.varnelo.test".
        if (length > 63 || pos + 1 + length > query.size()) {
            return {};
        }
        if (!name.empty()) {
            name += '.';
        }
        name.append(query, pos + 1, length);
        pos += 1 + length;
    }
    // Needs the terminating zero byte plus two bytes of type and two of class.
    if (pos + 5 > query.size()) {
        return {};
    }
    const std::size_t question_end = pos + 5;
    const std::uint16_t type = get16(query, pos + 1);
    // Lowercased so lookups ignore case; names given to set must therefore be lowercase to match.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    DnsAnswer answer;
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        // Counted before the silent check, so unanswered queries still show up in queries().
        ++queries_[name];
        if (const auto it = answers_.find(name); it != answers_.end()) {
            answer = it->second;
            known = true;
        }
    }
    if (answer.silent) {
        return {};
    }

    std::string records;
    std::uint16_t count = 0;
    const auto add_record = [&](std::uint16_t record_type, const std::string& data) {
        put16(records, 0xc00c);  // the name of the question
        put16(records, record_type);
        put16(records, class_in);
        put32(records, 60);
        put16(records, static_cast<std::uint16_t>(data.size()));
        records += data;
        ++count;
    };
    if (type == type_txt) {
        for (const auto& strings : answer.txt) {
            std::string data;
            for (const auto& s : strings) {
                // Each character-string goes out as a length byte followed by its bytes.
                data.push_back(static_cast<char>(s.size()));
                data += s;
            }
            add_record(type_txt, data);
        }
    } else if (type == type_a) {
        for (const auto& text : answer.a) {
            std::string data;
            put32(data, asio::ip::make_address_v4(text).to_uint());
            add_record(type_a, data);
        }
    }

    std::string reply = query.substr(0, 2);
    // A name missing from the table gets NXDOMAIN and zero answers. A known name asked for a type
    // it lacks gets no error code and zero answers.
    put16(reply, static_cast<std::uint16_t>(0x8180 | (known ? 0 : rcode_nxdomain)));
    put16(reply, 1);
    put16(reply, count);
    put16(reply, 0);
    put16(reply, 0);
    // The question is echoed back byte for byte, so each answer's name can refer to offset 12.
    reply.append(query, 12, question_end - 12);
    return reply + records;
}

}  // namespace varnelo::net::test
