/*
 * Turns TXT record text into key entries and finds a key by its identifier. parse_key_entries
 * walks the text one code point at a time and closes an entry at each separator. parse_entry
 * splits that entry at its first "=" and strips the value. find_signing_key runs this over each
 * record in turn.
 */
#include "remote_config/key_records.hpp"

#include "base/text.hpp"

namespace varnelo {
namespace {

bool is_entry_separator(char32_t c) {
    return c == U';' || c == U',' || is_unicode_whitespace(c);
}

// Removes every repeat of `c` at each end independently, so "\"\"abc\"" becomes abc, and an
// unmatched quote is also removed.
std::string_view strip_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == c) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<KeyEntry> parse_entry(std::string_view entry) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view value = trim(entry.substr(equals + 1));
    value = trim(strip_char(strip_char(value, '"'), '\''));
    return KeyEntry{std::string(trim(entry.substr(0, equals))), std::string(value)};
}

}  // namespace

std::string key_record_text(std::string_view raw_record) {
    return utf8_lossy(raw_record);
}

std::vector<KeyEntry> parse_key_entries(std::string_view record_text) {
    std::vector<KeyEntry> entries;
    std::size_t entry_start = 0;
    std::size_t pos = 0;
    // Empty ranges are skipped, so runs of separators give no entries.
    auto close_entry = [&](std::size_t end) {
        if (end > entry_start) {
            if (auto entry = parse_entry(record_text.substr(entry_start, end - entry_start))) {
                entries.push_back(std::move(*entry));
            }
        }
    };
    while (pos < record_text.size()) {
        const std::size_t start = pos;
        // Separators are tested on decoded code points, so multi-byte white space also separates
        // entries. start is the separator's byte offset, and pos is now just past it. Example
        // "a=1;b=2": the ';' at offset 3 closes "a=1", entry_start becomes 4, and the final call
        // closes "b=2".
        if (is_entry_separator(next_code_point(record_text, pos))) {
            close_entry(start);
            entry_start = pos;
        }
    }
    close_entry(record_text.size());
    return entries;
}

std::optional<std::string> find_signing_key(const std::vector<std::string>& record_texts,
                                            std::string_view kid) {
    for (const std::string& record : record_texts) {
        for (KeyEntry& entry : parse_key_entries(trim(record))) {
            // An entry with an empty value is passed over. In "k1= k1=QUJD" the second entry wins
            // and gives QUJD.
            if (entry.kid == kid && !entry.value.empty()) {
                return std::move(entry.value);
            }
        }
    }
    return std::nullopt;
}

}  // namespace varnelo
