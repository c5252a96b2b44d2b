#pragma once

#include <memory>

#include "base/result.hpp"
#include "net/response_body.hpp"

namespace varnelo::net {

// Decodes a gzip-encoded body (one or more members) as it streams, with a
// fixed output buffer so that no body is ever held whole.
Result<std::unique_ptr<HttpResponse::Body>> make_gzip_body(
    std::unique_ptr<HttpResponse::Body> encoded);

}  // namespace varnelo::net
