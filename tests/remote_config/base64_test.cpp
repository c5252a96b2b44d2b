#include <gtest/gtest.h>

#include "remote_config/base64.hpp"

namespace varnelo {
namespace {

TEST(Base64, DecodesOnlyTheCanonicalSpelling) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    const std::vector<Case> cases{
        {"", std::string()},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", std::string("\xFB\xFF\xBF", 3)},
        {"AA==", std::string(1, '\0')},
        {"Zg", std::nullopt},          // padding left out
        {"Zg=", std::nullopt},         // padding cut short
        {"Zh==", std::nullopt},        // unused bits set
        {"Zm9=", std::nullopt},        // unused bits set
        {"Zm9v ", std::nullopt},       // trailing space
        {" Zm9v", std::nullopt},       // leading space
        {"Zm9v\nYmFy", std::nullopt},  // line break inside
        {"Zm9vYmF\n", std::nullopt},   // line break at the end
        {"Zm-v", std::nullopt},        // URL-safe alphabet
        {"Zm_v", std::nullopt},
        {"Z===", std::nullopt},
        {"====", std::nullopt},
        {"Zg==Zg==", std::nullopt},  // padding in the middle
        {"Z=g=", std::nullopt},
        {"Zm9v\xC3\xA9", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_base64(c.text), c.bytes) << testing::PrintToString(c.text);
    }
}

TEST(Base64, DecodesKeyAndSignatureSizes) {
    const std::string key_text(43, 'A');
    EXPECT_EQ(decode_base64(key_text + "=")->size(), 32u);
    const std::string sig_text(86, 'A');
    EXPECT_EQ(decode_base64(sig_text + "==")->size(), 64u);
}

}  // namespace
}  // namespace varnelo
