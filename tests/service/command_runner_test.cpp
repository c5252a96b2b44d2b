/*
 * Tests CommandRunner, which runs a program found on its own search path with the given arguments
 * and empty standard input. run returns standard output on exit status zero; otherwise it returns
 * an error whose message is built from the exit code and the captured streams. capture returns the
 * status and both streams whatever the status. Other tests cover arguments passed without a shell,
 * a missing program, output beyond the capture limit, a time limit, and a command whose child
 * keeps its pipes open.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "service/command_runner.hpp"
#include "service/stub_tools.hpp"
#include "support/temp_dir.hpp"

namespace varnelo {
namespace {

// The runner searches only /usr/bin and /bin, so sh is found there rather than through the test's
// own PATH.
const CommandRunner shell_runner("/usr/bin:/bin");

Result<std::string> run_shell(const std::string& script) {
    return shell_runner.run("sh", {"-c", script});
}

TEST(CommandRunner, SuccessGivesTheStandardOutput) {
    // Success returns only standard output; the text written to standard error is dropped.
    auto output = run_shell("printf 'out'; printf 'err' >&2");
    ASSERT_TRUE(output) << output.error().chain();
    EXPECT_EQ(*output, "out");
}

TEST(CommandRunner, StandardInputIsEmpty) {
    auto output = run_shell("wc -c");
    ASSERT_TRUE(output) << output.error().chain();
    EXPECT_EQ(*output, "0\n");
}

TEST(CommandRunner, FailureTextsFollowTheStreams) {
    struct Case {
        std::string script;
        std::string message;
    };
    // Non-blank standard error is used first. Whitespace-only standard error falls back to
    // standard output ('only out'). If neither has usable text, or standard error is 'bad \377',
    // the fixed no-output text is used. The bytes in the fifth case must come out as ok, and a
    // death by signal reports exit code -1.
    const Case cases[] = {
        {"echo out; echo 'it broke' >&2; exit 3", "Command failed with exit code 3: it broke\n"},
        {"echo 'only out'; printf ' \\n\\t' >&2; exit 1",
         "Command failed with exit code 1: only out\n"},
        {"printf ' '; printf '\\n' >&2; exit 5",
         "Command failed with exit code 5: Failed to execute command with no output"},
        {"printf 'bad \\377' >&2; exit 2",
         "Command failed with exit code 2: Failed to execute command with no output"},
        {"printf '\\377\\376o\\000k\\000' >&2; exit 4", "Command failed with exit code 4: ok"},
        {"echo dying >&2; kill -KILL $$", "Command failed with exit code -1: dying\n"},
    };
    for (const auto& c : cases) {
        auto output = run_shell(c.script);
        ASSERT_FALSE(output) << c.script;
        EXPECT_EQ(output.error().message(), c.message) << c.script;
    }
}

TEST(CommandRunner, CaptureReportsStatusSignalAndBothStreams) {
    // capture succeeds even for a non-zero status and reports it as 7.
    auto exited = shell_runner.capture("sh", {"-c", "echo a; echo b >&2; exit 7"});
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->exit_status, 7);
    EXPECT_EQ(exited->stdout_bytes, "a\n");
    EXPECT_EQ(exited->stderr_bytes, "b\n");

    // A shell that kills itself with SIGTERM has no exit status, so exit_status is empty.
    auto killed = shell_runner.capture("sh", {"-c", "kill -TERM $$"});
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->exit_status, std::nullopt);
}

TEST(CommandRunner, PassesArgumentsUnchanged) {
    // Each argument reaches printf unchanged: the space, the empty string, $HOME and * are neither
    // split nor expanded.
    auto output = shell_runner.run("printf", {"[%s]", "two words", "", "$HOME", "*"});
    ASSERT_TRUE(output) << output.error().chain();
    EXPECT_EQ(*output, "[two words][][$HOME][*]");
}

TEST(CommandRunner, AProgramNotOnTheSearchPathIsAnOsError) {
    // /nonexistent is the only search directory, so sh cannot be found and the error carries
    // ENOENT.
    auto output = CommandRunner("/nonexistent").run("sh", {"-c", "true"});
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().os_error(), std::error_code(ENOENT, std::generic_category()));
}

TEST(CommandRunner, ALargeOutputDoesNotBlockTheCommand) {
    // 3,000,000 bytes are written, but only 1 << 20 = 1,048,576 are kept, and the command still
    // runs to exit status 0 instead of stalling on a full pipe.
    auto output = shell_runner.capture("sh", {"-c", "head -c 3000000 /dev/zero; exit 0"});
    ASSERT_TRUE(output);
    EXPECT_EQ(output->exit_status, 0);
    EXPECT_EQ(output->stdout_bytes.size(), std::size_t{1} << 20);
}

TEST(CommandRunner, AnOverrunningCommandIsKilled) {
    // The limit is 300 ms, and the message reports it in whole seconds as 1.
    CommandRunner runner("/usr/bin:/bin", std::chrono::milliseconds(300));
    auto output = runner.run("sleep", {"60"});
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().message(), "Command sleep did not finish within 1 seconds");
}

// A service started by the command may keep the output pipes open; the
// command's own exit is what ends the wait.
TEST(CommandRunner, ReturnsWhenTheCommandEndsEvenIfItsChildHoldsThePipes) {
    varnelo::testing::TempDir dir;
    auto pid_file = dir.path() / "pid";
    CommandRunner runner("/usr/bin:/bin", std::chrono::seconds(60));
    auto output =
        runner.run("sh", {"-c", "sleep 120 & echo $! > '" + pid_file.string() + "'; echo started"});
    // The runner must return once sh exits, even though the sleep still holds the pipes.
    ASSERT_TRUE(output) << output.error().chain();
    EXPECT_EQ(*output, "started\n");
    ::kill(std::stoi(varnelo::testing::file_text(pid_file)), SIGKILL);
}

}  // namespace
}  // namespace varnelo
