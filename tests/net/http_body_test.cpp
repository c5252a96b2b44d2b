/*
 * Tests how the HTTP client reads response bodies. It covers gzip decoding, broken gzip, body size
 * limits, streaming in chunks, HEAD responses, dropped connections and the overall time limit.
 * Each case starts a server from the HttpTest fixture whose handler returns a Reply, sends one
 * request, and checks the body or the error message. Table-driven tests start a fresh server for
 * every case.
 */
#include "net/http_fixture.hpp"

namespace varnelo::net::test {
namespace {

// Text that compresses well yet is not one repeated byte.
std::string sample(std::size_t size) {
    std::string text;
    text.reserve(size);
    // Lines carry a growing counter until the text reaches at least size, and resize then cuts it
    // to exactly size. For 100, lines are added until there are 100 or more bytes, and the excess
    // is dropped.
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += "line " + std::to_string(i) + " of the body\n";
    }
    text.resize(size);
    return text;
}

TEST_F(HttpTest, GzipBodiesAreDecoded) {
    struct Case {
        const char* name;
        std::size_t size;
        bool chunked;
    };
    const Case cases[] = {
        {"small", 100, false}, {"chunked", 5000, true}, {"large", 3 << 20, false}};
    for (const auto& c : cases) {
        const std::string text = sample(c.size);
        auto server = trusted_server([&](const ReceivedRequest&) {
            Reply reply;
            reply.body = text;
            reply.gzip = true;
            reply.chunked = c.chunked;
            return reply;
        });
        auto response = send(*client(), url_of(*server, "/"));
        ASSERT_TRUE(response) << response.error().chain();
        // With gzip the test expects no announced length, whether the reply is chunked or not.
        EXPECT_FALSE(response->head().announced_length()) << c.name;
        auto body = body_of(*response);
        ASSERT_TRUE(body) << c.name << ": " << body.error().chain();
        EXPECT_EQ(*body, text) << c.name;
    }
}

TEST_F(HttpTest, BrokenGzipIsAnError) {
    const std::string encoded = gzip_encode(sample(5000));
    struct Case {
        const char* name;
        std::string body;
    };
    // The bodies are plain text, a valid stream missing its last 10 bytes, and a complete stream
    // followed by extra bytes.
    const Case cases[] = {{"not gzip", "plain text"},
                          {"truncated", encoded.substr(0, encoded.size() - 10)},
                          {"trailing garbage", encoded + "garbage"}};
    for (const auto& c : cases) {
        auto server = trusted_server([&](const ReceivedRequest&) {
            Reply reply;
            reply.body = c.body;
            // reply.gzip is not set here, so the header alone labels these bytes as gzip.
            reply.headers = {{"content-encoding", "gzip"}};
            return reply;
        });
        auto response = send(*client(), url_of(*server, "/"));
        ASSERT_TRUE(response) << response.error().chain();
        auto body = body_of(*response);
        ASSERT_FALSE(body) << c.name;
        EXPECT_EQ(body.error().message(), "invalid gzip body") << c.name;
    }
}

TEST_F(HttpTest, ReadBodyKeepsItsLimit) {
    struct Case {
        const char* name;
        std::size_t size;
        bool chunked;
        bool gzip;
        std::size_t limit;
        bool fits;
    };
    // Each transfer form is checked at the limit and one byte over. The gzip case sends 200000
    // decoded bytes against a 199999 limit, so it is rejected only if decoded bytes are counted.
    const Case cases[] = {
        {"announced, at limit", 1000, false, false, 1000, true},
        {"announced, one over", 1001, false, false, 1000, false},
        {"chunked, at limit", 1000, true, false, 1000, true},
        {"chunked, one over", 1001, true, false, 1000, false},
        {"gzip counts decoded bytes", 200000, false, true, 199999, false},
        {"empty", 0, false, false, 0, true},
    };
    for (const auto& c : cases) {
        const std::string text = sample(c.size);
        auto server = trusted_server([&](const ReceivedRequest&) {
            Reply reply;
            reply.body = text;
            reply.chunked = c.chunked;
            reply.gzip = c.gzip;
            return reply;
        });
        auto response = send(*client(), url_of(*server, "/"));
        ASSERT_TRUE(response) << response.error().chain();
        auto body = body_of(*response, c.limit);
        EXPECT_EQ(body.has_value(), c.fits) << c.name;
        if (body) {
            EXPECT_EQ(*body, text) << c.name;
        } else {
            // A rejection must be the size-limit error, not some other failure.
            EXPECT_TRUE(is_body_limit_exceeded(body.error())) << body.error().chain();
        }
    }
}

TEST_F(HttpTest, StreamedBodyArrivesInBoundedChunks) {
    for (const bool gzip : {false, true}) {
        // 5 << 20 is 5 MiB, so the body spans many chunks with and without gzip.
        const std::string text = sample(5 << 20);
        auto server = trusted_server([&](const ReceivedRequest&) {
            Reply reply;
            reply.body = text;
            reply.gzip = gzip;
            return reply;
        });
        // A download's limit: the sanitizer build is slow with megabytes.
        HttpClientOptions options;
        options.total_timeout = std::chrono::seconds(120);
        auto response = send(*client(options), url_of(*server, "/"));
        ASSERT_TRUE(response) << response.error().chain();
        std::string received;
        std::size_t largest = 0;
        for (;;) {
            auto chunk = run_task(io_, response->read_chunk());
            ASSERT_TRUE(chunk) << chunk.error().chain();
            // An empty chunk marks the end of the body.
            if (chunk->empty()) {
                break;
            }
            largest = std::max(largest, chunk->size());
            received.append(*chunk);
        }
        EXPECT_LE(largest, 64u * 1024) << "gzip " << gzip;
        // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing two 5 MiB strings.
        EXPECT_TRUE(received == text) << "gzip " << gzip;
        // Reading again after the end must still return an empty chunk, not an error.
        auto after_end = run_task(io_, response->read_chunk());
        ASSERT_TRUE(after_end);
        EXPECT_TRUE(after_end->empty());
    }
}

TEST_F(HttpTest, HeadAnswersHaveNoBody) {
    auto server = trusted_server([](const ReceivedRequest&) {
        Reply reply;
        reply.body = sample(1234);
        reply.gzip = true;
        return reply;
    });
    // The server sets a 1234-byte gzip body, yet the HEAD answer must read as empty while still
    // carrying content-length.
    auto response = send(*client(), url_of(*server, "/core"), {}, HttpMethod::Head);
    ASSERT_TRUE(response) << response.error().chain();
    EXPECT_TRUE(response->head().header("content-length"));
    EXPECT_EQ(body_of(*response).value(), "");
    EXPECT_EQ(server->requests().at(0).method, "HEAD");
}

TEST_F(HttpTest, ConnectionDroppedMidBodyIsAnError) {
    auto server = trusted_server([](const ReceivedRequest&) {
        Reply reply;
        reply.body = sample(100000);
        // The connection closes after 5000 of the 100000 bytes, and the body read must fail with
        // "connection lost".
        reply.drop_after = 5000;
        return reply;
    });
    auto response = send(*client(), url_of(*server, "/"));
    ASSERT_TRUE(response) << response.error().chain();
    auto body = body_of(*response);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message(), "connection lost");
}

