/*
 * Finds the home directory through the given environment lookup and makes sure ".varnelo" exists
 * under it. Each failure comes back as a catalogue message in the process-wide language, with the
 * filesystem error attached when there is one.
 */
#include "base/data_directory.hpp"

#include "base/catalogue.hpp"
#include "base/text.hpp"

namespace varnelo {

Result<std::filesystem::path> create_data_directory(const EnvLookup& env) {
    auto home = env("HOME");
    // An unset HOME and one that is not UTF-8 fail alike, before anything on disk is touched.
    if (!home || !is_valid_utf8(*home)) {
        return Error(std::string(text(Msg::user_dir_failed)));
    }
    std::filesystem::path data_dir = std::filesystem::path(*home) / ".varnelo";
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) {
        return Error(std::string(text(Msg::user_dir_failed)), ec);
    }
    // Only fails if the directory vanished since the line above.
    std::filesystem::create_directories(data_dir, ec);
    // A path that exists but is not a directory fails here as well.
    if (ec || !std::filesystem::is_directory(data_dir, ec)) {
        return Error(std::string(text(Msg::data_dir_failed)), ec);
    }
    return data_dir;
}

}  // namespace varnelo
