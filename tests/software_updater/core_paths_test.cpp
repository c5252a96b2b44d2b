/*
 * Checks how core_paths derives the core and stage file names from a data directory and program
 * name, and how partial_path appends ".part" to the last component of a stage path.
 */
#include "software_updater/core_paths.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnelo {
namespace {

TEST(CorePaths, NamesDeriveFromTheProgramName) {
    const CorePaths paths = core_paths("/root/.varnelo", "varnelo-launcher");
    EXPECT_EQ(paths.core_file, "/root/.varnelo/varnelo-launcher-core");
    EXPECT_EQ(paths.stage_file, "/root/.varnelo/varnelo-launcher-core.stage");
    EXPECT_EQ(partial_path(paths.stage_file), "/root/.varnelo/varnelo-launcher-core.stage.part");
}

struct PartialCase {
    std::string stage;
    std::string partial;
};

class PartialPath : public ::testing::TestWithParam<PartialCase> {};

TEST_P(PartialPath, AppendsPartToTheLastComponent) {
    EXPECT_EQ(partial_path(GetParam().stage).native(), GetParam().partial);
}

// When the path has no usable last component, as with "/", "/data/" or "/data/..", a default stage
// name is appended under it before ".part". native() is compared so the exact bytes must match.
INSTANTIATE_TEST_SUITE_P(
    Paths, PartialPath,
    ::testing::Values(PartialCase{"/data/x-core.stage", "/data/x-core.stage.part"},
                      PartialCase{"x-core.stage", "x-core.stage.part"},
                      PartialCase{"/", "/varnelo-core.stage.part"},
                      PartialCase{"/data/", "/data/varnelo-core.stage.part"},
                      PartialCase{"/data/..", "/data/../varnelo-core.stage.part"},
                      // An invalid byte becomes U+FFFD in the partial file's name.
                      PartialCase{"/data/x\xff.stage", "/data/x\xef\xbf\xbd.stage.part"}));

}  // namespace
}  // namespace varnelo
