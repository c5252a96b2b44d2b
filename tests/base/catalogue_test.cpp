/*
 * Tests the message catalogue: lookup in the process-wide language, which only its first store
 * fixes; format templates in both languages; and that every key has two different single-line
 * texts.
 */
#include <gtest/gtest.h>

#include "base/catalogue.hpp"

namespace varnelo {
namespace {

TEST(Catalogue, LookupBeforeTheLanguageIsFixedIsEnglishAndTheFirstStoreWins) {
    // This test owns the process-wide cell: nothing else in this binary sets it.
    EXPECT_EQ(text(Msg::fatal_error), "fatal error, exiting");
    // The second call has no effect, so Zh stays current.
    set_current_lang(UiLang::Zh);
    set_current_lang(UiLang::En);
    EXPECT_EQ(current_lang(), UiLang::Zh);
    EXPECT_EQ(text(Msg::fatal_error), "发生致命错误，正在退出");
}

TEST(Catalogue, TemplatesFillInBothLanguages) {
    EXPECT_EQ(fmt::format(fmt::runtime(text(Msg::banner, UiLang::En)), "4.0.4"),
              "Varnelo - A Simple & Easy SD-WAN Solution v4.0.4");
    EXPECT_EQ(fmt::format(fmt::runtime(text(Msg::download_progress, UiLang::En)), 25, "5.0 MB",
                          "20.0 MB", 2.0),
              "downloading core component, progress  25% (5.0 MB/20.0 MB) 2.0 MB/s");
    // 12.345 comes out as 12.3, so the template rounds the speed to one decimal.
    EXPECT_EQ(fmt::format(fmt::runtime(text(Msg::download_progress_no_total, UiLang::Zh)), "5.0 MB",
                          12.345),
              "正在下载核心组件，已下载 5.0 MB，速度 12.3 MB/s");
    EXPECT_EQ(text(Msg::start_core_failed, UiLang::En), "failed to start core component: ");
    EXPECT_EQ(text(Msg::start_core_failed, UiLang::Zh), "启动核心组件失败：");
}

TEST(Catalogue, EveryEntryHasTwoTextsWithoutLineBreaks) {
    // Walks every key value from 0 through stop_process_failed; a key numbered above it would not
    // be checked.
    for (int key = 0; key <= static_cast<int>(Msg::stop_process_failed); ++key) {
        for (UiLang lang : {UiLang::En, UiLang::Zh}) {
            auto entry = text(static_cast<Msg>(key), lang);
            EXPECT_FALSE(entry.empty()) << key;
            EXPECT_EQ(entry.find('\n'), std::string_view::npos) << key;
        }
        // An entry with the same English and Chinese text fails here.
        EXPECT_NE(text(static_cast<Msg>(key), UiLang::En), text(static_cast<Msg>(key), UiLang::Zh))
            << key;
    }
}

}  // namespace
}  // namespace varnelo
