#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnelo {

enum class UiLang { En, Zh };

// "zh", "zh-…", "en" or "en-…" after trimming, lower-casing ASCII and turning
// "_" into "-"; anything else is not a language we speak.
std::optional<UiLang> parse_ui_lang(std::string_view text);

// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// The option value first, then VARNELO_UI_LANG, LC_ALL, LC_MESSAGES and LANG;
// the first source that names a language wins, English when none does.
UiLang choose_ui_lang(const std::optional<std::string>& option, const EnvLookup& env = process_env);

// The process-wide language: English until set_current_lang is first called;
// later calls are ignored.
UiLang current_lang();
void set_current_lang(UiLang lang);

}  // namespace varnelo
