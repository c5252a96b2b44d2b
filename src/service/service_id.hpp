#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelo {

// The name of one service, as a dotted text "qualifier.organization.application"
// with the leading parts optional.
struct ServiceId {
    std::optional<std::string> qualifier;
    std::optional<std::string> organization;
    std::string application;

    // One part is the application; two add the organization; three add the
    // qualifier; beyond three, everything after the second dot is the
    // application.
    static ServiceId parse(std::string_view text);

    // "organization-application", or the application alone: the name of the
    // unit file or init script.
    std::string script_name() const;
    // The present parts joined with ".".
    std::string qualified_name() const;

    friend bool operator==(const ServiceId&, const ServiceId&) = default;
};

}  // namespace varnelo
