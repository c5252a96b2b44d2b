/*
 * Starts a detached child running the current executable with argv of its own path and
 * "--uninstall-service" and the current environment. A fork failure, or a nonzero error read from
 * the child's exec report, becomes an uninstall-process error carrying that OS error code.
 */
#include <string>

#include "base/catalogue.hpp"
#include "base/program_path.hpp"
#include "supervisor/child_spawn.hpp"
#include "supervisor/core_process.hpp"

namespace varnelo {

Result<void> spawn_uninstall_process() {
    auto executable = program_path();
    if (!executable) {
        return std::move(executable).error();
    }
    ChildPlan plan;
    plan.program = executable->string();
    plan.arguments = {executable->string(), "--uninstall-service"};
    plan.environment = current_environment();
    // Nobody waits for it, and it is meant to outlive us.
    plan.detach = true;

    auto forked = fork_child(plan);
    if (!forked) {
        return Error(std::string(text(Msg::uninstall_process_failed)), forked.error().os_error());
    }
    if (int error = read_exec_report(forked->exec_report.get()); error != 0) {
        return Error(std::string(text(Msg::uninstall_process_failed)),
                     std::error_code(error, std::generic_category()));
    }
    return {};
}

}  // namespace varnelo
