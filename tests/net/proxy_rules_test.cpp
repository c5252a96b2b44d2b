#include <gtest/gtest.h>

#include <map>

#include "net/proxy.hpp"

namespace varnelo::net {
namespace {

EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

struct NoProxyCase {
    const char* list;
    const char* host;
    bool bypass;
};

TEST(NoProxy, MatchesNamesSubdomainsAndStar) {
    const NoProxyCase cases[] = {
        {"api.varnelo.test", "api.varnelo.test", true},
        {"varnelo.test", "api.varnelo.test", true},
        {".varnelo.test", "api.varnelo.test", true},
        {".varnelo.test", "varnelo.test", true},
        {"varnelo.test", "notvarnelo.test", false},
        {"api.varnelo.test", "varnelo.test", false},
        {"example.org, varnelo.test", "api.varnelo.test", true},
        {"example.org,,  ", "api.varnelo.test", false},
        {"VARNELO.TEST", "Api.Varnelo.Test", true},
        {"varnelo.test.", "api.varnelo.test", true},
        {"*", "anything.example", true},
        {"example.org,*", "api.varnelo.test", true},
        {"*.varnelo.test", "api.varnelo.test", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.10", false},
        {"", "api.varnelo.test", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(no_proxy_matches(c.list, c.host), c.bypass) << c.list << " / " << c.host;
    }
}

TEST(ProxyUrl, ParsesHostPortAndCredentials) {
    auto plain = parse_proxy_url("http://proxy.example:3128");
    ASSERT_TRUE(plain) << plain.error().chain();
    EXPECT_EQ(plain->host, "proxy.example");
    EXPECT_EQ(plain->port, 3128);
    EXPECT_FALSE(plain->authorization);

    auto bare = parse_proxy_url("10.0.0.1");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->host, "10.0.0.1");
    EXPECT_EQ(bare->port, 1080);

    auto v6 = parse_proxy_url("http://[::1]:8080/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");

    auto credentials = parse_proxy_url("http://user:p%40ss@proxy.example:8080");
    ASSERT_TRUE(credentials);
    // base64 of "user:p@ss"
    EXPECT_EQ(credentials->authorization, "Basic dXNlcjpwQHNz");
}

TEST(ProxyUrl, RefusesWhatItCannotSpeak) {
    for (const char* text : {"https://proxy.example:443", "socks5://proxy.example:1080", "http://",
                             "http://proxy.example:0", "::::"}) {
        EXPECT_FALSE(parse_proxy_url(text)) << text;
    }
}

TEST(ProxyForHost, ChoosesVariableByCurlConventions) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> proxy_host;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{{"HTTPS_PROXY", "http://upper:1"}}, "upper"},
        {{{"https_proxy", "http://lower:1"}}, "lower"},
        {{{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:1"}}, "lower"},
        {{{"https_proxy", ""}, {"HTTPS_PROXY", "http://upper:1"}}, "upper"},
        {{{"ALL_PROXY", "http://all:1"}}, "all"},
        {{{"all_proxy", "http://all:1"}}, "all"},
        {{{"ALL_PROXY", "http://all:1"}, {"HTTPS_PROXY", "http://https:1"}}, "https"},
        {{{"HTTP_PROXY", "http://plain:1"}}, std::nullopt},
        {{{"HTTPS_PROXY", "http://upper:1"}, {"NO_PROXY", ".varnelo.test"}}, std::nullopt},
        {{{"HTTPS_PROXY", "http://upper:1"}, {"no_proxy", "*"}}, std::nullopt},
        {{{"ALL_PROXY", "http://all:1"}, {"NO_PROXY", "other.test"}}, "all"},
    };
    for (const auto& c : cases) {
        auto proxy = proxy_for_host("api.varnelo.test", env_of(c.env));
        ASSERT_TRUE(proxy) << proxy.error().chain();
        if (c.proxy_host) {
            ASSERT_TRUE(*proxy);
            EXPECT_EQ((*proxy)->host, *c.proxy_host);
        } else {
            EXPECT_FALSE(*proxy);
        }
    }
}

TEST(ProxyForHost, BadProxySettingIsAnError) {
    auto proxy = proxy_for_host("api.varnelo.test", env_of({{"HTTPS_PROXY", "https://p:1"}}));
    EXPECT_FALSE(proxy);
}

}  // namespace
}  // namespace varnelo::net
