#include "supervisor/data_directory.hpp"

#include "base/data_directory.hpp"

namespace varnelo {

Result<std::filesystem::path> prepare_data_directory(const EnvLookup& env) {
    auto data_dir = create_data_directory(env);
    if (!data_dir) {
        return data_dir;
    }
    // Best effort: callers build their paths from the returned directory.
    std::error_code ignored;
    std::filesystem::current_path(*data_dir, ignored);
    return data_dir;
}

}  // namespace varnelo
