/*
 * Pins down three name helpers: finding a config id inside a name, validating a config id, and
 * deriving a program name from a path. Each test walks a table of inputs and expected results. On
 * failure it prints the input with the assertion.
 */
#include <gtest/gtest.h>

#include "supervisor/config_id.hpp"
#include "supervisor/program_name.hpp"

namespace varnelo {
namespace {

TEST(FindConfigIdInName, FirstRunOfSixteenWins) {
    // A run of sixteen lowercase letters or digits wins, and the first such run is taken.
    // 'abcdefghijklmnopq' yields its first sixteen letters. In the fourth case the dash cuts the
    // first run at fifteen, so the second run supplies the id. Uppercase runs never match.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"varnelo-launcher-0123456789abcdef", "0123456789abcdef"},
        {"abcdefghijklmnopq", "abcdefghijklmnop"},
        {"0123456789abcdef.service", "0123456789abcdef"},
        {"x-0123456789abcde-0123456789abcdef9", "0123456789abcdef"},
        {"0123456789abcde", std::nullopt},
        {"0123456789ABCDEF", std::nullopt},
        {"varnelo-launcher", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(find_config_id_in_name(name), expected) << name;
    }
}

// Length is checked before characters. Any wrong length gives the bare message. Only a
// sixteen-character value reaches the character check and its longer message.
TEST(ValidateConfigId, LengthFirstThenCharacters) {
    EXPECT_EQ(*validate_config_id("0123456789abcdef"), "0123456789abcdef");
    EXPECT_EQ(validate_config_id("abc").error().message(), "invalid config-id");
    EXPECT_EQ(validate_config_id("0123456789abcdef0").error().message(), "invalid config-id");
    EXPECT_EQ(validate_config_id("0123456789ABCDEF").error().message(),
              "invalid config-id: only lowercase letters and digits are allowed");
    EXPECT_EQ(validate_config_id("0123456789abcde-").error().message(),
              "invalid config-id: only lowercase letters and digits are allowed");
}

TEST(ProgramName, SanitisedFileStem) {
    // Only the last extension is dropped, and a name that starts with a dot is kept whole.
    // Trailing dots and spaces are trimmed, so 'edge. .x' becomes 'edge'. Characters such as ':',
    // '*', '?' and tab become '_'. The stray leading byte is replaced by the sequence shown. An
    // empty result falls back to the default name.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/opt/x/varnelo-launcher-0123456789abcdef", "varnelo-launcher-0123456789abcdef"},
        {"/opt/x/edge.bin", "edge"},
        {"/opt/x/edge.tar.gz", "edge.tar"},
        {"/opt/x/.hidden", ".hidden"},
        {"/opt/x/edge. .x", "edge"},
        {"/opt/x/   ", "varnelo-launcher"},
        {"/opt/x/a:b*c?d", "a_b_c_d"},
        {"/opt/x/tab\there", "tab_here"},
        {"/opt/x/\xff"
         "bad",
         "\xEF\xBF\xBD"
         "bad"},
        {"/", "varnelo-launcher"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(program_name_of(path), expected) << path;
    }
}

}  // namespace
}  // namespace varnelo
