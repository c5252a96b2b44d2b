// The launcher's MD5 of a file, run as the launcher runs it: a task on a
// runtime that hands the reading to the blocking pool.
// Usage: bench_file_md5 <file>
// Prints the digest and the seconds it took.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <optional>

#include "software_updater/file_md5.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: bench_file_md5 <file>\n", stderr);
        return 2;
    }
    boost::asio::io_context runtime;
    std::optional<varnelo::Result<std::string>> md5;
    const auto begin = std::chrono::steady_clock::now();
    boost::asio::co_spawn(
        runtime,
        [&]() -> boost::asio::awaitable<void> { md5.emplace(co_await varnelo::file_md5(argv[1])); },
        [](std::exception_ptr) {});
    runtime.run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    if (!md5 || !*md5) {
        std::fprintf(stderr, "md5 failed: %s\n", md5 ? md5->error().chain().c_str() : "no result");
        return 1;
    }
    std::printf("%s %.4f\n", md5->value().c_str(), took.count());
    return 0;
}
