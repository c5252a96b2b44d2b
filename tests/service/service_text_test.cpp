/*
 * Table tests for the text helpers behind the service backends. They cover parsing service ids
 * into parts and names, turning tool output bytes into text, and quoting a word for a systemd
 * command line. They also cover rendering systemd units and OpenRC scripts from ServiceFileFields,
 * and finding an executable on a colon-separated search path. The executable lookup test builds
 * real files with chosen modes in a temporary directory.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/executable_lookup.hpp"
#include "service/output_text.hpp"
#include "service/service_files.hpp"
#include "service/service_id.hpp"
#include "service/stub_tools.hpp"
#include "support/temp_dir.hpp"

namespace varnelo {
namespace {

using std::nullopt;

TEST(ServiceId, ParsesDottedNamesAndNamesTheService) {
    struct Case {
        std::string text;
        ServiceId id;
        std::string script_name;
        std::string qualified_name;
    };
    // Text without a dot becomes the last part alone. Two parts fill the second and third fields,
    // while three or more split at the first two dots only, so com.acme.edge.node.x keeps
    // edge.node.x whole. The script name joins the second and third parts with a dash, or is the
    // last part alone, and the qualified name reproduces the input.
    const Case cases[] = {
        {"varnelo-0123456789abcdef",
         {nullopt, nullopt, "varnelo-0123456789abcdef"},
         "varnelo-0123456789abcdef",
         "varnelo-0123456789abcdef"},
        {"acme.edge", {nullopt, "acme", "edge"}, "acme-edge", "acme.edge"},
        {"com.acme.edge", {"com", "acme", "edge"}, "acme-edge", "com.acme.edge"},
        {"com.acme.edge.node.x",
         {"com", "acme", "edge.node.x"},
         "acme-edge.node.x",
         "com.acme.edge.node.x"},
        {"", {nullopt, nullopt, ""}, "", ""},
    };
    for (const auto& c : cases) {
        ServiceId id = ServiceId::parse(c.text);
        EXPECT_EQ(id, c.id) << c.text;
        EXPECT_EQ(id.script_name(), c.script_name) << c.text;
        EXPECT_EQ(id.qualified_name(), c.qualified_name) << c.text;
    }
}

TEST(OutputText, DecodesByByteOrderMark) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // A leading byte-order mark picks the encoding and is left out of the result. A truncated unit
    // counts as invalid, as the five-byte case shows: an odd byte count follows a two-byte mark.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xEF\xBB\xBFwith mark", "with mark"},
        {std::string("\xFE\xFF\x00h\x00\xE9\xD8\x3D\xDE\x00", 10), "h\xC3\xA9\xF0\x9F\x98\x80"},
        {std::string("\xFF\xFEh\x00i\x00", 6), "hi"},
        // Invalid in the selected encoding: nothing at all.
        {"bad \xFF byte", ""},
        {"\xEF\xBB\xBF\xC3", ""},
        {std::string("\xFF\xFEh\x00i", 5), ""},
        {std::string("\xFE\xFF\xDC\x00", 4), ""},
        {std::string("\xFE\xFF\xD8\x3D\x00h", 6), ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_output_text(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
    }
}

TEST(SystemdCommandWord, QuotesOnlyWhatSystemdWouldSplitOrUnescape) {
    struct Case {
        std::string word;
        std::string written;
    };
    // Plain paths, including non-ASCII bytes, pass unchanged. A space, tab, single or double
    // quote, backslash or newline wraps the whole word in double quotes. Inside the quotes, double
    // quotes and backslashes gain a backslash and a newline becomes backslash-n, while tabs and
    // single quotes stay literal.
    const Case cases[] = {
        {"/usr/local/bin/varnelo-launcher", "/usr/local/bin/varnelo-launcher"},
        {"/opt/v\xC3\xA4rnelo/launcher", "/opt/v\xC3\xA4rnelo/launcher"},
        {"/opt/my apps/launcher", "\"/opt/my apps/launcher\""},
        {"/opt/tab\there", "\"/opt/tab\there\""},
        {"/opt/it's", "\"/opt/it's\""},
        {"/opt/say \"hi\"", "\"/opt/say \\\"hi\\\"\""},
        {"/opt/back\\slash", "\"/opt/back\\\\slash\""},
        {"/opt/line\nbreak", "\"/opt/line\\nbreak\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(systemd_command_word(c.word), c.written) << c.word;
    }
}

const ServiceFileFields launcher_fields{
    .description = "varnelo-launcher service for config-id 0123456789abcdef",
    .program = "/usr/local/bin/varnelo-launcher",
    .arguments = "--run-as-service --config-id 0123456789abcdef",
    .working_directory = "/root/.varnelo",
};

TEST(ServiceFiles, SystemdUnitLineByLine) {
    // The arguments follow the program word unquoted, as one string.
    EXPECT_EQ(systemd_unit_text(launcher_fields),
              "[Unit]\n"
              "After=network.target syslog.target\n"
              "Description=varnelo-launcher service for config-id 0123456789abcdef\n"
              "StartLimitIntervalSec=0\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "WorkingDirectory=/root/.varnelo\n"
              "ExecStart=/usr/local/bin/varnelo-launcher --run-as-service --config-id "
              "0123456789abcdef\n"
              "Restart=always\n"
              "RestartSec=1\n"
              "LimitNOFILE=infinity\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
}

TEST(ServiceFiles, SystemdUnitQuotesAProgramPathWithASpace) {
    ServiceFileFields fields = launcher_fields;
    fields.program = "/opt/my apps/varnelo-launcher";
    fields.working_directory = "/home/my user/.varnelo";
    std::string unit = systemd_unit_text(fields);
    EXPECT_NE(unit.find("\nExecStart=\"/opt/my apps/varnelo-launcher\" --run-as-service "
                        "--config-id 0123456789abcdef\n"),
              std::string::npos)
        << unit;
    // Only the program goes through command-word quoting; the working directory is written as is,
    // space included.
    EXPECT_NE(unit.find("\nWorkingDirectory=/home/my user/.varnelo\n"), std::string::npos);
}

TEST(ServiceFiles, OpenRcScriptLineByLine) {
    ServiceFileFields fields = launcher_fields;
    fields.program = "/opt/my apps/varnelo-launcher";
    // Every value is wrapped in double quotes. Here depend() also uses logger, unlike the script
    // the OpenRC backend test expects from install.
    EXPECT_EQ(openrc_script_text(fields),
              "#!/sbin/openrc-run\n"
              "\n"
              "description=\"varnelo-launcher service for config-id 0123456789abcdef\"\n"
              "command=\"/opt/my apps/varnelo-launcher\"\n"
              "command_args=\"--run-as-service --config-id 0123456789abcdef\"\n"
              "pidfile=\"/run/${RC_SVCNAME}.pid\"\n"
              "command_background=\"yes\"\n"
              "directory=\"/root/.varnelo\"\n"
              "\n"
              "depend() {\n"
              "    need net\n"
              "    use logger\n"
              "}\n");
}

TEST(ExecutableLookup, FindsTheFirstExecutableFileOnTheSearchPath) {
    varnelo::testing::TempDir dir;
    auto make = [&](const std::string& relative, unsigned mode) {
        auto path = dir.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        varnelo::testing::write_text(path, "#!/bin/sh\n");
        std::filesystem::permissions(path, std::filesystem::perms(mode));
        return path;
    };
    // The candidates cover each rejected case: a file without execute bits, a directory with the
    // tool's name, and a second executable that must lose to the first on the path.
    make("plain/tool", 0644);
    std::filesystem::create_directories(dir.path() / "dir/tool");
    auto first = make("first/tool", 0755);
    make("second/tool", 0755);
    auto only_group = make("group/tool", 0710);
    const std::string d = dir.path().string();

    EXPECT_EQ(find_executable("tool", d + "/plain:" + d + "/dir:" + d + "/first:" + d + "/second"),
              first);
    // A group-only execute bit is enough for the file to count as executable.
    EXPECT_EQ(find_executable("tool", d + "/group"), only_group);
    EXPECT_EQ(find_executable("tool", d + "/plain:" + d + "/dir"), nullopt);
    EXPECT_EQ(find_executable("tool", ""), nullopt);
    EXPECT_EQ(find_executable("missing", d + "/first"), nullopt);
    // An empty entry does not mean the current directory.
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path() / "first");
    EXPECT_EQ(find_executable("tool", ":"), nullopt);
    std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace varnelo
