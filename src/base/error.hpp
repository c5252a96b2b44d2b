#pragma once

#include <memory>
#include <string>
#include <system_error>

namespace varnelo {

// An error is a message and, optionally, what caused it: another Error or an
// operating-system error. An outer step wraps an inner error under its own
// message, so the whole story survives up to whoever reports it.
class Error {
  public:
    explicit Error(std::string message);
    Error(std::string message, Error cause);
    Error(std::string message, std::error_code os_error);

    const std::string& message() const { return message_; }
    // The wrapped Error, or nullptr.
    const Error* cause() const { return cause_.get(); }
    // The operating-system error nearest to this one in the chain, if any.
    std::error_code os_error() const;
    // "outer <- inner <- os error", for diagnostics and tests.
    std::string chain() const;

  private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
    std::error_code os_error_;
};

// The error_code of the current errno value.
std::error_code last_os_error();

}  // namespace varnelo
