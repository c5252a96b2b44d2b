/*
 * Checks config_client, which builds one HTTP client for the whole process on the first call and
 * hands out that same client on every later call. Building it from bad trust roots ends the
 * process.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <thread>

#include "config_updater/config_client.hpp"
#include "support/temp_dir.hpp"
#include "support/vendor_sim.hpp"

namespace varnelo {
namespace {

// Default network settings except for the PEM trust roots.
net::NetworkSettings network_with_roots(std::string pem) {
    net::NetworkSettings network;
    network.trusted_roots_pem = std::move(pem);
    return network;
}

// Eight threads race to make the first call. All of them must get the same shared pointer, so
// exactly one client is built.
TEST(ConfigClient, ConcurrentFirstCallersShareOneClient) {
    boost::asio::io_context io;
    const auto network = network_with_roots(testing::read_whole_file(testing::vendor_sim_ca()));
    std::vector<std::shared_ptr<net::HttpClient>> clients(8);
    std::vector<std::thread> threads;
    for (auto& client : clients) {
        // Each thread writes only its own slot of clients, so the vector needs no lock.
        threads.emplace_back([&] { client = config_client(io.get_executor(), network); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(clients[0]);
    for (const auto& client : clients) {
        EXPECT_EQ(client, clients[0]);
    }
    // Later settings do not replace it.
    EXPECT_EQ(config_client(io.get_executor(), network_with_roots("other")), clients[0]);
}

TEST(ConfigClientDeathTest, AClientThatCannotBeBuiltEndsTheProcess) {
    // The "threadsafe" style re-runs the test binary for the child, so the child starts without
    // the client the test above already built in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must exit with code 1 and print a line that matches "failed to build the HTTP
    // client".
    EXPECT_EXIT(
        {
            boost::asio::io_context io;
            config_client(io.get_executor(), network_with_roots("not a certificate"));
        },
        ::testing::ExitedWithCode(1), "failed to build the HTTP client");
}

}  // namespace
}  // namespace varnelo
