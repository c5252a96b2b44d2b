#pragma once

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "base/result.hpp"
#include "net/http_client.hpp"

namespace varnelo::net {

// A body as the connection or a decoder delivers it, piece by piece.
class HttpResponse::Body {
  public:
    virtual ~Body() = default;
    // The next piece; empty at the end. Valid until the next call.
    virtual boost::asio::awaitable<Result<std::string_view>> read_chunk() = 0;
};

}  // namespace varnelo::net
