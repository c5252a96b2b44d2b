#pragma once

#include <gtest/gtest.h>

#include "config_updater/fetch.hpp"
#include "support/vendor_sim.hpp"

namespace varnelo::testing {

// A local vendor and the settings that point a fetch at it. URLs name
// 127.0.0.1 so that the client shared by the whole test process needs no
// name server of any one simulator.
class ConfigServiceTest : public ::testing::Test {
  protected:
    static constexpr std::string_view config_id = "abcdefghij012345";

    ConfigServiceTest();

    std::string config_path() const { return "/config/" + std::string(config_id); }
    // The requests the configuration service has received, oldest first.
    boost::json::array config_requests() const;
    // Waits (bounded) until the service has received at least `count` requests.
    bool wait_for_requests(std::size_t count) const;

    TempDir dir_;
    VendorSim sim_;
    ConfigServiceSettings settings_;
    const ClientIdentity identity_{"edge 01", "0123456789abcdef", "linux", "x86_64",
                                   "4.0.4-cef2db86"};
};

}  // namespace varnelo::testing
