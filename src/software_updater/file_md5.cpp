/*
 * Computes a file's MD5 as lower-case hex with OpenSSL's EVP interface, reading in 1 MiB pieces so
 * memory use stays fixed. file_md5_blocking does the work on the calling thread; file_md5 hands it
 * to run_blocking so a coroutine can await it without stalling its executor.
 */
#include "software_updater/file_md5.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "runtime/blocking.hpp"

namespace varnelo {

namespace {

constexpr std::size_t piece_size = 1024 * 1024;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string to_hex(const unsigned char* bytes, unsigned length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // High nibble first: the byte 0x3c becomes "3c".
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 0x0f]);
    }
    return hex;
}

}  // namespace

Result<std::string> file_md5_blocking(const std::filesystem::path& path) {
    const std::string shown = utf8_lossy(path.native());
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        const std::error_code cause = last_os_error();
        return Error(fmt::format("open failed: {}", shown), cause);
    }
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    // A failure to create or initialise the context is reported as out of memory.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
        return Error(fmt::format("read failed: {}", shown),
                     std::make_error_code(std::errc::not_enough_memory));
    }
    std::vector<unsigned char> piece(piece_size);
    for (;;) {
        const ssize_t count = ::read(file.get(), piece.data(), piece.size());
        if (count < 0) {
            // A read interrupted by a signal is retried, not reported.
            if (errno == EINTR) {
                continue;
            }
            const std::error_code cause = last_os_error();
            return Error(fmt::format("read failed: {}", shown), cause);
        }
        // Only end of file ends the loop; a short read just means more data follows.
        if (count == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(count));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return to_hex(digest, length);
}

boost::asio::awaitable<Result<std::string>> file_md5(std::filesystem::path path) {
    // The path is moved into the lambda, so the worker owns its copy while the coroutine is
    // suspended.
    auto work = [path = std::move(path)] {
        auto md5 = file_md5_blocking(path);
        // The pool's threads live until exit, past OpenSSL's own clean-up,
        // which then can no longer free their per-thread state.
        OPENSSL_thread_stop();
        return md5;
    };
    auto md5 = co_await run_blocking(std::move(work));
    co_return md5;
}

}  // namespace varnelo
