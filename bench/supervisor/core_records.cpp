/*
 * Reports the highest configuration revision that demo cores have received, by scanning the record
 * folder they write into. Each call consumes what it counts: a finished record is read and both of
 * its files are deleted. A record still being written is skipped and left in place, so a later
 * call picks it up.
 */
#include "core_records.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace varnelo::bench {

namespace {

// A file that cannot be opened gives an empty string rather than an error.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<long> revision_in(std::string_view configuration) {
    constexpr std::string_view member = "revision=";
    const auto found = configuration.find(member);
    if (found == std::string_view::npos) {
        return std::nullopt;
    }
    // Parses the digits right after the marker, e.g. "bench, revision=42" gives 42; text that does
    // not start with digits gives 0.
    return std::strtol(configuration.data() + found + member.size(), nullptr, 10);
}

}  // namespace

std::optional<long> CoreRecords::take_latest_revision() {
    std::optional<long> latest;
    std::error_code ignored;
    // With an error code, a missing or unreadable folder yields no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ignored)) {
        const auto& info = entry.path();
        if (info.extension() != ".info") {
            continue;
        }
        // The core writes its standard input first and the info file last,
        // line by line; the working directory is its last line.
        const std::string facts = read_all(info);
        // The find runs first, so back() is never reached on an empty read.
        if (facts.find("cwd=") == std::string::npos || facts.back() != '\n') {
            continue;
        }
        auto received = info;
        received.replace_extension(".stdin");
        if (auto revision = revision_in(read_all(received))) {
            // The first revision found seeds the maximum through value_or.
            latest = std::max(latest.value_or(*revision), *revision);
        }
        // Both files go even when no revision was parsed, so a bad record is counted once and then
        // dropped.
        std::filesystem::remove(received, ignored);
        std::filesystem::remove(info, ignored);
    }
    return latest;
}

}  // namespace varnelo::bench
