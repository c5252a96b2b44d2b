#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "net/http_client.hpp"

namespace varnelo {

// The HTTP client of every configuration fetch of the process: a 10 s limit
// per request, redirects followed. The first call builds it from its
// arguments (concurrent first callers wait for that one build); later calls
// return the same client and ignore theirs. A client that cannot be built
// ends the process: nothing in the launcher can work without it.
std::shared_ptr<net::HttpClient> config_client(boost::asio::any_io_executor executor,
                                               const net::NetworkSettings& network);

}  // namespace varnelo
