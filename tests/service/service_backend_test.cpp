/*
 * Tests two pieces of service handling that sit above a single backend.
 * SystemdBackend::replace_install is checked against a scripted systemctl stub for each state the
 * status call can report. detect_backend is checked against which stub tools exist on the search
 * path. Each case uses its own temporary directory, so call logs and answer counters do not leak
 * between cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/detect_backend.hpp"
#include "service/stub_tools.hpp"
#include "service/systemd_backend.hpp"
#include "support/temp_dir.hpp"

namespace varnelo {
namespace {

using varnelo::testing::StubAnswer;
using varnelo::testing::StubTools;
using Calls = std::vector<std::string>;

TEST(ReplaceInstall, StopsRemovesAndInstallsByState) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, StubAnswer>> script;
        bool succeeds;
        Calls calls;  // "<unit>" stands for the unit file path
    };
    const std::string status = "systemctl status varnelo-0123456789abcdef";
    const std::string stop = "systemctl stop varnelo-0123456789abcdef";
    const std::string disable = "systemctl disable <unit>";
    const std::string enable = "systemctl enable <unit>";
    // Status exit 0 means running and adds a stop; 3 means stopped, so only the old unit is
    // disabled; 4 means not installed, so the unit is only enabled. Each failing step ends the
    // sequence, and when enable fails the old unit has already been disabled.
    const Case cases[] = {
        {"running", {{"status", {0}}}, true, {status, stop, disable, enable}},
        {"stopped", {{"status", {3}}}, true, {status, disable, enable}},
        {"not installed", {{"status", {4}}}, true, {status, enable}},
        {"status fails", {{"status", {1}}}, false, {status}},
        {"stop fails", {{"status", {0}}, {"stop", {1}}}, false, {status, stop}},
        {"removal fails", {{"status", {3}}, {"disable", {1}}}, false, {status, disable}},
        {"install fails", {{"status", {3}}, {"enable", {1}}}, false, {status, disable, enable}},
    };
    for (const auto& c : cases) {
        varnelo::testing::TempDir dir;
        StubTools stubs(dir.path() / "stubs");
        stubs.add("systemctl");
        for (const auto& [verb, answer] : c.script) {
            stubs.script("systemctl", verb, {answer});
        }
        auto unit_dir = dir.path() / "units";
        auto unit_file = unit_dir / "varnelo-0123456789abcdef.service";
        std::filesystem::create_directories(unit_dir);
        // An old unit file exists in every case, so each replace_install call is replacing a
        // previous install.
        varnelo::testing::write_text(unit_file, "old\n");
        SystemdBackend backend(CommandRunner(stubs.search_path()), unit_dir);

        ServiceDefinition definition;
        definition.id = ServiceId::parse("varnelo-0123456789abcdef");
        definition.program = "/bin/true";
        definition.contents = "new\n";
        definition.autostart = true;
        EXPECT_EQ(backend.replace_install(definition).has_value(), c.succeeds) << c.name;

        Calls expected;
        for (std::string call : c.calls) {
            if (auto at = call.find("<unit>"); at != std::string::npos) {
                // Six is the length of the "<unit>" marker, which is replaced by the real unit
                // path.
                call.replace(at, 6, unit_file.string());
            }
            expected.push_back(call);
        }
        EXPECT_EQ(stubs.calls(), expected) << c.name;
    }
}

TEST(DetectBackend, PrefersSystemdThenOpenRc) {
    struct Case {
        std::vector<std::string> tools;
        std::optional<BackendKind> kind;
    };
    // systemctl alone selects systemd, and it wins over the OpenRC tools. OpenRC needs both
    // rc-service and rc-update, so rc-update alone, like no tools at all, gives the unsupported
    // error.
    const Case cases[] = {
        {{"systemctl", "rc-service", "rc-update"}, BackendKind::Systemd},
        {{"systemctl"}, BackendKind::Systemd},
        {{"rc-service", "rc-update"}, BackendKind::OpenRc},
        {{"rc-update"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        varnelo::testing::TempDir dir;
        StubTools stubs(dir.path());
        for (const auto& tool : c.tools) {
            stubs.add(tool);
        }
        // Both directories point into the temporary directory and are never created, yet detection
        // succeeds, since it only looks for tools.
        auto backend = detect_backend(ServicePlatform{
            .search_path = stubs.search_path(),
            .systemd_unit_directory = dir.path() / "systemd",
            .openrc_script_directory = dir.path() / "init.d",
        });
        if (c.kind) {
            ASSERT_TRUE(backend) << backend.error().message();
            EXPECT_EQ((*backend)->kind(), *c.kind);
            EXPECT_EQ((*backend)->level(), ServiceLevel::System);
        } else {
            ASSERT_FALSE(backend);
            EXPECT_EQ(backend.error().message(), "Only systemd and openrc are supported on Linux");
        }
        // Detection only looks; it runs nothing.
        EXPECT_TRUE(stubs.calls().empty());
    }
}

}  // namespace
}  // namespace varnelo
