#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "base/language.hpp"
#include "base/result.hpp"
#include "config_updater/fetch.hpp"
#include "config_updater/updater.hpp"
#include "software_updater/software_updater_settings.hpp"

namespace varnelo {

// Where the supervisor's services are; the start-up code fills it from the
// build-time settings.
struct SupervisorSettings {
    ConfigServiceSettings config_service;
    SoftwareUpdaterSettings software;
    EnvLookup env = process_env;
    // How often the configuration updater asks again; only a benchmark
    // changes it.
    std::chrono::steady_clock::duration config_poll_interval = CONFIG_POLL_INTERVAL;
};

// The launcher's normal mode: takes the instance lock, loads the signed
// configuration, keeps the core running with it and restarts it when the
// configuration changes, a newer core is staged or it exits. Returns success
// only after Ctrl-C.
boost::asio::awaitable<Result<void>> run_supervisor(std::string config_id, bool run_as_service,
                                                    SupervisorSettings settings);

}  // namespace varnelo