// The limit is short here; each case still allows several seconds of slack
// on a loaded machine.
TEST_F(HttpTest, TimeLimitCoversEveryStep) {
    dns_.set("slow.varnelo.test", DnsAnswer::silence());
    const auto limit = std::chrono::milliseconds(1500);
    struct Case {
        const char* name;
        Reply reply;
        const char* host;
        bool head_arrives;
    };
    Reply stalled_body;
    stalled_body.body = sample(1000);
    stalled_body.stall_after = 10;
    Reply silent;
    silent.silent = true;
    // Each case stalls a different step: the body after 10 bytes, the server before any head, and
    // name resolution for a host the DNS responder never answers.
    const Case cases[] = {
        {"stalled body", stalled_body, "api.varnelo.test", true},
        {"silent server", silent, "api.varnelo.test", false},
        {"silent name server", {}, "slow.varnelo.test", false},
    };
    for (const auto& c : cases) {
        auto server = trusted_server([&](const ReceivedRequest&) { return c.reply; });
        HttpClientOptions options;
        options.total_timeout = limit;
        auto http = client(options);
        const auto start = std::chrono::steady_clock::now();
        auto response = send(*http, url_of(*server, "/", c.host));
        // Only a placeholder, since both branches below overwrite it.
        Result<std::string> outcome = Error("no response");
        if (response) {
            EXPECT_TRUE(c.head_arrives) << c.name;
            outcome = body_of(*response);
        } else {
            EXPECT_FALSE(c.head_arrives) << c.name;
            outcome = std::move(response).error();
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error().message(), "request timed out") << c.name;
        // The elapsed time must reach the limit to within 50 ms and stay under the limit plus 5 s.
        EXPECT_GE(elapsed, limit - std::chrono::milliseconds(50)) << c.name;
        EXPECT_LT(elapsed, limit + std::chrono::seconds(5)) << c.name;
    }
}

}  // namespace
}  // namespace varnelo::net::test
