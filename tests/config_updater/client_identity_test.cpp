/*
 * Checks gather_client_identity, which fills the identity reported to the configuration service.
 * uid comes from the first of the given machine-id files that can be read. The fixed fields come
 * from the build, and host comes from the kernel node name. Each case writes its own files into
 * one temporary directory.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fstream>

#include "base/build_info.hpp"
#include "base/text.hpp"
#include "config_updater/client_identity.hpp"
#include "support/temp_dir.hpp"

namespace varnelo {
namespace {

class ClientIdentityTest : public ::testing::Test {
  protected:
    // Writes the file only when content is given. Otherwise it returns the path of a file that
    // does not exist, which reads as unreadable.
    std::filesystem::path file(const std::string& name, std::optional<std::string> content) {
        auto path = dir_.path() / name;
        if (content) {
            std::ofstream(path, std::ios::binary) << *content;
        }
        return path;
    }

    testing::TempDir dir_;
};

TEST_F(ClientIdentityTest, MachineIdComesFromTheFirstReadableFile) {
    struct Case {
        std::optional<std::string> first;
        std::optional<std::string> second;
        std::string uid;
    };
    // A file that reads as empty after trimming settles the uid as "unknown" without trying the
    // next file. Bytes that are not UTF-8 and a 100000-byte file both count as unreadable, so the
    // second file is used.
    const std::vector<Case> cases{
        {"0123abcd\n", "ffff\n", "0123abcd"},
        {std::nullopt, " 89ab\r\n", "89ab"},
        // Read but blank: the second file is not asked.
        {"", "ffff", "unknown"},
        {" \n\t", "ffff", "unknown"},
        // Not UTF-8 counts as unreadable.
        {"\xFF\xFE", "ffff", "ffff"},
        {std::nullopt, std::nullopt, "unknown"},
        {std::nullopt, "", "unknown"},
        {"机器\n", std::nullopt, "机器"},
        {std::string(100000, 'a'), "ffff", "ffff"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The numbered tag keeps the files of different cases apart, since dir_ is shared by the
        // whole loop.
        const std::string tag = std::to_string(n++);
        auto identity =
            gather_client_identity({file("first" + tag, c.first), file("second" + tag, c.second)});
        EXPECT_EQ(identity.uid, c.uid) << tag;
    }
}

TEST_F(ClientIdentityTest, AnUnreadableFileIsSkipped) {
    // A directory opens but cannot be read.
    std::filesystem::create_directory(dir_.path() / "dir");
    auto identity = gather_client_identity({dir_.path() / "dir", file("second", "abc")});
    EXPECT_EQ(identity.uid, "abc");
}

TEST_F(ClientIdentityTest, ConstantsAndNodeName) {
    // With no files at all, uid falls back to "unknown".
    auto identity = gather_client_identity({});
    EXPECT_EQ(identity.uid, "unknown");
    EXPECT_EQ(identity.os, "linux");
    EXPECT_EQ(identity.arch, "x86_64");
    EXPECT_EQ(identity.ver, LAUNCHER_VERSION);
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    // The expected host is computed the same way the identity is built: the node name decoded
    // lossily as UTF-8, trimmed, and "unknown" when nothing is left.
    const std::string expected(trim(utf8_lossy(names.nodename)));
    EXPECT_EQ(identity.host, expected.empty() ? "unknown" : expected);
}

}  // namespace
}  // namespace varnelo
