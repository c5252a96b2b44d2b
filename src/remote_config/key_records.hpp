#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnelo {

// One published key entry: "<kid>=<base64 key>".
struct KeyEntry {
    std::string kid;
    std::string value;
};

// The text of one TXT record from its joined character-strings: UTF-8, each
// invalid sequence replaced by U+FFFD.
std::string key_record_text(std::string_view raw_record);

// The entries of a record text, in order. Entries are separated by runs of
// white space, ";" and ","; each is split at its first "="; the value loses
// surrounding white space, then double quotes, then single quotes, then white
// space again. Entries without "=" are left out.
std::vector<KeyEntry> parse_key_entries(std::string_view record_text);

// The value of the first entry named exactly `kid` whose value is not empty,
// searching the records in order.
std::optional<std::string> find_signing_key(const std::vector<std::string>& record_texts,
                                            std::string_view kid);

}  // namespace varnelo
