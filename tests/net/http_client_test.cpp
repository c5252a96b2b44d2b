#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

#include "net/connect_proxy.hpp"
#include "net/http_fixture.hpp"

namespace varnelo::net::test {
namespace {

namespace asio = boost::asio;

HttpClientOptions no_redirects() {
    HttpClientOptions options;
    options.follow_redirects = false;
    return options;
}

Reply ok(std::string body) {
    Reply reply;
    reply.body = std::move(body);
    return reply;
}

TEST_F(HttpTest, SendsFixedHeadersThenTheCallersInOrder) {
    auto server = trusted_server([](const ReceivedRequest&) {
        Reply reply = ok("hello");
        reply.headers = {{"ETag", "\"v1\""}, {"X-Two", "a"}, {"x-two", "b"}};
        return reply;
    });
    auto response = send(*client(), url_of(*server, "/config/abc?x=1&y=%20"),
                         {{"user-agent", "agent/1"}, {"if-none-match", "\"v0\""}});
    ASSERT_TRUE(response) << response.error().chain();
    const auto& head = response->head();
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.reason, "OK");
    EXPECT_EQ(head.header("etag"), "\"v1\"");
    EXPECT_EQ(head.header("x-two"), "a");
    EXPECT_EQ(head.announced_length(), 5u);
    EXPECT_EQ(head.url.buffer(), url_of(*server, "/config/abc?x=1&y=%20"));
    EXPECT_EQ(body_of(*response).value(), "hello");

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/config/abc?x=1&y=%20");
    std::vector<std::string> names;
    for (const auto& [name, value] : requests[0].headers) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"host", "accept", "accept-encoding", "user-agent",
                                               "if-none-match"}));
    EXPECT_EQ(requests[0].header("host"), "api.varnelo.test:" + std::to_string(server->port()));
    EXPECT_EQ(requests[0].header("accept"), "*/*");
    EXPECT_EQ(requests[0].header("accept-encoding"), "gzip");
    EXPECT_EQ(requests[0].header("user-agent"), "agent/1");
}

TEST_F(HttpTest, ErrorStatusesAreResponses) {
    auto server = trusted_server([](const ReceivedRequest&) {
        Reply reply = ok("gone");
        reply.status = 404;
        reply.reason = "Not Found";
        return reply;
    });
    auto response = send(*client(), url_of(*server, "/"));
    ASSERT_TRUE(response) << response.error().chain();
    EXPECT_EQ(response->head().status, 404u);
}

TEST_F(HttpTest, AddressUrlChecksTheAddressInTheCertificate) {
    auto server = trusted_server([](const ReceivedRequest&) { return ok("by address"); });
    EXPECT_EQ(fetch(*client(), url_of(*server, "/", "127.0.0.1")), "by address");
}

TEST_F(HttpTest, RefusesCertificatesItCannotTrust) {
    struct Case {
        bool untrusted_ca;
        const char* host;
        const char* reason;
    };
    const Case cases[] = {
        {true, "api.varnelo.test", "unable to get local issuer certificate"},
        {false, "wrong.varnelo.test", "hostname mismatch"},
    };
    for (const auto& c : cases) {
        const auto& pki = test_pki();
        TlsServer server(c.untrusted_ca ? pki.untrusted_cert_pem : pki.server_cert_pem,
                         c.untrusted_ca ? pki.untrusted_key_pem : pki.server_key_pem,
                         [](const ReceivedRequest&) { return ok("secret"); });
        auto response = send(*client(), url_of(server, "/", c.host));
        ASSERT_FALSE(response) << c.host;
        EXPECT_EQ(response.error().message(), "tls handshake failed");
        EXPECT_NE(response.error().chain().find(c.reason), std::string::npos)
            << response.error().chain();
        EXPECT_TRUE(server.requests().empty());
    }
}

TEST_F(HttpTest, FollowsRedirectsUpToTen) {
    // /hop/N answers with a redirect to hop N-1, alternately relative and
    // absolute; /hop/0 with the body.
    std::string base;
    auto server = trusted_server([&base](const ReceivedRequest& request) {
        const int n = std::stoi(request.target.substr(5));
        if (n == 0) {
            return ok("arrived");
        }
        Reply reply;
        reply.status = n % 2 == 0 ? 302 : 308;
        reply.reason = "Moved";
        const std::string next = std::to_string(n - 1);
        reply.headers = {{"location", n % 2 == 0 ? next : base + "/hop/" + next}};
        return reply;
    });
    base = "https://api.varnelo.test:" + std::to_string(server->port());

    EXPECT_EQ(fetch(*client(), base + "/hop/3"), "arrived");
    EXPECT_EQ(fetch(*client(), base + "/hop/10"), "arrived");
    auto response = send(*client(), base + "/hop/11");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "too many redirects");

    auto unfollowed = send(*client(no_redirects()), base + "/hop/2");
    ASSERT_TRUE(unfollowed) << unfollowed.error().chain();
    EXPECT_EQ(unfollowed->head().status, 302u);
    EXPECT_EQ(unfollowed->head().header("location"), "1");
}

