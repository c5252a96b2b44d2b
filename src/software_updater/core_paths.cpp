#include "software_updater/core_paths.hpp"

#include <string>

#include "base/text.hpp"

namespace varnelo {

CorePaths core_paths(const std::filesystem::path& data_dir, std::string_view program_name) {
    const std::string core_name = std::string(program_name) + "-core";
    return CorePaths{data_dir / core_name, data_dir / (core_name + ".stage")};
}

std::filesystem::path partial_path(const std::filesystem::path& stage_path) {
    // A path such as "/" or "dir/.." names no file; the partial file still
    // needs a name of its own and must not land on the directory itself.
    const std::filesystem::path name = stage_path.filename();
    if (name.empty() || name == "." || name == "..") {
        return stage_path / "varnelo-core.stage.part";
    }
    return stage_path.parent_path() / (utf8_lossy(name.native()) + ".part");
}

}  // namespace varnelo
