/*
 * Finds, checks and chooses the config-id, a run of CONFIG_ID_LENGTH lowercase ASCII letters or
 * digits. Name scanning takes the first such run inside a name, while validation requires the
 * whole text to be one. resolve_config_id tries the first argument's file name, then the
 * executable's, then the option.
 */
#include "supervisor/config_id.hpp"

#include <algorithm>
#include <filesystem>

#include "base/catalogue.hpp"
#include "base/program_path.hpp"
#include "base/text.hpp"

namespace varnelo {
namespace {

bool is_config_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::optional<std::string> find_config_id_in_file_name(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (!is_valid_utf8(name)) {
        return std::nullopt;
    }
    return find_config_id_in_name(name);
}

std::optional<std::string> find_config_id_in_name(std::string_view name) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Any other character resets the run. For "v-0123456789abcdefg" the run reaches 16 at 'f'
        // (i = 17) and yields "0123456789abcdef"; a longer run gives its first 16 characters.
        run = is_config_id_char(name[i]) ? run + 1 : 0;
        if (run == CONFIG_ID_LENGTH) {
            return std::string(name.substr(i + 1 - CONFIG_ID_LENGTH, CONFIG_ID_LENGTH));
        }
    }
    return std::nullopt;
}

Result<std::string> validate_config_id(std::string_view text) {
    if (text.size() != CONFIG_ID_LENGTH) {
        return Error(std::string(varnelo::text(Msg::invalid_config_id)));
    }
    if (!std::all_of(text.begin(), text.end(), is_config_id_char)) {
        return Error(std::string(varnelo::text(Msg::invalid_config_id_chars)));
    }
    return std::string(text);
}

Result<std::string> resolve_config_id(const std::optional<std::string>& option,
                                      std::optional<std::string_view> first_argument) {
    auto executable = program_path();
    // Failing to find the executable's path is an error even when the first argument or the option
    // would have supplied an id.
    if (!executable) {
        return std::move(executable).error();
    }
    std::optional<std::string> found;
    if (first_argument) {
        found = find_config_id_in_file_name(*first_argument);
    }
    if (!found) {
        found = find_config_id_in_file_name(*executable);
    }
    if (found) {
        return *found;
    }
    // The option counts only when neither name holds an id, and unlike the names it must be
    // exactly an id.
    if (option) {
        return validate_config_id(*option);
    }
    return Error(std::string(text(Msg::config_id_not_found)));
}

}  // namespace varnelo