TEST_F(HttpTest, RelativeLocationResolvesAgainstTheRequestUrl) {
    auto server = trusted_server([](const ReceivedRequest& request) {
        if (request.target == "/a/b/c") {
            Reply reply;
            reply.status = 301;
            reply.headers = {{"location", "../d?q=1#frag"}};
            return reply;
        }
        return ok("at " + request.target);
    });
    auto response = send(*client(), url_of(*server, "/a/b/c"), {{"user-agent", "agent/1"}});
    ASSERT_TRUE(response) << response.error().chain();
    EXPECT_EQ(body_of(*response).value(), "at /a/d?q=1");
    EXPECT_EQ(response->head().url.buffer(), url_of(*server, "/a/d?q=1"));
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("user-agent"), "agent/1");
}

TEST_F(HttpTest, NeverLeavesHttps) {
    auto server = trusted_server([](const ReceivedRequest&) {
        Reply reply;
        reply.status = 302;
        reply.headers = {{"location", "http://api.varnelo.test/"}};
        return reply;
    });
    EXPECT_EQ(fetch(*client(), url_of(*server, "/")), "error: unsupported url scheme");
    EXPECT_EQ(fetch(*client(), "http://api.varnelo.test/"), "error: unsupported url scheme");
}

TEST_F(HttpTest, TransportFailuresAreErrors) {
    std::uint16_t closed_port = 0;
    {
        boost::asio::ip::tcp::acceptor probe(io_, {boost::asio::ip::make_address("127.0.0.1"), 0});
        closed_port = probe.local_endpoint().port();
    }
    auto refused = send(*client(), "https://127.0.0.1:" + std::to_string(closed_port) + "/");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "connection failed");

    auto unknown = send(*client(), "https://nowhere.varnelo.test/");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().chain().find("cannot resolve nowhere.varnelo.test"),
              std::string::npos);

    auto garbage = trusted_server([](const ReceivedRequest&) {
        Reply reply;
        reply.raw = "SSH-2.0-not-http\r\n\r\n";
        return reply;
    });
    auto invalid = send(*client(), url_of(*garbage, "/"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(), "invalid response");
}

TEST_F(HttpTest, RefusesHeaderInjection) {
    auto server = trusted_server([](const ReceivedRequest&) { return ok(""); });
    auto response = send(*client(), url_of(*server, "/"), {{"user-agent", "a\r\nx-evil: 1"}});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "invalid request header");
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(HttpTest, ClientNeedsUsableRoots) {
    for (const char* pem :
         {"", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"}) {
        NetworkSettings s = settings();
        s.trusted_roots_pem = pem;
        auto made = HttpClient::create(io_.get_executor(), s, {});
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message(), "http client cannot be built");
    }
}

TEST_F(HttpTest, ProxyVariablesTunnelThroughConnect) {
    auto server = trusted_server([](const ReceivedRequest&) { return ok("tunnelled"); });
    const std::string target = "CONNECT api.varnelo.test:" + std::to_string(server->port());
    struct Case {
        const char* name;
        Env env;
        bool proxied;
    };
    ConnectProxy proxy;
    const Case cases[] = {
        {"HTTPS_PROXY", {{"HTTPS_PROXY", proxy.url()}}, true},
        {"https_proxy", {{"https_proxy", proxy.url()}}, true},
        {"ALL_PROXY", {{"ALL_PROXY", proxy.url()}}, true},
        {"all_proxy", {{"all_proxy", proxy.url()}}, true},
        {"NO_PROXY name", {{"HTTPS_PROXY", proxy.url()}, {"NO_PROXY", "api.varnelo.test"}}, false},
        {"NO_PROXY domain", {{"HTTPS_PROXY", proxy.url()}, {"NO_PROXY", "varnelo.test"}}, false},
        {"no_proxy dot", {{"ALL_PROXY", proxy.url()}, {"no_proxy", "x.test,.varnelo.test"}}, false},
        {"NO_PROXY star", {{"HTTPS_PROXY", proxy.url()}, {"NO_PROXY", "*"}}, false},
        {"NO_PROXY other", {{"HTTPS_PROXY", proxy.url()}, {"NO_PROXY", "other.test"}}, true},
    };
    std::size_t expected_tunnels = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(fetch(*client({}, c.env), url_of(*server, "/")), "tunnelled") << c.name;
        expected_tunnels += c.proxied ? 1 : 0;
        EXPECT_EQ(proxy.targets().size(), expected_tunnels) << c.name;
    }
    for (const auto& logged : proxy.targets()) {
        EXPECT_EQ(logged, target);
    }
    EXPECT_EQ(server->requests().size(), std::size(cases));
}

