/*
 * Reads the /proc/self/exe link; a failure is wrapped under a catalogue message.
 */
#include "base/program_path.hpp"

#include "base/catalogue.hpp"

namespace varnelo {

Result<std::filesystem::path> program_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return Error(std::string(text(Msg::program_path_failed)), ec);
    }
    return path;
}

}  // namespace varnelo
