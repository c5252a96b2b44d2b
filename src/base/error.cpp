/*
 * Builds error chains in which each Error holds its cause through a shared pointer, so copies of
 * an Error share one inner chain.
 */
#include "base/error.hpp"

#include <cerrno>
#include <utility>

namespace varnelo {

Error::Error(std::string message) : message_(std::move(message)) {}

Error::Error(std::string message, Error cause)
    : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

Error::Error(std::string message, std::error_code os_error)
    : message_(std::move(message)), os_error_(os_error) {}

std::error_code Error::os_error() const {
    // Checks outer errors first, so a cause's OS error is returned only when no outer link carries
    // one.
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        if (e->os_error_) {
            return e->os_error_;
        }
    }
    return {};
}

std::string Error::chain() const {
    std::string text = message_;
    if (cause_) {
        text += " <- " + cause_->chain();
    } else if (os_error_) {
        text += " <- " + os_error_.message();
    }
    return text;
}

std::error_code last_os_error() {
    return {errno, std::generic_category()};
}

}  // namespace varnelo
