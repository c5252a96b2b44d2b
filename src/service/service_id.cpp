/*
 * Converts between the dotted service name text and its parts, and builds the two names the
 * backends use from them.
 */
#include "service/service_id.hpp"

#include <vector>

namespace varnelo {

ServiceId ServiceId::parse(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t dot = text.find('.', start);
        // Once two parts are collected, the rest is taken whole. So "a.b.c.d" gives qualifier "a",
        // organization "b" and application "c.d".
        if (dot == std::string_view::npos || parts.size() == 2) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    ServiceId id;
    // Empty text gives one part, an empty application.
    switch (parts.size()) {
        case 1:
            id.application = parts[0];
            break;
        case 2:
            id.organization = std::string(parts[0]);
            id.application = parts[1];
            break;
        default:
            id.qualifier = std::string(parts[0]);
            id.organization = std::string(parts[1]);
            id.application = parts[2];
            break;
    }
    return id;
}

std::string ServiceId::script_name() const {
    if (organization) {
        // Example: organization "acme" with application "tool" gives "acme-tool"; the qualifier is
        // never used here.
        return *organization + "-" + application;
    }
    return application;
}

std::string ServiceId::qualified_name() const {
    std::string name;
    // Example: "q", "acme" and "tool" give "q.acme.tool". A missing part is skipped together with
    // its dot.
    for (const auto& part : {qualifier, organization}) {
        if (part) {
            name += *part + ".";
        }
    }
    return name + application;
}

}  // namespace varnelo
