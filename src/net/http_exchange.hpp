#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/url/url_view.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "net/http_client.hpp"

namespace varnelo::net {

// The head of one answer and its body as it comes off the connection (still
// content-encoded). The body owns the connection.
struct Exchange {
    HttpResponseHead head;
    std::unique_ptr<HttpResponse::Body> body;
};

// One request on a fresh connection: resolve, connect (through the proxy the
// environment names, if any), TLS against the trusted roots only, send, read
// the head. Everything, the later body reads included, ends at `deadline`.
// `strand` is the strand the caller runs on; the connection keeps to it.
boost::asio::awaitable<Result<Exchange>> exchange(boost::asio::any_io_executor strand,
                                                  const NetworkSettings& settings,
                                                  HttpMethod method, boost::urls::url_view url,
                                                  const std::vector<HttpHeader>& headers,
                                                  std::chrono::steady_clock::time_point deadline);

// Fails when the PEM text holds no usable certificate.
Result<void> check_trusted_roots(const std::string& pem);

}  // namespace varnelo::net
