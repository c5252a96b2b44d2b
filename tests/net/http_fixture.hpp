#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/url/parse.hpp>

#include <map>
#include <memory>
#include <string>

#include "net/dns_responder.hpp"
#include "net/http_client.hpp"
#include "net/run_task.hpp"
#include "net/test_pki.hpp"
#include "net/tls_server.hpp"

namespace varnelo::net::test {

using Env = std::map<std::string, std::string>;

// A client that trusts the test CA and resolves names through a responder
// that puts api.varnelo.test (and a name the certificate lacks) on 127.0.0.1.
class HttpTest : public ::testing::Test {
  protected:
    HttpTest() : dns_("127.0.0.1") {
        dns_.set("api.varnelo.test", DnsAnswer::addresses({"127.0.0.1"}));
        dns_.set("wrong.varnelo.test", DnsAnswer::addresses({"127.0.0.1"}));
    }

    NetworkSettings settings(Env env = {}) const {
        NetworkSettings s;
        s.trusted_roots_pem = test_pki().ca_pem;
        s.resolver.name_server = dns_.server();
        s.env = [env = std::move(env)](const char* name) -> std::optional<std::string> {
            const auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        return s;
    }

    std::shared_ptr<HttpClient> client(HttpClientOptions options = {}, Env env = {}) {
        auto made = HttpClient::create(io_.get_executor(), settings(std::move(env)), options);
        EXPECT_TRUE(made) << made.error().chain();
        return *made;
    }

    static std::unique_ptr<TlsServer> trusted_server(Script script) {
        return std::make_unique<TlsServer>(test_pki().server_cert_pem, test_pki().server_key_pem,
                                           std::move(script));
    }

    static std::string url_of(const TlsServer& server, const std::string& path,
                              const std::string& host = "api.varnelo.test") {
        return "https://" + host + ":" + std::to_string(server.port()) + path;
    }

    Result<HttpResponse> send(HttpClient& client, const std::string& url,
                              std::vector<HttpHeader> headers = {},
                              HttpMethod method = HttpMethod::Get) {
        HttpRequest request;
        request.method = method;
        request.url = *boost::urls::parse_uri(url);
        request.headers = std::move(headers);
        return run_task(io_, client.send(std::move(request)));
    }

    Result<std::string> body_of(HttpResponse& response, std::size_t limit = 64 << 20) {
        return run_task(io_, response.read_body(limit));
    }

    // The body, or the error's chain prefixed with "error: ".
    std::string fetch(HttpClient& client, const std::string& url) {
        auto response = send(client, url);
        if (!response) {
            return "error: " + response.error().chain();
        }
        auto body = body_of(*response);
        return body ? *body : "error: " + body.error().chain();
    }

    boost::asio::io_context io_;
    DnsResponder dns_;
};

}  // namespace varnelo::net::test
