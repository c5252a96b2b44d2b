/*
 * Checks how a UI language is read from a single tag and how it is chosen among several sources.
 * parse_ui_lang trims white space, ignores case and accepts "zh" or "en" only when it is the whole
 * tag or is followed by a separator. choose_ui_lang tries the command-line option first and then
 * the environment variables in the order the cases show, falling back to English.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/language.hpp"

namespace varnelo {
namespace {

TEST(ParseUiLang, AcceptsChineseAndEnglishTagsOnly) {
    // Keys of a std::map are visited in sorted order, not in the order listed, which does not
    // matter because each case stands alone.
    const std::map<std::string, std::optional<UiLang>> cases{
        {"zh", UiLang::Zh},      {"ZH", UiLang::Zh},        {"zh_CN.UTF-8", UiLang::Zh},
        {"zh-TW", UiLang::Zh},   {"  en-GB  ", UiLang::En}, {"en", UiLang::En},
        {"en_US", UiLang::En},   {"\tEN\n", UiLang::En},    {"", std::nullopt},
        {"   ", std::nullopt},   {"zhx", std::nullopt},     {"chinese", std::nullopt},
        {"C", std::nullopt},     {"POSIX", std::nullopt},   {"C.UTF-8", std::nullopt},
        {"fr_FR", std::nullopt}, {"english", std::nullopt}, {"z", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(parse_ui_lang(input), expected) << '"' << input << '"';
    }
}

struct ChoiceCase {
    std::optional<std::string> option;
    std::map<std::string, std::string> env;
    UiLang expected;
};

// A source that is present but names no supported language, such as "fr", "" or "C", is passed
// over. It does not stop the search: LC_ALL=C still lets LANG decide. VARNELO_UI_LANG beats
// LC_ALL, LC_MESSAGES beats LANG, and with nothing usable the result is English.
TEST(ChooseUiLang, FirstSourceNamingALanguageWins) {
    const std::vector<ChoiceCase> cases{
        {"ZH", {}, UiLang::Zh},
        {" en-GB ", {{"LANG", "zh_CN.UTF-8"}}, UiLang::En},
        {"fr", {{"LANG", "zh_CN.UTF-8"}}, UiLang::Zh},
        {"", {{"LANG", "zh_CN.UTF-8"}}, UiLang::Zh},
        {std::nullopt, {{"VARNELO_UI_LANG", "en"}, {"LC_ALL", "zh_CN.UTF-8"}}, UiLang::En},
        {std::nullopt, {{"LC_ALL", "C"}, {"LANG", "zh_TW.UTF-8"}}, UiLang::Zh},
        {std::nullopt, {{"LC_MESSAGES", "zh"}, {"LANG", "en_US"}}, UiLang::Zh},
        {std::nullopt, {}, UiLang::En},
        {std::nullopt, {{"LANG", "zh"}}, UiLang::Zh},
        {std::nullopt, {{"LANG", "zhx"}}, UiLang::En},
        // A value that is not valid UTF-8 is skipped, not parsed.
        {std::nullopt, {{"VARNELO_UI_LANG", "zh\xff"}, {"LANG", "en"}}, UiLang::En},
    };
    for (const auto& c : cases) {
        // Stands in for getenv: a name that is not in the case's map reads as unset.
        auto env = [&c](const char* name) -> std::optional<std::string> {
            auto found = c.env.find(name);
            if (found == c.env.end()) {
                return std::nullopt;
            }
            return found->second;
        };
        EXPECT_EQ(choose_ui_lang(c.option, env), c.expected) << c.option.value_or("<none>");
    }
}

}  // namespace
}  // namespace varnelo