TEST_F(HttpTest, ProxyCredentialsGoInProxyAuthorization) {
    auto server = trusted_server([](const ReceivedRequest&) { return ok("tunnelled"); });
    ConnectProxy proxy;
    const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_EQ(fetch(*client({}, {{"HTTPS_PROXY", url}}), url_of(*server, "/")), "tunnelled");
    EXPECT_EQ(proxy.authorizations(), std::vector<std::string>{"Basic dXNlcjpzZWNyZXQ="});
    // Only the proxy sees the credentials, never the server.
    EXPECT_EQ(server->requests().at(0).header("proxy-authorization"), "");
}

TEST_F(HttpTest, ProxyThatRefusesIsAnError) {
    ConnectProxy proxy;
    std::uint16_t closed_port = 0;
    {
        boost::asio::ip::tcp::acceptor probe(io_, {boost::asio::ip::make_address("127.0.0.1"), 0});
        closed_port = probe.local_endpoint().port();
    }
    auto response = send(*client({}, {{"HTTPS_PROXY", proxy.url()}}),
                         "https://api.varnelo.test:" + std::to_string(closed_port) + "/");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "proxy refused the tunnel (502)");
}

asio::awaitable<std::string> fetch_task(std::shared_ptr<HttpClient> client, std::string url) {
    HttpRequest request;
    request.url = *boost::urls::parse_uri(url);
    auto response = co_await client->send(std::move(request));
    if (!response) {
        co_return "error: " + response.error().message();
    }
    auto body = co_await response->read_body(1 << 20);
    co_return body ? *body : "error: " + body.error().message();
}

// The launcher runs its tasks on several threads: requests in flight at the
// same time, some of them running into the time limit, must not disturb one
// another.
TEST_F(HttpTest, ConcurrentRequestsOnSeveralThreads) {
    auto server = trusted_server([](const ReceivedRequest& request) {
        Reply reply;
        reply.body = "body of " + request.target;
        reply.gzip = request.target.ends_with("/gz");
        if (request.target.ends_with("/stall")) {
            reply.stall_after = 3;
        }
        return reply;
    });
    asio::thread_pool pool(4);
    // Stalled requests run into a short limit; the others must not, however
    // loaded the machine.
    HttpClientOptions short_limit;
    short_limit.total_timeout = std::chrono::milliseconds(1500);
    HttpClientOptions long_limit;
    long_limit.total_timeout = std::chrono::seconds(60);
    auto quick = HttpClient::create(pool.get_executor(), settings(), short_limit);
    auto patient = HttpClient::create(pool.get_executor(), settings(), long_limit);
    ASSERT_TRUE(quick && patient);
    const auto path_of = [](int i) {
        return "/" + std::to_string(i) + (i % 3 == 0 ? "/gz" : i % 8 == 1 ? "/stall" : "");
    };
    std::vector<std::future<std::string>> results;
    for (int i = 0; i < 24; ++i) {
        const std::string path = path_of(i);
        const auto& client = path.ends_with("/stall") ? *quick : *patient;
        results.push_back(
            asio::co_spawn(pool, fetch_task(client, url_of(*server, path)), asio::use_future));
    }
    for (int i = 0; i < 24; ++i) {
        const std::string path = path_of(i);
        const std::string expected =
            path.ends_with("/stall") ? "error: request timed out" : "body of " + path;
        EXPECT_EQ(results[i].get(), expected) << path;
    }
    pool.join();
}

asio::awaitable<int> race(std::shared_ptr<HttpClient> client, HttpRequest request,
                          asio::steady_timer& timer) {
    using namespace asio::experimental::awaitable_operators;
    auto winner =
        co_await (client->send(std::move(request)) || timer.async_wait(asio::use_awaitable));
    co_return static_cast<int>(winner.index());
}

// A caller that gives up early (here, racing its own timer) cancels the
// request in flight, and nothing of it lingers afterwards.
TEST_F(HttpTest, CancelledRequestLeavesNothingRunning) {
    auto server = trusted_server([](const ReceivedRequest&) {
        Reply reply;
        reply.silent = true;
        return reply;
    });
    auto http = client();
    HttpRequest request;
    request.url = *boost::urls::parse_uri(url_of(*server, "/"));
    asio::steady_timer timer(io_, std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_task(io_, race(http, request, timer)), 1);
    // run_task returns only once the io_context ran out of work.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace varnelo::net::test
