/*
 * Picks the interface language from an option or locale-style environment values, and keeps one
 * process-wide choice that only the first setter can fix.
 */
#include "base/language.hpp"

#include <array>
#include <atomic>
#include <cstdlib>

#include "base/text.hpp"

namespace varnelo {

std::optional<UiLang> parse_ui_lang(std::string_view text) {
    std::string tag(trim(text));
    if (tag.empty()) {
        return std::nullopt;
    }
    // Only ASCII letters are lowered; other bytes pass through, so a non-ASCII tag never matches.
    for (char& c : tag) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (c == '_') {
            c = '-';
        }
    }
    // Matches the whole tag or a prefix followed by '-': "zh_CN.UTF-8" becomes "zh-cn.utf-8" and
    // gives Chinese, while "zhx" matches nothing.
    auto names = [&tag](std::string_view lang) {
        return tag == lang ||
               (tag.size() > lang.size() && tag.starts_with(lang) && tag[lang.size()] == '-');
    };
    if (names("zh")) {
        return UiLang::Zh;
    }
    if (names("en")) {
        return UiLang::En;
    }
    return std::nullopt;
}

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

UiLang choose_ui_lang(const std::optional<std::string>& option, const EnvLookup& env) {
    if (option) {
        if (auto lang = parse_ui_lang(*option)) {
            return *lang;
        }
    }
    constexpr std::array variables{"VARNELO_UI_LANG", "LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* name : variables) {
        auto value = env(name);
        // A non-UTF-8 value, or one naming no known language such as "C" or "fr_FR", moves on to
        // the next variable.
        if (!value || !is_valid_utf8(*value)) {
            continue;
        }
        if (auto lang = parse_ui_lang(*value)) {
            return *lang;
        }
    }
    return UiLang::En;
}

namespace {
// 0 while unset, then 1 + the language.
std::atomic<int> stored_lang{0};
}  // namespace

UiLang current_lang() {
    // Acquire pairs with the acq_rel exchange below, so a reader sees either 0 or a complete
    // stored value.
    int stored = stored_lang.load(std::memory_order_acquire);
    return stored == 0 ? UiLang::En : static_cast<UiLang>(stored - 1);
}

void set_current_lang(UiLang lang) {
    int unset = 0;
    // The exchange succeeds only while the value is still 0, so among concurrent setters exactly
    // one wins.
    stored_lang.compare_exchange_strong(unset, static_cast<int>(lang) + 1,
                                        std::memory_order_acq_rel);
}

}  // namespace varnelo
