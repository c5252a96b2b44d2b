#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnelo::testing {

// One scripted answer of a stub tool.
struct StubAnswer {
    StubAnswer(int exit_status = 0, std::string out = {}, std::string err = {})
        : exit_status(exit_status), out(std::move(out)), err(std::move(err)) {}
    // Writes `err`, then ends the call with SIGKILL instead of an exit status.
    static StubAnswer killed(std::string err) {
        StubAnswer answer(0, {}, std::move(err));
        answer.killed_by_signal = true;
        return answer;
    }

    int exit_status;
    std::string out;
    std::string err;
    bool killed_by_signal = false;
};

// Stand-ins for "systemctl", "rc-service" and "rc-update": shell scripts in
// <dir>/bin that append each call ("systemctl status varnelo-…") to a log and
// answer from a script. The verb of a call is the argument after "--user" or
// the first one for systemctl, the second for rc-service, the first for
// rc-update. Unscripted verbs succeed silently.
class StubTools {
  public:
    explicit StubTools(std::filesystem::path dir);

    void add(std::string_view tool);
    // Answers of the successive calls of `tool verb`; the last one repeats.
    void script(std::string_view tool, std::string_view verb, std::vector<StubAnswer> answers);

    std::vector<std::string> calls() const;
    // The PATH value that finds the stubs and nothing else.
    std::string search_path() const { return (dir_ / "bin").string(); }

  private:
    std::filesystem::path dir_;
};

// The whole file, or "" when there is none.
std::string file_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view text);
// The permission bits of the file.
unsigned file_mode(const std::filesystem::path& path);

}  // namespace varnelo::testing
