// A stand-in for the core component. What it does depends on its file name,
// because the launcher gives it nothing but its path:
//   *echo*         reads standard input to the end, reports, waits for a signal
//   *ignore-term*  the same, with SIGTERM ignored
//   *read-exit*    reads standard input to the end, reports, exits with 3
//   *exit-now*     exits with 0 at once, reading nothing
//   *quiet*        reads standard input to the end and waits for a signal
// The report goes to "<own path>.stdin" (the bytes read) and
// "<own path>.report" (key=value lines), each written whole under a temporary
// name first.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

std::string read_stdin() {
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            return data;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

void write_whole_file(const std::string& path, const std::string& content) {
    std::string temporary = path + ".tmp";
    std::ofstream(temporary, std::ios::binary) << content;
    std::rename(temporary.c_str(), path.c_str());
}

int open_descriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    return count - 1;  // the directory stream itself
}

void report(const std::string& self, const std::string& input) {
    struct sigaction pipe_action {};
    ::sigaction(SIGPIPE, nullptr, &pipe_action);
    sigset_t blocked;
    ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
    int blocked_count = 0;
    for (int s = 1; s < NSIG; ++s) {
        blocked_count += sigismember(&blocked, s) == 1 ? 1 : 0;
    }
    char cwd[4096] = "";
    ::getcwd(cwd, sizeof cwd);
    const char* run_by = ::getenv("RUN_BY_LAUNCHER");
    const char* mark = ::getenv("VARNELO_TEST_MARK");

    std::ostringstream out;
    out << "pid=" << ::getpid() << "\n"
        << "pgid=" << ::getpgid(0) << "\n"
        << "run_by_launcher=" << (run_by ? run_by : "(unset)") << "\n"
        << "mark=" << (mark ? mark : "(unset)") << "\n"
        << "cwd=" << cwd << "\n"
        << "sigpipe=" << (pipe_action.sa_handler == SIG_DFL ? "default" : "changed") << "\n"
        << "blocked=" << blocked_count << "\n"
        << "descriptors=" << open_descriptors() << "\n";
    write_whole_file(self + ".stdin", input);
    write_whole_file(self + ".report", out.str());
}

bool named(const std::string& self, const char* word) {
    return self.substr(self.rfind('/') + 1).find(word) != std::string::npos;
}

}  // namespace

int main(int, char** argv) {
    std::string self = argv[0];
    if (named(self, "exit-now")) {
        return 0;
    }
    if (named(self, "ignore-term")) {
        ::signal(SIGTERM, SIG_IGN);
    }
    std::string input = read_stdin();
    if (!named(self, "quiet")) {
        report(self, input);
    }
    if (named(self, "read-exit")) {
        return 3;
    }
    for (;;) {
        ::pause();
    }
}
