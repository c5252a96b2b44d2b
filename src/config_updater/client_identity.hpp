#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varnelo {

// What every request to the vendor services says about this machine and this
// launcher build. Gathered once at start and never refreshed.
struct ClientIdentity {
    // The node name, or "unknown".
    std::string host;
    // The machine identifier, or "unknown".
    std::string uid;
    std::string os;
    std::string arch;
    std::string ver;
};

// Never fails: every source that cannot be read gives "unknown". The machine
// identifier comes from the first of `machine_id_files` that can be read as
// UTF-8 text, trimmed; a file that reads but is blank still gives "unknown".
ClientIdentity gather_client_identity(const std::vector<std::filesystem::path>& machine_id_files = {
                                          "/var/lib/dbus/machine-id", "/etc/machine-id"});

}  // namespace varnelo
