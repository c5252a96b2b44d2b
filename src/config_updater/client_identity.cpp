#include "config_updater/client_identity.hpp"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/build_info.hpp"
#include "base/text.hpp"

namespace varnelo {
namespace {

constexpr std::string_view unknown = "unknown";
// The build target: this launcher is only ever built for x86-64 Linux.
constexpr std::string_view os_name = "linux";
constexpr std::string_view arch_name = "x86_64";
// A machine identifier is 33 bytes; anything far beyond that is not one, and
// a root daemon never reads an unbounded file (a link to /dev/zero, say).
constexpr std::size_t max_machine_id_file = 64 * 1024;

std::string or_unknown(std::string_view text) {
    return text.empty() ? std::string(unknown) : std::string(text);
}

std::string node_name() {
    utsname names{};
    if (uname(&names) != 0) {
        return std::string(unknown);
    }
    return or_unknown(trim(utf8_lossy(names.nodename)));
}

// The whole file as UTF-8 text; nothing when it cannot be opened or read,
// is too long, or is not UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    bool failed = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || text.size() + static_cast<std::size_t>(n) > max_machine_id_file) {
            failed = true;
            break;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (failed || !is_valid_utf8(text)) {
        return std::nullopt;
    }
    return text;
}

std::string machine_id(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        if (auto text = read_text_file(file)) {
            return or_unknown(trim(*text));
        }
    }
    return std::string(unknown);
}

}  // namespace

ClientIdentity gather_client_identity(const std::vector<std::filesystem::path>& machine_id_files) {
    return ClientIdentity{node_name(), machine_id(machine_id_files), std::string(os_name),
                          std::string(arch_name), std::string(LAUNCHER_VERSION)};
}

}  // namespace varnelo
