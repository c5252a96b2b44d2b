/*
 * Tests the resolver's TXT and address lookups against a DnsResponder on loopback. The DnsTest
 * fixture drives each lookup to completion on its own io_context. It builds settings that point
 * either at one responder or at a resolver file written to a per-process temp directory, and it
 * deletes that directory after each test. The cases cover joined TXT strings, address answers,
 * missing answers, per-attempt timeouts, resolver files with a search list, unusable resolver
 * files, and names that need no server.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>

#include "net/dns_resolver.hpp"
#include "net/dns_responder.hpp"
#include "net/run_task.hpp"

namespace varnelo::net {
namespace {

using test::DnsAnswer;
using test::DnsResponder;
using test::run_task;

class DnsTest : public ::testing::Test {
  protected:
    Result<std::vector<std::string>> txt(const std::string& name, const ResolverSettings& s) {
        return run_task(io_, lookup_txt(io_.get_executor(), name, s));
    }
    // Renders addresses as text so tests can compare plain strings; a failed lookup passes its
    // error through unchanged.
    Result<std::vector<std::string>> addresses(const std::string& host, const ResolverSettings& s) {
        auto found = run_task(io_, lookup_addresses(io_.get_executor(), host, s));
        if (!found) {
            return std::move(found).error();
        }
        std::vector<std::string> texts;
        for (const auto& address : *found) {
            texts.push_back(address.to_string());
        }
        return texts;
    }
    // Points the resolver at exactly this responder's "address:port". The 5 s default timeout and
    // 2 attempts apply unless a test asks otherwise.
    static ResolverSettings single_server(
        const DnsResponder& responder, std::chrono::milliseconds timeout = std::chrono::seconds(5),
        int attempts = 2) {
        ResolverSettings settings;
        settings.name_server = responder.server();
        settings.timeout = timeout;
        settings.attempts = attempts;
        return settings;
    }
    // Creates the directory on demand, so a test that writes no file has nothing to clean up.
    std::filesystem::path write_file(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / name) << text;
        return dir_ / name;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    boost::asio::io_context io_;
    // The process id keeps concurrent test processes from sharing or deleting each other's files.
    std::filesystem::path dir_ =
        std::filesystem::temp_directory_path() / ("varnelo-dns-test-" + std::to_string(::getpid()));
};

TEST_F(DnsTest, TxtRecordsJoinTheirStringsOnePerRecord) {
    DnsResponder responder("127.0.0.1");
    responder.set(
        "txt.varnelo.test",
        DnsAnswer::texts(
            {{"k1=abc", "def"}, {"k2 = \"x\""}, {std::string("raw\xff\x00z", 6), "", "!"}}));
    auto records = txt("txt.varnelo.test", single_server(responder));
    ASSERT_TRUE(records) << records.error().chain();
    EXPECT_EQ(*records, (std::vector<std::string>{"k1=abcdef", "k2 = \"x\"",
                                                  std::string("raw\xff\x00z!", 7)}));
}

TEST_F(DnsTest, AddressRecordsThroughSingleServer) {
    DnsResponder responder("127.0.0.1");
    responder.set("api.varnelo.test", DnsAnswer::addresses({"127.0.0.5", "127.0.0.6"}));
    auto found = addresses("api.varnelo.test", single_server(responder));
    ASSERT_TRUE(found) << found.error().chain();
    // Sorted first because the test does not rely on the order of records in the answer.
    std::sort(found->begin(), found->end());
    EXPECT_EQ(*found, (std::vector<std::string>{"127.0.0.5", "127.0.0.6"}));
}

TEST_F(DnsTest, NoAnswerIsAnError) {
    DnsResponder responder("127.0.0.1");
    responder.set("a-only.varnelo.test", DnsAnswer::addresses({"127.0.0.5"}));
    responder.set("empty.varnelo.test", DnsAnswer{});
    // The missing name gets NXDOMAIN. The A-only name exists but has no TXT record, so its reply
    // carries no error code and zero answers; both must fail.
    for (const char* name : {"missing.varnelo.test", "a-only.varnelo.test"}) {
        auto records = txt(name, single_server(responder));
        EXPECT_FALSE(records) << name;
    }
    // A known name with an empty A list must fail too.
    auto found = addresses("empty.varnelo.test", single_server(responder));
    EXPECT_FALSE(found);
    // A name that does not exist is final: no second attempt.
    EXPECT_EQ(responder.queries("missing.varnelo.test"), 1);
}

TEST_F(DnsTest, SilentServerTimesOutAfterEachAttempt) {
    DnsResponder responder("127.0.0.1");
    responder.set("txt.varnelo.test", DnsAnswer::silence());
    for (const int attempts : {1, 2}) {
        // The responder is shared by both iterations, so each count is taken as a difference from
        // before the lookup.
        const int before = responder.queries("txt.varnelo.test");
        const auto start = std::chrono::steady_clock::now();
        auto records = txt("txt.varnelo.test",
                           single_server(responder, std::chrono::milliseconds(300), attempts));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(records);
        EXPECT_NE(records.error().chain().find("Timeout"), std::string::npos)
            << records.error().chain();
        EXPECT_EQ(responder.queries("txt.varnelo.test") - before, attempts);
        // Each attempt waits out the full 300 ms timeout, so two attempts take at least 600 ms.
        EXPECT_GE(elapsed, std::chrono::milliseconds(300 * attempts));
        EXPECT_LT(elapsed, std::chrono::seconds(10));
    }
}

// c-ares takes no port from a resolver file, so this responder sits on port 53
// of an address of its own.
TEST_F(DnsTest, ResolverFileGivesServersAndSearchList) {
    // Binding port 53 on a separate loopback address keeps it apart from the other responders.
    DnsResponder responder("127.0.0.91", 53);
    responder.set("txt.varnelo.test", DnsAnswer::texts({{"kid=key"}}));
    responder.set("api.varnelo.test", DnsAnswer::addresses({"127.0.0.7"}));
    ResolverSettings settings;
    settings.resolv_conf = write_file("resolv.conf",
                                      "nameserver 127.0.0.91\n"
                                      "search varnelo.test\n"
                                      "options timeout:2 attempts:1\n");

    auto records = txt("txt.varnelo.test", settings);
    ASSERT_TRUE(records) << records.error().chain();
    EXPECT_EQ(*records, std::vector<std::string>{"kid=key"});

    // The single label "txt" can only succeed by appending the search domain read from the file.
    auto searched = txt("txt", settings);
    ASSERT_TRUE(searched) << searched.error().chain();
    EXPECT_EQ(*searched, std::vector<std::string>{"kid=key"});

    auto found = addresses("api.varnelo.test", settings);
    ASSERT_TRUE(found) << found.error().chain();
    EXPECT_EQ(*found, std::vector<std::string>{"127.0.0.7"});
}

TEST_F(DnsTest, UnusableResolverFileIsAnError) {
    ResolverSettings missing;
    missing.resolv_conf = dir_ / "missing.conf";
    // A resolver file that does not exist must fail the lookup.
    EXPECT_FALSE(txt("txt.varnelo.test", missing));

    ResolverSettings serverless;
    serverless.resolv_conf = write_file("serverless.conf", "search varnelo.test\n");
    auto records = txt("txt.varnelo.test", serverless);
    ASSERT_FALSE(records);
    // A file with only a search list has no server to ask, and the error must say so.
    EXPECT_NE(records.error().chain().find("no name server"), std::string::npos);
}

TEST_F(DnsTest, HostsFileAndLiteralsNeedNoServer) {
    DnsResponder responder("127.0.0.1");
    auto local = addresses("localhost", single_server(responder));
    ASSERT_TRUE(local) << local.error().chain();
    EXPECT_NE(std::find(local->begin(), local->end(), "127.0.0.1"), local->end());
    // localhost resolves without a single query reaching the responder.
    EXPECT_EQ(responder.queries("localhost"), 0);

    // Even with no server configured at all, localhost still resolves.
    auto hosts_only = addresses("localhost", ResolverSettings{});
    ASSERT_TRUE(hosts_only) << hosts_only.error().chain();

    // Bracketed IPv6 is accepted as well, and each literal yields exactly one address.
    for (const char* literal : {"127.0.0.9", "::1", "[::1]"}) {
        auto same = addresses(literal, ResolverSettings{});
        ASSERT_TRUE(same) << literal;
        ASSERT_EQ(same->size(), 1u);
    }
    // With default settings, names that would need a server fail for both lookup kinds.
    EXPECT_FALSE(addresses("api.varnelo.test", ResolverSettings{}));
    EXPECT_FALSE(txt("txt.varnelo.test", ResolverSettings{}));
}

}  // namespace
}  // namespace varnelo::net
