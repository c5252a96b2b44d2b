/*
 * Reads a resolv.conf-style file into ResolverFileOptions. read_resolver_file checks the file's
 * size, reads the whole file into memory and passes the text to parse_resolver_text. That function
 * walks the text line by line, counts the "nameserver" lines whose address parses, and hands each
 * word after "options" to apply_option. A file that yields no name server is an error.
 * parse_name_server is separate: it turns a configured "a.b.c.d[:port]" into the address:port
 * form, with port 53 as the default.
 */
#include "net/resolver_file.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace varnelo::net {
namespace {

// A resolver file is a few lines; anything far bigger is not one.
constexpr std::uintmax_t max_file_size = 64 * 1024;
// glibc's own caps for these options.
constexpr int max_timeout_seconds = 30;
constexpr int max_attempts = 5;

// Splits on spaces, tabs and carriage returns, so a file with CRLF line endings gives the same
// words as one with LF. Runs of separators give no empty words. The views point into `line`, so
// they live only as long as the text it views.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r", pos);
        if (start == std::string_view::npos) {
            break;
        }
        std::size_t end = line.find_first_of(" \t\r", start);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        words.push_back(line.substr(start, end - start));
        pos = end;
    }
    return words;
}

// Accepts only text that is entirely a decimal int. "5x", "" and "+5" fail, and so does a value
// too large for int, because from_chars then reports result_out_of_range.
std::optional<int> parse_int(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

void apply_option(std::string_view option, ResolverFileOptions& options) {
    if (option == "edns0") {
        options.edns0 = true;
    } else if (option.starts_with("timeout:")) {
        // A negative or non-numeric value leaves the earlier setting in place. Otherwise the value
        // is clamped: "timeout:0" gives 1 second and "timeout:90" gives 30. A later option on any
        // line replaces an earlier one.
        if (const auto seconds = parse_int(option.substr(8)); seconds && *seconds >= 0) {
            options.timeout = std::chrono::seconds(std::clamp(*seconds, 1, max_timeout_seconds));
        }
    } else if (option.starts_with("attempts:")) {
        // Clamped the same way: "attempts:0" gives 1 and "attempts:9" gives 5.
        if (const auto attempts = parse_int(option.substr(9)); attempts && *attempts >= 0) {
            options.attempts = std::clamp(*attempts, 1, max_attempts);
        }
    }
}

bool is_ip_address(std::string_view text) {
    // A scope suffix ("fe80::1%eth0") is allowed in resolver files.
    const std::string address(text.substr(0, text.find('%')));
    // The error_code overload reports an unparsable address through ec instead of throwing. Both
    // IPv4 and IPv6 forms are accepted.
    boost::system::error_code ec;
    boost::asio::ip::make_address(address, ec);
    return !ec;
}

}  // namespace

ResolverFileOptions parse_resolver_text(std::string_view text) {
    ResolverFileOptions options;
    std::size_t pos = 0;
    // The loop uses <= so that a last line without a newline is still read. Text ending in '\n'
    // gets one extra empty line, and empty text gets one empty line; both are harmless.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(pos, end - pos);
        // Everything from the first '#' or ';' on a line is dropped, even in the middle of the
        // line.
        line = line.substr(0, line.find_first_of("#;"));
        const auto words = split_words(line);
        // A nameserver line whose address does not parse is not counted. A file with only such
        // lines is therefore refused by read_resolver_file.
        if (words.size() >= 2 && words[0] == "nameserver" && is_ip_address(words[1])) {
            ++options.name_servers;
        } else if (!words.empty() && words[0] == "options") {
            for (std::size_t i = 1; i < words.size(); ++i) {
                apply_option(words[i], options);
            }
        }
        // At the last line end equals text.size(), so pos becomes size + 1 and the loop stops.
        pos = end + 1;
    }
    return options;
}

Result<ResolverFileOptions> read_resolver_file(const std::filesystem::path& path) {
    std::error_code ec;
    // A missing file or one whose size cannot be taken reports through ec rather than throwing.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        return Error("cannot read resolver file", ec);
    }
    if (size > max_file_size) {
        return Error("resolver file too large");
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // Inserting an empty streambuf sets failbit because nothing was copied. A zero-size file
    // therefore falls through to parsing empty text, and the name server check below refuses it.
    if (!file || !(text << file.rdbuf())) {
        if (size != 0) {
            return Error("cannot read resolver file", last_os_error());
        }
    }
    auto options = parse_resolver_text(text.str());
    if (options.name_servers == 0) {
        return Error("resolver file names no name server");
    }
    return options;
}

Result<std::string> parse_name_server(std::string_view text) {
    // Only the first colon splits host from port. An IPv6 address cannot pass, since only IPv4 is
    // parsed.
    const std::size_t colon = text.find(':');
    const std::string host(text.substr(0, colon));
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address_v4(host, ec);
    if (ec) {
        return Error("invalid name server address");
    }
    int port = 53;
    if (colon != std::string_view::npos) {
        const auto parsed = parse_int(text.substr(colon + 1));
        if (!parsed || *parsed < 1 || *parsed > 65535) {
            return Error("invalid name server port");
        }
        port = *parsed;
    }
    return address.to_string() + ":" + std::to_string(port);
}

}  // namespace varnelo::net
