#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varnelo::net::test {

// What the responder says about one name.
struct DnsAnswer {
    // One entry per TXT record, each a list of character-strings.
    std::vector<std::vector<std::string>> txt;
    std::vector<std::string> a;  // dotted IPv4 addresses
    bool silent = false;         // never answers: the client times out

    static DnsAnswer texts(std::vector<std::vector<std::string>> records) {
        DnsAnswer answer;
        answer.txt = std::move(records);
        return answer;
    }
    static DnsAnswer addresses(std::vector<std::string> records) {
        DnsAnswer answer;
        answer.a = std::move(records);
        return answer;
    }
    static DnsAnswer silence() {
        DnsAnswer answer;
        answer.silent = true;
        return answer;
    }
};

// A name server on a loopback UDP address, answering from a table that the
// test fills; names not in the table get NXDOMAIN.
class DnsResponder {
  public:
    explicit DnsResponder(const std::string& address, std::uint16_t port = 0);
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;
    ~DnsResponder();

    void set(const std::string& name, DnsAnswer answer);
    // "address:port", the form a single-server resolver takes.
    std::string server() const;
    // How many queries of any type named `name`.
    int queries(const std::string& name) const;

  private:
    void receive();
    std::string respond(const std::string& query);

    boost::asio::io_context io_;
    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint peer_;
    std::vector<char> packet_;
    mutable std::mutex mutex_;
    std::map<std::string, DnsAnswer> answers_;
    std::map<std::string, int> queries_;
    std::thread thread_;
};

}  // namespace varnelo::net::test
