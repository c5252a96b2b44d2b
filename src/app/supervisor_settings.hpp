#pragma once

#include "supervisor/run_supervisor.hpp"

namespace varnelo {

// The supervisor's services as this build fixes them.
SupervisorSettings supervisor_settings_from_build();

}  // namespace varnelo
