#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varnelo::net {

// What the resolver needs to know from a resolver file before it hands the
// file to c-ares: whether it names any server at all (c-ares would quietly
// fall back to 127.0.0.1 otherwise) and the options we apply ourselves.
struct ResolverFileOptions {
    int name_servers = 0;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<int> attempts;
    bool edns0 = false;
};

// Reads a resolv.conf-style file; an error when it cannot be read or names no
// usable name server.
Result<ResolverFileOptions> read_resolver_file(const std::filesystem::path& path);

// Parses resolv.conf text (the part of read_resolver_file that needs no file).
ResolverFileOptions parse_resolver_text(std::string_view text);

// "a.b.c.d" or "a.b.c.d:port" in the form c-ares takes ("a.b.c.d:port").
Result<std::string> parse_name_server(std::string_view text);

}  // namespace varnelo::net
