/*
 * Provides the stub tools and file helpers the service tests run against. StubTools writes one
 * shell script per tool into a bin directory that tests use as the search path. Each run of a stub
 * appends its command line to a shared calls.log. It then answers from files that script() lays
 * out under answers, keyed by tool, verb and call number. Tests script answers, run the code under
 * test, then read calls() back.
 */
#include "service/stub_tools.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace varnelo::testing {
namespace {

// Counts the calls per verb in <key>.count and answers with the files of the
// call's number, or of the highest scripted number below it.
constexpr std::string_view stub_script = R"(#!/bin/sh
PATH=/usr/bin:/bin
dir='{dir}'
tool='{tool}'
printf '%s\n' "$tool $*" >> "$dir/calls.log"
case $tool in
    systemctl) verb=$1; [ "$verb" = --user ] && verb=$2 ;;
    rc-service) verb=$2 ;;
    *) verb=$1 ;;
esac
key="$dir/answers/$tool-$verb"
n=$(( $(cat "$key.count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$key.count"
while [ "$n" -gt 1 ] && [ ! -e "$key.$n.status" ]; do n=$((n - 1)); done
[ -e "$key.$n.out" ] && cat "$key.$n.out"
[ -e "$key.$n.err" ] && cat "$key.$n.err" >&2
[ -e "$key.$n.status" ] || exit 0
status=$(cat "$key.$n.status")
[ "$status" = killed ] && kill -KILL $$
exit "$status"
)";

}  // namespace

// Both subdirectories are created up front, so stubs can be added and answers scripted in any
// order.
StubTools::StubTools(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "answers");
}

// The stub resets PATH to system directories, so its helper commands never resolve to other stubs
// in this bin directory. systemctl's verb skips a leading --user, and rc-service's verb is its
// second argument.
void StubTools::add(std::string_view tool) {
    auto path = dir_ / "bin" / tool;
    write_text(path, fmt::format(fmt::runtime(stub_script), fmt::arg("dir", dir_.string()),
                                 fmt::arg("tool", tool)));
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

void StubTools::script(std::string_view tool, std::string_view verb,
                       std::vector<StubAnswer> answers) {
    // Answers are numbered from 1 in call order, and the stub falls back to the highest scripted
    // number below the call's. For example, with one answer scripted, the third call finds no file
    // numbered 3 and reuses answer 1. A status of killed makes the stub send SIGKILL to itself.
    for (std::size_t i = 0; i < answers.size(); ++i) {
        auto key = dir_ / "answers" / fmt::format("{}-{}.{}", tool, verb, i + 1);
        const StubAnswer& answer = answers[i];
        write_text(key.string() + ".status",
                   answer.killed_by_signal ? "killed" : std::to_string(answer.exit_status));
        write_text(key.string() + ".out", answer.out);
        write_text(key.string() + ".err", answer.err);
    }
}

std::vector<std::string> StubTools::calls() const {
    std::vector<std::string> lines;
    // If no stub has run there is no log; file_text then yields empty text and the list is empty.
    std::istringstream log(file_text(dir_ / "calls.log"));
    for (std::string line; std::getline(log, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

unsigned file_mode(const std::filesystem::path& path) {
    struct stat info {};
    // Returns 0 when the file cannot be stat'ed. Otherwise it keeps the permission, set-id and
    // sticky bits and drops the file-type bits.
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

}  // namespace varnelo::testing
