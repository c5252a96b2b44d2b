/*
 * Tests the launcher's --install-service and --uninstall-service modes end to end. A copy of the
 * built launcher runs in an isolated mount namespace with stub service tools on its search path.
 * Each run starts from seeded service directories. The test then compares the exit status, the
 * timestamp-free stdout and stderr lines, the tool calls the stubs recorded, and the unit file or
 * init script left in the result tree. Tests skip on hosts that cannot isolate the service
 * directories.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/build_info.hpp"
#include "service/launcher_run.hpp"
#include "service/stub_tools.hpp"
#include "service/unit_verify.hpp"
#include "support/temp_dir.hpp"

namespace varnelo {
namespace {

using varnelo::testing::file_mode;
using varnelo::testing::file_text;
using varnelo::testing::LauncherOutcome;
using varnelo::testing::StubAnswer;
using varnelo::testing::StubTools;
using Lines = std::vector<std::string>;

// The config id carried by each launcher copy's file name or by --config-id; the unit and script
// paths below embed it.
constexpr const char* config_id = "0123456789abcdef";
constexpr std::string_view system_unit_dir = "/etc/systemd/system";
constexpr std::string_view init_script_dir = "/etc/init.d";
// The unit file path inside the isolated run; isolated() maps it to the result tree on the host.
constexpr const char* unit_path = "/etc/systemd/system/varnelo-0123456789abcdef.service";
constexpr const char* script_path = "/etc/init.d/varnelo-0123456789abcdef";
const std::filesystem::path built_launcher = VARNELO_BUILD_DIR "/bin/varnelo-launcher";

// Expected log lines as log_lines leaves them, with the timestamp stripped; "info" and "errr" are
// the level tags as they appear in the output.
std::string info(std::string_view message) {
    return fmt::format("[varnelo-launcher][info] {}", message);
}
std::string errr(std::string_view message) {
    return fmt::format("[varnelo-launcher][errr] {}", message);
}
// Every run's stdout starts with this line, so tests put it ahead of the scenario's own lines.
std::string banner() {
    return fmt::format("Varnelo - A Simple & Easy SD-WAN Solution v{}", DISPLAY_VERSION);
}

// Each message is compared as a whole line, so any change in its wording fails the tests.
const std::string installing = info("installing service, applying changes");
const std::string installed = info("service installed, starting");
const std::string start_requested = info("service start requested, exiting");
const std::string uninstalling = info("uninstalling service, applying changes");
const std::string uninstalled = info("service uninstalled, exiting");
const std::string uninstall_failed = errr("service uninstall failed, exiting");
const std::string fatal = errr("fatal error, exiting");

// The unit text the launcher must write byte for byte. WorkingDirectory is HOME/.varnelo, and only
// ExecStart differs between cases.
std::string expected_unit(std::string_view exec_start, const std::filesystem::path& home) {
    return fmt::format(
        "[Unit]\n"
        "After=network.target syslog.target\n"
        "Description=varnelo-launcher service for config-id 0123456789abcdef\n"
        "StartLimitIntervalSec=0\n"
        "\n"
        "[Service]\n"
        "Type=simple\n"
        "WorkingDirectory={}/.varnelo\n"
        "ExecStart={}\n"
        "Restart=always\n"
        "RestartSec=1\n"
        "LimitNOFILE=infinity\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n",
        home.string(), exec_start);
}

class LauncherServiceTest : public ::testing::Test {
  protected:
    // Skips rather than fails when the host cannot isolate. The umask 022 is inherited by the
    // launcher and gives the 0644 unit and 0755 script modes that the tests check.
    void SetUp() override {
        std::string why_not;
        if (!varnelo::testing::can_isolate_service_directories(why_not)) {
            GTEST_SKIP() << why_not;
        }
        ::umask(022);
    }

    // A copy of the built launcher at dir/<relative>.
    std::filesystem::path launcher_copy(const std::string& relative) {
        // A real copy rather than a link, so the launcher's own file name can carry the config id.
        auto path = dir.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::copy_file(built_launcher, path);
        std::filesystem::permissions(path, std::filesystem::perms(0755));
        return path;
    }

    // Runs with the stubs' directory as the launcher's search path.
    LauncherOutcome run(const std::filesystem::path& program, std::vector<std::string> args) {
        return run_with_path(program, std::move(args), stubs.search_path());
    }

    // seed and result are read at call time, so a test that reassigns them redirects the next run.
    LauncherOutcome run_with_path(const std::filesystem::path& program,
                                  std::vector<std::string> args, const std::string& search_path) {
        return varnelo::testing::run_launcher_isolated(program, args, home, search_path,
                                                       {seed, result});
    }

    // The file a run left at `path` (a path inside the isolated run).
    std::filesystem::path written(std::string_view path) const { return isolated(result, path); }

    // Writes under the seed tree, which the isolation script copies into the tmpfs before the
    // launcher starts.
    void seed_file(std::string_view path, std::string_view text) {
        auto target = isolated(seed, path);
        std::filesystem::create_directories(target.parent_path());
        varnelo::testing::write_text(target, text);
    }

    // Maps a service path into a tree: unit_path becomes
    // root/systemd/varnelo-0123456789abcdef.service. The +1 skips the slash after the directory.
    static std::filesystem::path isolated(const std::filesystem::path& root,
                                          std::string_view path) {
        for (auto [host, copy] : {std::pair{std::string_view(system_unit_dir), "systemd"},
                                  std::pair{std::string_view(init_script_dir), "init.d"}}) {
            if (path.starts_with(host)) {
                return root / copy / path.substr(host.size() + 1);
            }
        }
        // Any path outside the two service directories is a mistake in the test itself.
        throw std::invalid_argument("not a service directory: " + std::string(path));
    }

    // dir is declared first, so it is built before the member paths that are derived from it.
    varnelo::testing::TempDir dir;
    std::filesystem::path home = dir.path() / "home";
    std::filesystem::path seed = dir.path() / "seed";
    std::filesystem::path result = dir.path() / "result";
    StubTools stubs{dir.path() / "stubs"};
};

// Calls with "<unit>" for the unit file's path.
Lines with_unit(Lines calls) {
    // Replaces the first "<unit>" in each call with unit_path; 6 is the length of "<unit>".
    for (auto& call : calls) {
        if (auto at = call.find("<unit>"); at != std::string::npos) {
            call.replace(at, 6, unit_path);
        }
    }
    return calls;
}

TEST_F(LauncherServiceTest, SystemdInstallAndUninstallScenarios) {
    // Calls are recorded as command lines. status, start and stop name the service, while enable
    // and disable name the unit file.
    const std::string status = "systemctl status varnelo-0123456789abcdef";
    const std::string start = "systemctl start varnelo-0123456789abcdef";
    const std::string stop = "systemctl stop varnelo-0123456789abcdef";
    const std::string enable = "systemctl enable <unit>";
    const std::string disable = "systemctl disable <unit>";
    struct Scenario {
        std::string name;
        std::string mode;
        // For each systemctl verb, the answers the stub gives on successive calls of that verb.
        std::vector<std::pair<std::string, std::vector<StubAnswer>>> answers;
        bool unit_before;
        Lines calls;
        Lines out;
        Lines err;
        int status;
        bool unit_after;
    };
    // Status exit 0 means running, 3 stopped and 4 unknown. In "install over a running service",
    // two answers of 0 lead to stop, disable and enable, then 3 leads to start. A failing start
    // still exits 0. A status of 0 after enabling skips start. An uninstall that sees 3 after 0
    // fails without stopping.
    const Scenario scenarios[] = {
        {"fresh install",
         "--install-service",
         {{"status", {{4}, {3}}}},
         false,
         {status, enable, status, start},
         {installing, installed, start_requested},
         {},
         0,
         true},
        {"install over a running service",
         "--install-service",
         {{"status", {{0}, {0}, {3}}}},
         true,
         {status, status, stop, disable, enable, status, start},
         {installing, installed, start_requested},
         {},
         0,
         true},
        {"install over a stopped service",
         "--install-service",
         {{"status", {{3}}}},
         true,
         {status, status, disable, enable, status, start},
         {installing, installed, start_requested},
         {},
         0,
         true},
        {"install whose start fails",
         "--install-service",
         {{"status", {{4}, {3}}}, {"start", {{1, "", "Job failed.\n"}}}},
         false,
         {status, enable, status, start},
         {installing, installed, start_requested},
         {},
         0,
         true},
        {"install whose service already runs after enabling",
         "--install-service",
         {{"status", {{4}, {0}}}},
         false,
         {status, enable, status},
         {installing, installed, start_requested},
         {},
         0,
         true},
        {"install whose status query fails",
         "--install-service",
         {{"status", {{1, "", "Failed to connect to bus\n"}}}},
         false,
         {status},
         {installing},
         {fatal},
         1,
         false},
        {"install whose enable fails",
         "--install-service",
         {{"status", {{4}}}, {"enable", {{1, "", "denied\n"}}}},
         false,
         {status, enable},
         {installing},
         {fatal},
         1,
         true},
        {"uninstall of a stopped service",
         "--uninstall-service",
         {{"status", {{3}}}},
         true,
         {status, disable},
         {uninstalling, uninstalled},
         {},
         0,
         false},
        {"uninstall of a running service",
         "--uninstall-service",
         {{"status", {{0}, {0}}}},
         true,
         {status, status, stop, disable},
         {uninstalling, uninstalled},
         {},
         0,
         false},
        {"uninstall of a service that stopped meanwhile",
         "--uninstall-service",
         {{"status", {{0}, {3}}}},
         true,
         {status, status},
         {uninstalling},
         {uninstall_failed, fatal},
         1,
         true},
        {"uninstall whose stop fails",
         "--uninstall-service",
         {{"status", {{0}}}, {"stop", {{1}}}},
         true,
         {status, status, stop},
         {uninstalling},
         {uninstall_failed, fatal},
         1,
         true},
        {"uninstall of a service that is not installed",
         "--uninstall-service",
         {{"status", {{4}}}},
         false,
         {status},
         {uninstalling},
         {uninstall_failed, fatal},
         1,
         false},
        {"uninstall whose disable fails",
         "--uninstall-service",
         {{"status", {{3}}}, {"disable", {{1}}}},
         true,
         {status, disable},
         {uninstalling},
         {uninstall_failed, fatal},
         1,
         true},
    };
    // The copy's name carries the config id, so ExecStart needs no --config-id.
    auto program = launcher_copy("bin/varnelo-launcher-0123456789abcdef");
    const std::string new_unit = expected_unit(program.string() + " --run-as-service", home);
    // Each scenario gets fresh stubs and fresh seed and result trees in its own temp dir; the
    // outer dir still holds the program and home.
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        varnelo::testing::TempDir case_dir;
        stubs = StubTools(case_dir.path() / "stubs");
        seed = case_dir.path() / "seed";
        result = case_dir.path() / "result";
        stubs.add("systemctl");
        for (const auto& [verb, answers] : s.answers) {
            stubs.script("systemctl", verb, answers);
        }
        // The seeded unit has different text, so a passing content check proves the launcher
        // rewrote it.
        if (s.unit_before) {
            seed_file(unit_path, "[Unit]\nDescription=an older unit\n");
        }

        LauncherOutcome outcome = run(program, {s.mode});

        EXPECT_EQ(outcome.status, s.status);
        // Every expected stdout starts with the banner, followed by the scenario's own lines.
        Lines out{banner()};
        out.insert(out.end(), s.out.begin(), s.out.end());
        EXPECT_EQ(outcome.out, out);
        EXPECT_EQ(outcome.err, s.err);
        // Calls are compared in order, with with_unit filling in the unit path.
        EXPECT_EQ(stubs.calls(), with_unit(s.calls));
        auto unit = written(unit_path);
        ASSERT_EQ(std::filesystem::exists(unit), s.unit_after);
        // Only installs check the unit's content and its 0644 mode; an uninstall that left the
        // unit only checks that it exists.
        if (s.unit_after && s.mode == "--install-service") {
            EXPECT_EQ(file_text(unit), new_unit);
            EXPECT_EQ(file_mode(unit), 0644u);
        }
    }
    // The unit's WorkingDirectory must exist on the host once the runs are over.
    EXPECT_TRUE(std::filesystem::is_directory(home / ".varnelo"));
}

// ExecStart gets --config-id only when the file the service will start has no id in its name.
TEST_F(LauncherServiceTest, ArgumentsCarryTheConfigIdOnlyWhenNoNameDoes) {
    struct Case {
        std::string name;
        std::filesystem::path program;
        std::vector<std::string> args;
        std::string exec_start;
    };
    auto named = launcher_copy("named/varnelo-launcher-0123456789abcdef");
    auto plain = launcher_copy("plain/varnelo-launcher");
    // The link's name carries the id, but the copy it points at does not, and ExecStart names that
    // copy.
    auto link = dir.path() / "link/edge-0123456789abcdef";
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(plain, link);
    auto spaced = launcher_copy("my apps/varnelo-launcher-0123456789abcdef");
    const Case cases[] = {
        {"name carries it", named, {}, named.string() + " --run-as-service"},
        {"option only",
         plain,
         {"--config-id", config_id},
         plain.string() + " --run-as-service --config-id 0123456789abcdef"},
        // The service starts the file itself, whose name carries nothing.
        {"only the link name carries it",
         link,
         {},
         plain.string() + " --run-as-service --config-id 0123456789abcdef"},
        {"path with a space", spaced, {}, "\"" + spaced.string() + "\" --run-as-service"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        varnelo::testing::TempDir case_dir;
        stubs = StubTools(case_dir.path() / "stubs");
        // seed is not reset, so every case starts from the fixture's seed, which this test never
        // writes to.
        result = case_dir.path() / "result";
        stubs.add("systemctl");
        // Not installed, then stopped after enabling, so each case takes the fresh-install path.
        stubs.script("systemctl", "status", {{4}, {3}});
        // --run-as-service is also given here, and it must still appear only once in ExecStart.
        std::vector<std::string> args{"--install-service", "--run-as-service"};
        args.insert(args.end(), c.args.begin(), c.args.end());

        LauncherOutcome outcome = run(c.program, args);

        // The stderr lines are printed on failure to show why the install did not succeed.
        ASSERT_EQ(outcome.status, 0) << ::testing::PrintToString(outcome.err);
        auto unit = written(unit_path);
        EXPECT_EQ(file_text(unit), expected_unit(c.exec_start, home));
        expect_unit_verifies(unit);
    }
}

TEST_F(LauncherServiceTest, OpenRcInstallAndUninstall) {
    stubs.add("rc-service");
    stubs.add("rc-update");
    // The first status reports the service missing and the second reports it stopped. The install
    // therefore adds the service to the default runlevel and then starts it.
    stubs.script("rc-service", "status",
                 {{1, "", " * rc-service: service `varnelo-0123456789abcdef' does not exist\n"},
                  {3, " * status: stopped\n", ""}});
    auto program = launcher_copy("bin/varnelo-launcher-0123456789abcdef");

    LauncherOutcome install = run(program, {"--install-service"});

    EXPECT_EQ(install.status, 0);
    EXPECT_EQ(install.out, (Lines{banner(), installing, installed, start_requested}));
    EXPECT_EQ(install.err, Lines{});
    auto script = written(script_path);
    // Doubled braces in the format string give literal braces, for ${RC_SVCNAME} and for the
    // depend() body.
    EXPECT_EQ(file_text(script), fmt::format("#!/sbin/openrc-run\n"
                                             "\n"
                                             "description=\"varnelo-launcher service for config-id "
                                             "0123456789abcdef\"\n"
                                             "command=\"{}\"\n"
                                             "command_args=\"--run-as-service\"\n"
                                             "pidfile=\"/run/${{RC_SVCNAME}}.pid\"\n"
                                             "command_background=\"yes\"\n"
                                             "directory=\"{}/.varnelo\"\n"
                                             "\n"
                                             "depend() {{\n"
                                             "    need net\n"
                                             "    use logger\n"
                                             "}}\n",
                                             program.string(), home.string()));
    // The init script must be executable, unlike the 0644 systemd unit.
    EXPECT_EQ(file_mode(script), 0755u);

    // The uninstall sees the script the install left.
    seed = result;
    // The uninstall is seeded from the install's result and writes to a fresh tree, so its removal
    // of the script shows there.
    result = dir.path() / "after-uninstall";
    LauncherOutcome uninstall = run(program, {"--uninstall-service"});

    EXPECT_EQ(uninstall.status, 0);
    EXPECT_EQ(uninstall.out, (Lines{banner(), uninstalling, uninstalled}));
    // stubs is not reset between the two runs, so this list holds the install's calls followed by
    // the uninstall's.
    EXPECT_EQ(stubs.calls(), (Lines{
                                 "rc-service varnelo-0123456789abcdef status",
                                 "rc-update add varnelo-0123456789abcdef default",
                                 "rc-service varnelo-0123456789abcdef status",
                                 "rc-service varnelo-0123456789abcdef start",
                                 "rc-service varnelo-0123456789abcdef status",
                                 "rc-update del varnelo-0123456789abcdef default",
                             }));
    EXPECT_FALSE(std::filesystem::exists(written(script_path)));
}

TEST_F(LauncherServiceTest, AFailedRunlevelAdditionIsFatal) {
    stubs.add("rc-service");
    stubs.add("rc-update");
    // The service is reported missing, and adding it to the runlevel is denied.
    stubs.script("rc-service", "status", {{1, "service does not exist\n", ""}});
    stubs.script("rc-update", "add", {{1, "", "permission denied\n"}});
    auto program = launcher_copy("bin/varnelo-launcher-0123456789abcdef");

    LauncherOutcome outcome = run(program, {"--install-service"});

    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, (Lines{banner(), installing}));
    EXPECT_EQ(outcome.err, Lines{fatal});
    // The script is written before the failed rc-update add and is left in place.
    EXPECT_TRUE(std::filesystem::exists(written(script_path)));
}

TEST_F(LauncherServiceTest, WithoutAServiceManager) {
    auto program = launcher_copy("bin/varnelo-launcher-0123456789abcdef");
    // An empty directory as the launcher's only search path offers no service tools at all.
    const std::string nothing = (dir.path() / "empty-bin").string();
    std::filesystem::create_directories(nothing);
    // rc-update is stubbed without rc-service, for the uninstall run below.
    stubs.add("rc-update");

    LauncherOutcome install = run_with_path(program, {"--install-service"}, nothing);
    EXPECT_EQ(install.status, 1);
    EXPECT_EQ(install.out, (Lines{banner(), installing}));
    EXPECT_EQ(install.err, Lines{fatal});

    // rc-update alone is no OpenRC either.
    LauncherOutcome uninstall = run(program, {"--uninstall-service"});
    EXPECT_EQ(uninstall.status, 1);
    // Unlike the install, the uninstall fails before printing its "uninstalling" line.
    EXPECT_EQ(uninstall.out, Lines{banner()});
    EXPECT_EQ(uninstall.err, Lines{fatal});
    // No stub was called, so rc-update was never run without rc-service beside it.
    EXPECT_TRUE(stubs.calls().empty());
}

}  // namespace
}  // namespace varnelo
