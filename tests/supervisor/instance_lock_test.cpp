/*
 * Tests parse_lock_holder and acquire_instance_lock, which keeps one flock'd file per config id
 * under '<dir>/locks' and writes the holder's pid into it. LockHolderProcess forks a child that
 * takes a lock, either through acquire_instance_lock or with a bare flock. The child reports over
 * a pipe and keeps the lock until the destructor kills it. The tests cover recording the pid,
 * close-on-exec, removal on release, a busy lock naming its holder, takeover of stale files, and
 * both creation errors.
 */
#include "supervisor/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "supervisor/lock_holder.hpp"
#include "supervisor/process_test_support.hpp"

namespace varnelo {
namespace {

using testing::read_file;
using testing::TempDir;

constexpr std::string_view CONFIG_ID = "abcdefgh01234567";

struct HolderCase {
    const char* content;
    std::optional<std::uint32_t> pid;
};

// The first whitespace-delimited token must be at most one '+' followed by digits that fit 32
// bits: 4294967295 passes and 4294967296 fails. Leading zeros are accepted, and any other
// character in the token rejects it, as with '12a'.
TEST(LockHolder, ParsesTheFirstTokenAsAnUnsigned32BitNumber) {
    const HolderCase cases[] = {
        {"123\n", 123},
        {"  +123 \n\n", 123},
        {"123 456", 123},
        {"\t007\r\n", 7},
        {"4294967295", 4294967295u},
        {"123\u2003trailing", 123},  // any Unicode space ends the token
        {"", std::nullopt},
        {" \n ", std::nullopt},
        {"abc", std::nullopt},
        {"12a", std::nullopt},
        {"-5", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"\xff\xfe", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_lock_holder(c.content), c.pid) << '"' << c.content << '"';
    }
}

// Builds the path the lock is expected to use: '<dir>/locks/<id>.lock'.
std::filesystem::path lock_path(const TempDir& dir, std::string_view config_id = CONFIG_ID) {
    return dir.path() / "locks" / fmt::format("{}.lock", config_id);
}

// A process that holds the flock on whatever file is at `path` (created with
// `content` if missing) until it is killed.
class LockHolderProcess {
  public:
    // Reading from the pipe makes the constructor wait until the child has tried the lock, so the
    // test never races ahead of the holder.
    LockHolderProcess(const std::filesystem::path& path, bool through_acquire) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            bool locked = false;
            std::optional<Result<InstanceLock>> held;
            if (through_acquire) {
                held.emplace(
                    acquire_instance_lock(path.parent_path().parent_path(), path.stem().string()));
                locked = held->has_value();
            } else {
                int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
                locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            }
            char status = locked ? 'y' : 'n';
            [[maybe_unused]] auto written = ::write(ready[1], &status, 1);
            // The child never returns into the test code; pause keeps it, and its lock, alive
            // until SIGKILL arrives.
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char status = 'n';
        EXPECT_EQ(::read(ready[0], &status, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(status, 'y') << "the holder could not lock " << path;
    }
    // waitpid reaps the killed child, so no zombie is left behind.
    ~LockHolderProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
};

// A pid that belonged to a process and is free now.
pid_t dead_pid() {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(InstanceLock, RecordsOurPidAndDeletesTheFileOnRelease) {
    TempDir dir;
    {
        auto lock = acquire_instance_lock(dir.path(), CONFIG_ID);
        ASSERT_TRUE(lock) << lock.error().chain();
        EXPECT_EQ(lock->path(), lock_path(dir));
        EXPECT_EQ(read_file(lock->path()), fmt::format("{}\n", ::getpid()));
        // The descriptor is close-on-exec, so no child inherits the lock.
        bool found = false;
        // The lock's descriptor is found by the path its /proc/self/fd link points to.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(entry.path(), ec) == lock->path()) {
                int fd = std::stoi(entry.path().filename().string());
                EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
                found = true;
            }
        }
        EXPECT_TRUE(found);
    }
    // Release removes the file but leaves the locks directory in place.
    EXPECT_FALSE(std::filesystem::exists(lock_path(dir)));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "locks"));
}

TEST(InstanceLock, SecondAcquireNamesTheRunningHolder) {
    TempDir dir;
    LockHolderProcess holder(lock_path(dir), true);
    auto second = acquire_instance_lock(dir.path(), CONFIG_ID);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(),
              fmt::format("another varnelo instance is already running (pid={}, lock busy): {}",
                          holder.pid(), lock_path(dir).string()));
    // The failed acquire must leave the holder's pid in the file untouched.
    EXPECT_EQ(read_file(lock_path(dir)), fmt::format("{}\n", holder.pid()));
}

TEST(InstanceLock, DifferentConfigIdsDoNotConflict) {
    TempDir dir;
    auto first = acquire_instance_lock(dir.path(), CONFIG_ID);
    auto second = acquire_instance_lock(dir.path(), "zzzzzzzzzzzzzzzz");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first->path(), second->path());
}

TEST(InstanceLock, UnlockedFileOfADeadLauncherIsTakenOver) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "locks");
    // Nobody holds the flock, so the stale file is taken over and rewritten entirely, which drops
    // the leftover text.
    std::ofstream(lock_path(dir)) << dead_pid() << "\nleftover text that must go\n";
    auto lock = acquire_instance_lock(dir.path(), CONFIG_ID);
    ASSERT_TRUE(lock) << lock.error().chain();
    EXPECT_EQ(read_file(lock_path(dir)), fmt::format("{}\n", ::getpid()));
}

// A file still locked by somebody, but recording no live holder, is replaced
// by a new file once.
TEST(InstanceLock, LockedFileWithoutLiveHolderIsReplaced) {
    // Each content leaves no usable live holder: empty, letters, negative, too large for 32 bits,
    // a value beyond any pid, or a dead pid.
    const std::string contents[] = {"",           "letters\n",    "-5\n",
                                    "4294967296", "4294967295\n", fmt::format("{}\n", dead_pid())};
    for (const auto& content : contents) {
        TempDir dir;
        std::filesystem::create_directories(dir.path() / "locks");
        std::ofstream(lock_path(dir)) << content;
        // The holder uses a bare flock, so the file keeps its crafted content while it stays
        // locked.
        LockHolderProcess holder(lock_path(dir), false);
        auto lock = acquire_instance_lock(dir.path(), CONFIG_ID);
        ASSERT_TRUE(lock) << '"' << content << "\": " << lock.error().chain();
        EXPECT_EQ(read_file(lock_path(dir)), fmt::format("{}\n", ::getpid()));
    }
}

TEST(InstanceLock, ReportsWhatCouldNotBeCreated) {
    TempDir dir;
    std::ofstream(dir.path() / "not-a-directory") << "x";
    // A regular file where the base directory should be makes the 'locks' directory impossible to
    // create.
    auto no_dir = acquire_instance_lock(dir.path() / "not-a-directory", CONFIG_ID);
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().message(), "failed to access lock directory");

    // A directory sitting at the lock file's own path makes the open fail, and the error must
    // carry the OS error code.
    std::filesystem::create_directories(lock_path(dir));
    auto no_file = acquire_instance_lock(dir.path(), CONFIG_ID);
    ASSERT_FALSE(no_file);
    EXPECT_EQ(no_file.error().message(),
              fmt::format("failed to create/open {}", lock_path(dir).string()));
    EXPECT_TRUE(no_file.error().os_error());
}

}  // namespace
}  // namespace varnelo
