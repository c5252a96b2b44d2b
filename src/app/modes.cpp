#include "app/modes.hpp"

namespace varnelo {

Result<void> run_install_mode(const std::string&) {
    return Error("service installation is not available in this build");
}

Result<void> run_uninstall_mode(const std::string&) {
    return Error("service removal is not available in this build");
}

boost::asio::awaitable<Result<void>> run_supervisor_mode(std::string, bool) {
    co_return Error("the supervisor is not available in this build");
}

}  // namespace varnelo
