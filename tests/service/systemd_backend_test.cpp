/*
 * Drives SystemdBackend against stub systemctl scripts in a temporary directory and checks three
 * things: the unit files it writes, the commands it runs and their order, and how it maps exit
 * statuses to states or errors. The fixture holds one stub set, a system-level backend whose
 * environment lookup finds nothing, and a helper that builds a definition. Tests script stub
 * answers before the call they affect, then read back the call log. System units go under the
 * temporary etc/systemd/system. User units go under directories derived from the looked-up
 * XDG_CONFIG_HOME and HOME.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "service/stub_tools.hpp"
#include "service/systemd_backend.hpp"
#include "service/unit_verify.hpp"
#include "support/temp_dir.hpp"

namespace varnelo {
namespace {

using varnelo::testing::file_mode;
using varnelo::testing::file_text;
using varnelo::testing::StubAnswer;
using varnelo::testing::StubTools;
using Calls = std::vector<std::string>;

// The fixed id whose name appears in every expected unit file name and systemctl command below.
const ServiceId service_id = ServiceId::parse("varnelo-0123456789abcdef");

class SystemdBackendTest : public ::testing::Test {
  protected:
    // Every fixture-based test needs systemctl on the stub search path; the status cases build
    // their own stubs instead.
    SystemdBackendTest() { stubs.add("systemctl"); }
    // Fixes the umask so the 0644 mode expected of written units does not depend on the mask the
    // test runner inherits.
    void SetUp() override { ::umask(022); }

    // A backend sharing the fixture's stubs and unit directory but with its own environment
    // lookup, used for the user-level cases.
    SystemdBackend backend_with(EnvLookup env) {
        return SystemdBackend(CommandRunner(stubs.search_path()), unit_dir, std::move(env));
    }

    // Autostart is on. Passing nullopt for contents makes the backend generate the unit text
    // itself, which GeneratedUnitWithoutContentsPassesVerification relies on.
    ServiceDefinition definition(std::optional<std::string> contents) const {
        ServiceDefinition d;
        d.id = service_id;
        d.program = "/bin/true";
        d.args = {"--run-as-service"};
        d.contents = std::move(contents);
        d.autostart = true;
        return d;
    }

    // Declared first: members are built in declaration order, and the stubs and paths below all
    // derive from this directory.
    varnelo::testing::TempDir dir;
    StubTools stubs{dir.path() / "stubs"};
    std::filesystem::path unit_dir = dir.path() / "etc/systemd/system";
    std::filesystem::path unit_file = unit_dir / "varnelo-0123456789abcdef.service";
    // The lookup answers nothing for every variable; this backend is never switched to user level.
    SystemdBackend backend{CommandRunner(stubs.search_path()), unit_dir,
                           [](const char*) { return std::optional<std::string>(); }};
};

// Enable is given the unit's full path, not its name, and runs only after the file is on disk.
TEST_F(SystemdBackendTest, InstallWritesTheUnitThenEnablesItByPath) {
    ASSERT_TRUE(backend.install(definition("[Unit]\nDescription=x\n")));
    EXPECT_EQ(file_text(unit_file), "[Unit]\nDescription=x\n");
    EXPECT_EQ(file_mode(unit_file), 0644u);
    EXPECT_EQ(stubs.calls(), Calls{"systemctl enable " + unit_file.string()});
}

TEST_F(SystemdBackendTest, InstallReplacesAnExistingUnitAndSkipsEnableWithoutAutostart) {
    std::filesystem::create_directories(unit_dir);
    // The old text is longer than the new one, so a leftover tail would show if the file were not
    // truncated on rewrite.
    varnelo::testing::write_text(unit_file, "an older and much longer unit text\n");
    ServiceDefinition d = definition("new\n");
    d.autostart = false;
    ASSERT_TRUE(backend.install(d));
    EXPECT_EQ(file_text(unit_file), "new\n");
    // Without autostart no systemctl call is made at all.
    EXPECT_TRUE(stubs.calls().empty());
}

TEST_F(SystemdBackendTest, AFailedEnableLeavesTheUnitWritten) {
    // The stderr of the failed enable appears verbatim after the exit code in the error message.
    stubs.script("systemctl", "enable", {{1, "", "Failed to enable unit: denied\n"}});
    auto installed = backend.install(definition("unit\n"));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(),
              "Command failed with exit code 1: Failed to enable unit: denied\n");
    EXPECT_EQ(file_text(unit_file), "unit\n");
}

TEST_F(SystemdBackendTest, AnUnwritableUnitDirectoryFailsBeforeEnable) {
    std::filesystem::create_directories(unit_dir.parent_path());
    // A regular file sits where the unit directory belongs, so creating the directory fails and
    // enable is never reached.
    varnelo::testing::write_text(unit_dir, "a file where the directory belongs");
    EXPECT_FALSE(backend.install(definition("unit\n")));
    EXPECT_TRUE(stubs.calls().empty());
}

TEST_F(SystemdBackendTest, GeneratedUnitWithoutContentsPassesVerification) {
    ServiceDefinition d = definition(std::nullopt);
    // Arguments and environment values containing spaces must come out quoted, and systemd-analyze
    // must accept the result.
    d.args = {"--flag", "two words"};
    d.working_directory = "/var/lib/x y";
    d.environment = {{{"NAME", "a value"}}};
    ASSERT_TRUE(backend.install(d));
    std::string unit = file_text(unit_file);
    EXPECT_NE(unit.find("\nExecStart=/bin/true --flag \"two words\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nEnvironment=\"NAME=a value\"\n"), std::string::npos) << unit;
    expect_unit_verifies(unit_file);
}

TEST_F(SystemdBackendTest, StatusMapsExitStatuses) {
    struct Case {
        StubAnswer answer;
        std::optional<ServiceState::Kind> state;
        std::string error;
    };
    // Exit 0 means running, 3 means stopped and 4 means not installed. Any other status is an
    // error carrying stderr, and so is a kill by signal, which reports exit code -1. The invalid
    // stderr byte comes back as the replacement character. Stdout never appears: with exit 5 only
    // stdout has text, and the message ends right after the colon.
    const Case cases[] = {
        {{0, "active\n", ""}, ServiceState::Running, ""},
        {{3, "inactive\n", ""}, ServiceState::Stopped, ""},
        {{4, "", "Unit varnelo-0123456789abcdef.service could not be found.\n"},
         ServiceState::NotInstalled,
         ""},
        {{1, "out\n", "bad \xFF\n"},
         std::nullopt,
         "Command failed with exit code 1: bad \xEF\xBF\xBD\n"},
        {{5, "out\n", ""}, std::nullopt, "Command failed with exit code 5: "},
        {StubAnswer::killed("killed\n"), std::nullopt,
         "Command failed with exit code -1: killed\n"},
    };
    for (const auto& c : cases) {
        // Each case gets fresh stubs, so the call log holds only that case's single status call.
        varnelo::testing::TempDir case_dir;
        StubTools case_stubs(case_dir.path());
        case_stubs.add("systemctl");
        case_stubs.script("systemctl", "status", {c.answer});
        SystemdBackend case_backend(CommandRunner(case_stubs.search_path()), unit_dir);
        auto state = case_backend.status(service_id);
        EXPECT_EQ(case_stubs.calls(), Calls{"systemctl status varnelo-0123456789abcdef"});
        if (c.state) {
            ASSERT_TRUE(state) << state.error().message();
            EXPECT_EQ(*state, (ServiceState{*c.state, std::nullopt}));
        } else {
            ASSERT_FALSE(state);
            EXPECT_EQ(state.error().message(), c.error);
        }
    }
}

TEST_F(SystemdBackendTest, StartAndStopNameTheUnit) {
    ASSERT_TRUE(backend.start(service_id));
    // With neither stdout nor stderr, the message falls back to a fixed text instead of ending
    // after the colon.
    stubs.script("systemctl", "stop", {{5, "", ""}});
    auto stopped = backend.stop(service_id);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(),
              "Command failed with exit code 5: Failed to execute command with no output");
    EXPECT_EQ(stubs.calls(), (Calls{"systemctl start varnelo-0123456789abcdef",
                                    "systemctl stop varnelo-0123456789abcdef"}));
}

TEST_F(SystemdBackendTest, UninstallDisablesByPathThenDeletesTheUnit) {
    ASSERT_TRUE(backend.install(definition("unit\n")));
    // Disable also names the unit by its path and runs before the file is deleted.
    ASSERT_TRUE(backend.uninstall(service_id));
    EXPECT_FALSE(std::filesystem::exists(unit_file));
    EXPECT_EQ(stubs.calls(), (Calls{"systemctl enable " + unit_file.string(),
                                    "systemctl disable " + unit_file.string()}));
    // Nothing left to delete is an error.
    EXPECT_FALSE(backend.uninstall(service_id));
}

TEST_F(SystemdBackendTest, AFailedDisableKeepsTheUnitFile) {
    ASSERT_TRUE(backend.install(definition("unit\n")));
    // A failed disable must stop uninstall before the file is deleted.
    stubs.script("systemctl", "disable", {{1, "", "no\n"}});
    auto removed = backend.uninstall(service_id);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), "Command failed with exit code 1: no\n");
    EXPECT_TRUE(std::filesystem::exists(unit_file));
}

TEST_F(SystemdBackendTest, UserLevelUsesTheUserUnitDirectoryAndUserFlag) {
    struct Case {
        std::optional<std::string> xdg_config_home;
        std::optional<std::string> home;
        std::optional<std::string> unit_directory;
    };
    const std::string root = dir.path().string();
    // An absolute XDG_CONFIG_HOME is used as is. A relative one is passed over for HOME/.config,
    // as is an unset one. With neither variable set, the install fails.
    const Case cases[] = {
        {root + "/xdg", root + "/home", root + "/xdg/systemd/user"},
        {std::string("relative/xdg"), root + "/home", root + "/home/.config/systemd/user"},
        {std::nullopt, root + "/home", root + "/home/.config/systemd/user"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The lookup returns the HOME value when asked for "HOME" and the XDG value for any other
        // name.
        SystemdBackend user = backend_with([&c](const char* name) {
            return std::string_view(name) == "HOME" ? c.home : c.xdg_config_home;
        });
        ASSERT_TRUE(user.set_level(ServiceLevel::User));
        EXPECT_EQ(user.level(), ServiceLevel::User);
        auto installed = user.install(definition("unit\n"));
        if (!c.unit_directory) {
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error().message(), "Unable to locate home directory");
            continue;
        }
        ASSERT_TRUE(installed) << installed.error().chain();
        auto path = std::filesystem::path(*c.unit_directory) / "varnelo-0123456789abcdef.service";
        EXPECT_EQ(file_text(path), "unit\n");
        // The stub log is shared across cases, so only its last entry belongs to this case.
        EXPECT_EQ(stubs.calls().back(), "systemctl --user enable " + path.string());
    }
    // The fixture's own backend was never switched to user level, so it still runs without --user.
    ASSERT_TRUE(backend.start(service_id));
    EXPECT_EQ(stubs.calls().back(), "systemctl start varnelo-0123456789abcdef");
}

TEST_F(SystemdBackendTest, AvailableWhenSystemctlIsOnTheSearchPath) {
    EXPECT_TRUE(backend.available());
    EXPECT_EQ(backend.kind(), BackendKind::Systemd);
    // A search path naming a directory that does not exist finds no systemctl.
    SystemdBackend elsewhere(CommandRunner((dir.path() / "nothing").string()), unit_dir);
    EXPECT_FALSE(elsewhere.available());
}

}  // namespace
}  // namespace varnelo
