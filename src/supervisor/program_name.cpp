/*
 * Turns an executable path into a name that can start file names. It takes the stem, or the
 * build's launcher name when the stem is empty, and decodes it leniently as UTF-8. Each control
 * character or reserved character becomes '_', then trailing dots and spaces are removed and the
 * rest is trimmed. An empty result falls back to the launcher name again. program_name applies
 * these rules to the running executable and passes on any error from finding it.
 */
#include "supervisor/program_name.hpp"

#include <string_view>

#include "base/build_info.hpp"
#include "base/program_path.hpp"
#include "base/text.hpp"

namespace varnelo {
namespace {

bool must_be_replaced(char32_t c) {
    constexpr std::u32string_view reserved = U"\"*/:<>?\\|";
    // C0 controls, DEL with the C1 range, and the nine listed reserved characters.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || reserved.find(c) != std::u32string_view::npos;
}

}  // namespace

std::string program_name_of(const std::filesystem::path& executable) {
    std::string stem = executable.has_filename() ? executable.stem().string() : std::string();
    if (stem.empty()) {
        stem = LAUNCHER_NAME;
    }
    std::string text = utf8_lossy(stem);

    std::string sanitised;
    sanitised.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        char32_t c = next_code_point(text, pos);
        if (must_be_replaced(c)) {
            // One '_' per replaced code point, so "a:b" becomes "a_b".
            sanitised += '_';
        } else {
            sanitised.append(text, start, pos - start);
        }
    }
    // "name. ." loses its last three characters here and becomes "name"; a stem made only of dots,
    // such as "...", ends up empty and takes the launcher name below.
    while (!sanitised.empty() && (sanitised.back() == '.' || sanitised.back() == ' ')) {
        sanitised.pop_back();
    }
    std::string_view trimmed = trim(sanitised);
    return trimmed.empty() ? std::string(LAUNCHER_NAME) : std::string(trimmed);
}

Result<std::string> program_name() {
    auto executable = program_path();
    if (!executable) {
        return std::move(executable).error();
    }
    return program_name_of(*executable);
}

}  // namespace varnelo
