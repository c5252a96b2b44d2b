/*
 * End-to-end tests of the launcher's command-line front end. Each test runs the built launcher, or
 * a copy of it under a chosen name in a per-test temporary directory, as a child with a minimal
 * environment. It checks the exit status and the exact standard output and error. An accepted
 * config id shows as the supervisor's fatal-error log line instead of a bare error line. Log lines
 * are matched by regular expression, so their timestamps can vary.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "app/process_runner.hpp"

namespace varnelo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using varnelo::tests::ProcessOutcome;
using varnelo::tests::ProcessRequest;

// Copies are made from this binary because several tests depend on the executable's file name.
const std::string built_launcher = VARNELO_BUILD_DIR "/bin/varnelo-launcher";
const std::string english_banner = "Varnelo - A Simple & Easy SD-WAN Solution v4.0.4\n";
const std::string chinese_banner = "Varnelo 瓦内洛® - 极简易用的 SD-WAN 解决方案 v4.0.4\n";
const std::string not_found =
    "config-id not found, filename must contain config-id, or use --config-id to specify\n";

// A log line of the given level and message, whole.
std::string log_line(const std::string& level, const std::string& message) {
    // level and message are inserted as regex text unescaped. The tag stays varnelo-launcher
    // whatever the copy is called, as the renamed cases expect.
    return R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}[+-]\d\d:\d\d \[varnelo-launcher\]\[)" + level +
           R"(\] )" + message + "\n";
}

MATCHER_P2(IsLogLine, level, message, "") {
    // regex_match needs the whole stream to be exactly one such line, so any other output on it
    // fails the match.
    return std::regex_match(arg, std::regex(log_line(level, message)));
}

// The launcher run with a bare environment: no HOME, so a supervisor run
// fails at once and no data directory is touched.
class LauncherFrontEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pid and test name keep the directories of separate test processes and separate tests
        // apart.
        dir_ = fs::temp_directory_path() /
               ("front-end-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A copy of the launcher under the given file name.
    std::string launcher_named(const std::string& name) {
        fs::path copy = dir_ / name;
        fs::copy_file(built_launcher, copy, fs::copy_options::overwrite_existing);
        return copy.string();
    }

    ProcessOutcome run(const std::string& program, std::vector<std::string> args,
                       std::vector<std::string> env = {}) {
        ProcessRequest request{program, {program}, {"PATH=/usr/bin:/bin", "TZ=UTC0"}};
        request.argv.insert(request.argv.end(), args.begin(), args.end());
        request.env.insert(request.env.end(), env.begin(), env.end());
        return varnelo::tests::run_process(request);
    }

    fs::path dir_;
};

TEST_F(LauncherFrontEnd, HelpAndVersionGoToStandardOutputWithoutBanner) {
    for (const char* option : {"--help", "-h"}) {
        auto outcome = run(built_launcher, {option});
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_THAT(outcome.out, HasSubstr("Varnelo Launcher"));
        EXPECT_THAT(outcome.out, HasSubstr("--config-id CONFIG_ID"));
        EXPECT_THAT(outcome.out, HasSubstr("--ui-lang LANG"));
        EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("SD-WAN Solution")));
        EXPECT_THAT(outcome.err, IsEmpty());
    }
    for (const char* option : {"--version", "-V"}) {
        auto outcome = run(built_launcher, {option});
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_THAT(outcome.out, HasSubstr("4.0.4-cef2db86"));
        EXPECT_THAT(outcome.err, IsEmpty());
    }
}

TEST_F(LauncherFrontEnd, ParserErrorsEndWithStatusTwoOnStandardError) {
    // Unknown option, options missing values, repeated options and a positional argument must each
    // give exit status 2, empty standard output and usage on standard error.
    const std::vector<std::vector<std::string>> rejected{
        {"--bogus"},
        {"--config-id"},
        {"--ui-lang"},
        {"--run-as-service", "--run-as-service"},
        {"--config-id", "0123456789abcdef", "--config-id", "0123456789abcdef"},
        {"positional"},
    };
    for (const auto& args : rejected) {
        auto outcome = run(built_launcher, args);
        EXPECT_EQ(outcome.exit_status, 2) << args[0];
        EXPECT_THAT(outcome.out, IsEmpty()) << args[0];
        EXPECT_THAT(outcome.err, HasSubstr("Usage:")) << args[0];
    }
}

TEST_F(LauncherFrontEnd, NonRootIsRefusedBeforeAnyOptionIsChecked) {
    // setpriv runs the launcher as a non-root uid and gid with no groups. The conflicting service
    // options would also fail, so getting the privilege message shows that the privilege check
    // comes first.
    ProcessRequest request{"/usr/bin/setpriv",
                           {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups",
                            built_launcher, "--install-service", "--uninstall-service"},
                           {"PATH=/usr/bin:/bin", "TZ=UTC0"}};
    auto outcome = varnelo::tests::run_process(request);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, english_banner);
    EXPECT_THAT(outcome.err, IsLogLine("errr", "insufficient privileges, exiting"));
}

TEST_F(LauncherFrontEnd, BothServiceOptionsAreInvalidArguments) {
    // Install and uninstall together get past the parser, are refused after the banner, and exit
    // with 1, not 2.
    auto outcome = run(built_launcher, {"--install-service", "--uninstall-service"});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, english_banner);
    EXPECT_THAT(outcome.err, IsLogLine("errr", "invalid arguments, exiting"));
}

struct ConfigIdCase {
    std::string file_name;
    std::vector<std::string> args;
    std::string bare_error;  // empty: the config-id was accepted
};

TEST_F(LauncherFrontEnd, ConfigIdErrorsArePrintedAsBareLines) {
    // Every case exits with 1 after the English banner. Standard error is either the exact bare
    // line or the fatal-error log line.
    const std::vector<ConfigIdCase> cases{
        {"varnelo-launcher", {}, not_found},
        {"varnelo-launcher", {"--config-id", "abc"}, "invalid config-id\n"},
        {"varnelo-launcher",
         {"--config-id", "0123456789ABCDEF"},
         "invalid config-id: only lowercase letters and digits are allowed\n"},
        {"varnelo-launcher", {"--config-id", "0123456789abcdef"}, ""},
        // The name wins, even over an invalid option.
        {"varnelo-launcher-0123456789abcdef", {"--config-id", "abc"}, ""},
        {"edge-abcdefghijklmnopq.service", {}, ""},
    };
    for (const auto& c : cases) {
        // overwrite_existing lets a later case reuse a name copied by an earlier one in the same
        // directory.
        auto outcome = run(launcher_named(c.file_name), c.args);
        EXPECT_EQ(outcome.exit_status, 1) << c.file_name;
        EXPECT_EQ(outcome.out, english_banner) << c.file_name;
        if (c.bare_error.empty()) {
            // Accepted: the supervisor ran and failed without HOME.
            EXPECT_THAT(outcome.err, IsLogLine("errr", "fatal error, exiting")) << c.file_name;
        } else {
            EXPECT_EQ(outcome.err, c.bare_error) << c.file_name;
        }
    }
}

TEST_F(LauncherFrontEnd, ExecutableNameIsSearchedWhenTheInvokedNameHasNoId) {
    // The id is only in the symlink target's name, so reaching the supervisor shows that the
    // launcher also looks at the real executable's name.
    std::string real = launcher_named("varnelo-launcher-0123456789abcdef");
    fs::create_symlink(real, dir_ / "edge");
    auto outcome = run((dir_ / "edge").string(), {});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_THAT(outcome.err, IsLogLine("errr", "fatal error, exiting"));
}

TEST_F(LauncherFrontEnd, ChineseBannerAndTexts) {
    // Chinese is chosen once by --ui-lang and once by LANG; both switch the banner and the
    // standard error texts.
    auto by_option = run(launcher_named("varnelo-launcher"), {"--ui-lang", "zh"});
    EXPECT_EQ(by_option.exit_status, 1);
    EXPECT_EQ(by_option.out, chinese_banner);
    EXPECT_EQ(by_option.err,
              "未找到 config-id，文件名必须包含 config-id，或使用 --config-id 指定\n");

    auto by_environment =
        run(launcher_named("varnelo-launcher-0123456789abcdef"), {}, {"LANG=zh_CN.UTF-8"});
    EXPECT_EQ(by_environment.out, chinese_banner);
    EXPECT_THAT(by_environment.err, IsLogLine("errr", "发生致命错误，正在退出"));
}

TEST_F(LauncherFrontEnd, ClosedStandardOutputLosesLinesAndNothingElse) {
    std::string launcher = launcher_named("varnelo-launcher-0123456789abcdef");
    // The fourth field makes the child start with standard output closed; the run must still log
    // its fatal error on standard error and exit with 1.
    ProcessRequest request{launcher, {launcher}, {"PATH=/usr/bin:/bin"}, true};
    auto outcome = varnelo::tests::run_process(request);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_THAT(outcome.err, HasSubstr("fatal error, exiting"));
}

}  // namespace
}  // namespace varnelo
