/*
 * Wraps a response body so that read_chunk yields gzip-decoded bytes instead of the encoded ones.
 * Each call pulls a new encoded chunk from the wrapped body only when the previous one has been
 * used up, and feeds it to zlib's inflate. It returns up to 64 KiB of output from an internal
 * buffer, which the next call overwrites. Concatenated gzip members are decoded one after another,
 * and make_gzip_body calls init before the body is handed out.
 */
#include "net/gzip_body.hpp"

#include <zlib.h>

namespace varnelo::net {
namespace {

constexpr std::size_t output_size = 64 * 1024;
// inflateInit2's window bits: the largest window, gzip framing only.
constexpr int gzip_window_bits = 16 + MAX_WBITS;

class GzipBody final : public HttpResponse::Body {
  public:
    explicit GzipBody(std::unique_ptr<HttpResponse::Body> encoded)
        : encoded_(std::move(encoded)), output_(new char[output_size]) {}

    GzipBody(const GzipBody&) = delete;
    GzipBody& operator=(const GzipBody&) = delete;

    ~GzipBody() override {
        if (initialized_) {
            inflateEnd(&stream_);
        }
    }

    // On failure initialized_ stays false, so the destructor skips inflateEnd.
    Result<void> init() {
        if (inflateInit2(&stream_, gzip_window_bits) != Z_OK) {
            return Error("gzip decoder setup failed");
        }
        initialized_ = true;
        return {};
    }

    boost::asio::awaitable<Result<std::string_view>> read_chunk() override {
        for (;;) {
            // pending_ views the chunk last returned by encoded_ and is refilled only once inflate
            // has consumed all of it.
            if (pending_.empty()) {
                if (finished_) {
                    co_return std::string_view{};
                }
                auto encoded = co_await encoded_->read_chunk();
                if (!encoded) {
                    co_return std::move(encoded).error();
                }
                if (encoded->empty()) {
                    finished_ = true;
                    // No bytes at all is a body that was never there (HEAD,
                    // 204, 304); a member cut short is a broken body.
                    if (member_open_) {
                        co_return Error("invalid gzip body", Error("truncated"));
                    }
                    co_return std::string_view{};
                }
                pending_ = *encoded;
            }
            // A new member starts after each Z_STREAM_END, and inflateReset clears the decoder
            // state for it.
            if (!member_open_) {
                inflateReset(&stream_);
                member_open_ = true;
            }
            stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pending_.data()));
            stream_.avail_in = static_cast<uInt>(pending_.size());
            stream_.next_out = reinterpret_cast<Bytef*>(output_.get());
            stream_.avail_out = static_cast<uInt>(output_size);
            const int status = inflate(&stream_, Z_NO_FLUSH);
            // This drops exactly the bytes inflate consumed; for example, with 100 bytes in and 30
            // left in avail_in, 70 bytes are removed.
            pending_.remove_prefix(pending_.size() - stream_.avail_in);
            if (status == Z_STREAM_END) {
                member_open_ = false;
            } else if (status != Z_OK && status != Z_BUF_ERROR) {
                co_return Error("invalid gzip body",
                                Error(stream_.msg != nullptr ? stream_.msg : "corrupt data"));
            }
            const std::size_t produced = output_size - stream_.avail_out;
            // A pass that produced no output, such as one that consumed only a header, loops
            // instead of returning an empty view, since an empty view means the end of the body.
            if (produced > 0) {
                co_return std::string_view(output_.get(), produced);
            }
        }
    }

  private:
    std::unique_ptr<HttpResponse::Body> encoded_;
    std::unique_ptr<char[]> output_;
    z_stream stream_{};
    bool initialized_ = false;
    bool member_open_ = false;
    bool finished_ = false;
    std::string_view pending_;
};

}  // namespace

Result<std::unique_ptr<HttpResponse::Body>> make_gzip_body(
    std::unique_ptr<HttpResponse::Body> encoded) {
    auto body = std::make_unique<GzipBody>(std::move(encoded));
    if (auto init = body->init(); !init) {
        return std::move(init).error();
    }
    return std::unique_ptr<HttpResponse::Body>(std::move(body));
}

}  // namespace varnelo::net
