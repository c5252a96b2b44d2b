/*
 * Tests for OpenRcBackend that run it against shell stubs of rc-service and rc-update on a private
 * search path, then check the scripts it writes, the commands the stubs logged and the error texts
 * it returns. The fixture gives each test a temporary directory holding the stubs and an init.d
 * directory for scripts. Table-driven tests build a fresh stub directory per case, so call logs
 * and answer counters start empty, but they still write into the fixture's script directory.
 * Install, status, start, stop, uninstall and level handling are covered, including failed, killed
 * and missing tools.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "service/openrc_backend.hpp"
#include "service/stub_tools.hpp"
#include "support/temp_dir.hpp"

namespace varnelo {
namespace {

using varnelo::testing::file_mode;
using varnelo::testing::file_text;
using varnelo::testing::StubAnswer;
using varnelo::testing::StubTools;
using Calls = std::vector<std::string>;

const ServiceId service_id = ServiceId::parse("varnelo-0123456789abcdef");

class OpenRcBackendTest : public ::testing::Test {
  protected:
    // Both tools are added as stubs with no scripted answers, so by default every call logs itself
    // and exits 0.
    OpenRcBackendTest() {
        stubs.add("rc-service");
        stubs.add("rc-update");
    }
    // Fixes the umask so the 0755 mode expected after install does not depend on the umask the
    // test process inherited.
    void SetUp() override { ::umask(022); }

    // Builds a definition for the shared service id; passing no contents asks the backend to
    // generate the script instead of writing the given text.
    ServiceDefinition definition(std::optional<std::string> contents) const {
        ServiceDefinition d;
        d.id = service_id;
        d.program = "/usr/local/bin/varnelo-launcher";
        d.args = {"--run-as-service"};
        d.contents = std::move(contents);
        d.autostart = true;
        return d;
    }

    // Declaration order matters here: dir is initialized before stubs and the paths built from it,
    // and stubs before backend, which takes its search path.
    varnelo::testing::TempDir dir;
    StubTools stubs{dir.path() / "stubs"};
    std::filesystem::path script_dir = dir.path() / "etc/init.d";
    std::filesystem::path script_file = script_dir / "varnelo-0123456789abcdef";
    OpenRcBackend backend{CommandRunner(stubs.search_path()), script_dir};
};

TEST_F(OpenRcBackendTest, InstallWritesAnExecutableScriptThenAddsItToTheDefaultRunlevel) {
    ASSERT_TRUE(backend.install(definition("#!/sbin/openrc-run\n")));
    EXPECT_EQ(file_text(script_file), "#!/sbin/openrc-run\n");
    EXPECT_EQ(file_mode(script_file), 0755u);
    // Install makes exactly one tool call, adding the service to the default runlevel; it makes no
    // rc-service call.
    EXPECT_EQ(stubs.calls(), Calls{"rc-update add varnelo-0123456789abcdef default"});
}

TEST_F(OpenRcBackendTest, AFailedRunlevelAdditionReportsTheBestText) {
    struct Case {
        StubAnswer answer;
        std::string message;
    };
    // The message is stderr when that has non-blank text, else stdout, and falls back to a fixed
    // text naming the service when both are blank or the tool was killed by a signal.
    const Case cases[] = {
        {{1, "out text\n", "err text\n"}, "err text\n"},
        {{1, "out text\n", " \n"}, "out text\n"},
        {{2, " ", "\n"}, "Failed to add varnelo-0123456789abcdef"},
        {StubAnswer::killed(""), "Failed to add varnelo-0123456789abcdef"},
    };
    for (const auto& c : cases) {
        varnelo::testing::TempDir case_dir;
        StubTools case_stubs(case_dir.path());
        case_stubs.add("rc-update");
        case_stubs.script("rc-update", "add", {c.answer});
        // Each case's backend uses this case's stubs but the fixture's script directory, so every
        // case overwrites the same script file.
        OpenRcBackend case_backend(CommandRunner(case_stubs.search_path()), script_dir);
        auto installed = case_backend.install(definition("script\n"));
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().message(), c.message);
        // The script stays written but not added.
        EXPECT_EQ(file_text(script_file), "script\n");
    }
}

TEST_F(OpenRcBackendTest, AMissingRcUpdateFailsTheInstallWithTheOsError) {
    // Deleting the stub leaves no rc-update on the search path, so the failure comes from starting
    // the command, not from an exit status.
    std::filesystem::remove(dir.path() / "stubs/bin/rc-update");
    auto installed = backend.install(definition("script\n"));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().os_error(), std::error_code(ENOENT, std::generic_category()));
}

TEST_F(OpenRcBackendTest, GeneratedScriptWithoutContents) {
    ServiceDefinition d = definition(std::nullopt);
    d.working_directory = "/var/lib/varnelo";
    d.username = "edge";
    ASSERT_TRUE(backend.install(d));
    // With no contents, the working directory and username become directory and command_user
    // lines, and depend() asks only for net.
    EXPECT_EQ(file_text(script_file),
              "#!/sbin/openrc-run\n\n"
              "description=\"varnelo-0123456789abcdef\"\n"
              "command=\"/usr/local/bin/varnelo-launcher\"\n"
              "command_args=\"--run-as-service\"\n"
              "pidfile=\"/run/${RC_SVCNAME}.pid\"\n"
              "command_background=\"yes\"\n"
              "directory=\"/var/lib/varnelo\"\n"
              "command_user=\"edge\"\n"
              "\n"
              "depend() {\n    need net\n}\n");
}

TEST_F(OpenRcBackendTest, StatusMapsExitStatusesAndMessages) {
    struct Case {
        StubAnswer answer;
        std::optional<ServiceState::Kind> state;
        std::string error;
    };
    // Exit 0 means running and 3 means stopped. Exit 1 means not installed only when the chosen
    // text (stderr if non-blank, else stdout) says "does not exist", as the fourth and fifth cases
    // contrast. Any other outcome gives the service-specific prefix followed by that text, even
    // when the text is empty.
    const Case cases[] = {
        {{0, " * status: started\n", ""}, ServiceState::Running, ""},
        {{3, " * status: stopped\n", ""}, ServiceState::Stopped, ""},
        {{1, "", " * rc-service: service `varnelo-0123456789abcdef' does not exist\n"},
         ServiceState::NotInstalled,
         ""},
        {{1, "service does not exist\n", "  \n"}, ServiceState::NotInstalled, ""},
        {{1, "does not exist\n", "other trouble\n"},
         std::nullopt,
         "Failed to get status of service varnelo-0123456789abcdef: other trouble\n"},
        {{1, "", ""}, std::nullopt, "Failed to get status of service varnelo-0123456789abcdef: "},
        {{32, "crashed\n", "bad \xFF\n"},
         std::nullopt,
         "Failed to get status of service varnelo-0123456789abcdef: bad \xEF\xBF\xBD\n"},
        {StubAnswer::killed("gone\n"), std::nullopt,
         "Failed to get status of service varnelo-0123456789abcdef: gone\n"},
    };
    for (const auto& c : cases) {
        varnelo::testing::TempDir case_dir;
        StubTools case_stubs(case_dir.path());
        case_stubs.add("rc-service");
        case_stubs.script("rc-service", "status", {c.answer});
        OpenRcBackend case_backend(CommandRunner(case_stubs.search_path()), script_dir);
        auto state = case_backend.status(service_id);
        // The service name comes before the verb, which is why the stub reads rc-service's verb
        // from its second argument.
        EXPECT_EQ(case_stubs.calls(), Calls{"rc-service varnelo-0123456789abcdef status"});
        if (c.state) {
            ASSERT_TRUE(state) << state.error().message();
            EXPECT_EQ(*state, (ServiceState{*c.state, std::nullopt}));
        } else {
            ASSERT_FALSE(state);
            EXPECT_EQ(state.error().message(), c.error);
        }
    }
}

TEST_F(OpenRcBackendTest, StartAndStopRunThroughTheCommandRunner) {
    ASSERT_TRUE(backend.start(service_id));
    // Start had no scripted answer and exited 0. Stop is scripted to fail, and its error uses the
    // generic command-failure text with the exit code and stderr, not a service-specific message.
    stubs.script("rc-service", "stop", {{1, "", " * ERROR: cannot stop\n"}});
    auto stopped = backend.stop(service_id);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(),
              "Command failed with exit code 1:  * ERROR: cannot stop\n");
    EXPECT_EQ(stubs.calls(), (Calls{"rc-service varnelo-0123456789abcdef start",
                                    "rc-service varnelo-0123456789abcdef stop"}));
}

TEST_F(OpenRcBackendTest, UninstallIgnoresTheRunlevelRemovalAndDeletesTheScript) {
    struct Case {
        std::optional<StubAnswer> rc_update;  // nothing: the tool is missing
    };
    // The three cases are a successful removal, a failed one, and no rc-update at all. In the last
    // case nothing is logged, since calls() reads an absent log as an empty list.
    const Case cases[] = {{StubAnswer{}}, {StubAnswer{1, "", "not in runlevel\n"}}, {std::nullopt}};
    for (const auto& c : cases) {
        varnelo::testing::TempDir case_dir;
        StubTools case_stubs(case_dir.path());
        if (c.rc_update) {
            case_stubs.add("rc-update");
            case_stubs.script("rc-update", "del", {*c.rc_update});
        }
        // Each case recreates the script, because the previous case's uninstall deleted it.
        std::filesystem::create_directories(script_dir);
        varnelo::testing::write_text(script_file, "script\n");
        OpenRcBackend case_backend(CommandRunner(case_stubs.search_path()), script_dir);
        ASSERT_TRUE(case_backend.uninstall(service_id));
        EXPECT_FALSE(std::filesystem::exists(script_file));
        EXPECT_EQ(case_stubs.calls(),
                  c.rc_update ? Calls{"rc-update del varnelo-0123456789abcdef default"} : Calls{});
    }
    // Only the deletion can fail it.
    EXPECT_FALSE(backend.uninstall(service_id));
}

TEST_F(OpenRcBackendTest, SystemLevelOnly) {
    EXPECT_EQ(backend.level(), ServiceLevel::System);
    // Asking for the level it already has succeeds; asking for user level fails and leaves the
    // level at system.
    EXPECT_TRUE(backend.set_level(ServiceLevel::System));
    auto user = backend.set_level(ServiceLevel::User);
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().message(), "OpenRC does not support user-level services");
    EXPECT_EQ(backend.level(), ServiceLevel::System);
}

}  // namespace
}  // namespace varnelo
