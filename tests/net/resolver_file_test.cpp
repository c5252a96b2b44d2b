#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "net/resolver_file.hpp"

namespace varnelo::net {
namespace {

TEST(ResolverText, CountsServersAndReadsOptions) {
    const auto options = parse_resolver_text(
        "# comment\n"
        "nameserver 127.0.0.91\n"
        "nameserver ::1  # v6\n"
        "nameserver not-an-address\n"
        "; nameserver 10.0.0.1\n"
        "search example.test\n"
        "options ndots:2 timeout:3 attempts:4 edns0\n");
    EXPECT_EQ(options.name_servers, 2);
    EXPECT_EQ(options.timeout, std::chrono::seconds(3));
    EXPECT_EQ(options.attempts, 4);
    EXPECT_TRUE(options.edns0);
}

TEST(ResolverText, ClampsOptionsLikeTheCLibrary) {
    const auto options = parse_resolver_text("options timeout:99 attempts:0\n");
    EXPECT_EQ(options.name_servers, 0);
    EXPECT_EQ(options.timeout, std::chrono::seconds(30));
    EXPECT_EQ(options.attempts, 1);
    EXPECT_FALSE(parse_resolver_text("").timeout);
}

TEST(ResolverFile, UnusableFilesAreErrors) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("varnelo-resolv-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "empty.conf") << "search example.test\n";
    std::ofstream(dir / "good.conf") << "nameserver 127.0.0.1\n";

    EXPECT_FALSE(read_resolver_file(dir / "missing.conf"));
    EXPECT_FALSE(read_resolver_file(dir / "empty.conf"));
    auto good = read_resolver_file(dir / "good.conf");
    ASSERT_TRUE(good) << good.error().chain();
    EXPECT_EQ(good->name_servers, 1);
    std::filesystem::remove_all(dir);
}

TEST(NameServer, TakesIpv4WithOptionalPort) {
    struct Case {
        const char* text;
        const char* expected;  // nullptr: an error
    };
    const Case cases[] = {
        {"127.0.0.78", "127.0.0.78:53"}, {"127.0.0.78:5353", "127.0.0.78:5353"},
        {"127.0.0.78:0", nullptr},       {"127.0.0.78:65536", nullptr},
        {"127.0.0.78:", nullptr},        {"::1", nullptr},
        {"name.example", nullptr},       {"", nullptr},
    };
    for (const auto& c : cases) {
        auto parsed = parse_name_server(c.text);
        if (c.expected) {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(*parsed, c.expected);
        } else {
            EXPECT_FALSE(parsed) << c.text;
        }
    }
}

}  // namespace
}  // namespace varnelo::net
