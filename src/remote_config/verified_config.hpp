#pragma once

#include <string>

namespace varnelo {

// A configuration whose signature has been checked.
struct VerifiedConfig {
    // The configuration text that was signed; it decides whether the
    // configuration changed.
    std::string data;
    // The whole envelope, trimmed: what the core receives on its standard input.
    std::string envelope;
};

}  // namespace varnelo
