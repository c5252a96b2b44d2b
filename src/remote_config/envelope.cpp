/*
 * Parses the signed configuration envelope by driving Boost.JSON's basic_parser with
 * EnvelopeHandler, which builds the three strings from the parser's events. depth_ tracks nesting:
 * the outermost object or array fixes the form, only values one level inside it are considered,
 * and deeper values are skipped. A refusal records its reason and sets a syntax error to stop the
 * parser, and parse_signed_config_envelope reports that reason in place of the parser's message.
 * finish then checks that each member arrived.
 */
#include "remote_config/envelope.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <array>
#include <optional>

namespace varnelo {
namespace {

using boost::json::error_code;
using boost::json::string_view;

// Boost.JSON's own document model keeps the last of several equal keys
// without a word, so the envelope is read straight from the parser's events:
// that is the only place a duplicate member can still be seen.
class EnvelopeHandler {
  public:
    // basic_parser reads these limits from its handler. The largest size_t leaves sizes unbounded
    // here.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    // Why the envelope was refused, when the handler refused it.
    std::optional<std::string> refusal;

    // For the array form this catches arrays shorter than three, such as ["d","s"] with length 2;
    // longer arrays were already refused in on_value. For the object form, the first missing
    // member is reported in the order data, sig, kid.
    Result<SignedConfigEnvelope> finish() {
        if (form_ == Form::array && array_length_ != members_.size()) {
            return Error("envelope array must hold exactly three strings");
        }
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (!members_[i]) {
                return Error("envelope member missing: " + std::string(member_names[i]));
            }
        }
        return SignedConfigEnvelope{std::move(*members_[0]), std::move(*members_[1]),
                                    std::move(*members_[2])};
    }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    // A nested container counts as one non-string value at its parent's level. So {"data": {}} is
    // refused, while an object under an unknown key is skipped along with everything inside it.
    bool on_object_begin(error_code& ec) {
        if (depth_ == 0) {
            form_ = Form::object;
        } else if (!on_value(ec, nullptr)) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool on_object_end(std::size_t, error_code&) {
        --depth_;
        return true;
    }
    bool on_array_begin(error_code& ec) {
        if (depth_ == 0) {
            form_ = Form::array;
        } else if (!on_value(ec, nullptr)) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool on_array_end(std::size_t, error_code&) {
        --depth_;
        return true;
    }

    // A key may arrive in several parts. Only keys of the top-level object are collected.
    bool on_key_part(string_view part, std::size_t, error_code&) {
        if (depth_ == 1) {
            key_.append(part.data(), part.size());
        }
        return true;
    }
    bool on_key(string_view part, std::size_t, error_code&) {
        if (depth_ == 1) {
            key_.append(part.data(), part.size());
            // The string is cleared after the move because a moved-from string has an unspecified
            // value, and the next key must start empty.
            current_key_ = std::move(key_);
            key_.clear();
        }
        return true;
    }

    // String parts are gathered at every depth; on_value decides whether the finished string
    // matters.
    bool on_string_part(string_view part, std::size_t, error_code&) {
        string_.append(part.data(), part.size());
        return true;
    }
    bool on_string(string_view part, std::size_t, error_code& ec) {
        string_.append(part.data(), part.size());
        std::string value = std::move(string_);
        string_.clear();
        return on_value(ec, &value);
    }

    bool on_number_part(string_view, error_code&) { return true; }
    // Numbers, booleans and null all report as non-string values, so any of them in a member's
    // place is refused.
    bool on_int64(std::int64_t, string_view, error_code& ec) { return on_value(ec, nullptr); }
    bool on_uint64(std::uint64_t, string_view, error_code& ec) { return on_value(ec, nullptr); }
    bool on_double(double, string_view, error_code& ec) { return on_value(ec, nullptr); }
    bool on_bool(bool, error_code& ec) { return on_value(ec, nullptr); }
    bool on_null(error_code& ec) { return on_value(ec, nullptr); }
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

  private:
    enum class Form { none, object, array };
    static constexpr std::array<std::string_view, 3> member_names{"data", "sig", "kid"};

    bool refuse(error_code& ec, std::string why) {
        refusal = std::move(why);
        ec = boost::json::error::syntax;
        return false;
    }

    // One value has been read; `text` is set when it was a string. Only
    // values directly inside the top-level object or array matter.
    bool on_value(error_code& ec, std::string* text) {
        // Depth 0 means the whole document is a scalar, such as "x" or 3.
        if (depth_ == 0) {
            return refuse(ec, "envelope must be an object or an array");
        }
        if (depth_ > 1) {
            return true;
        }
        std::size_t index = 0;
        if (form_ == Form::array) {
            // Every top-level array element is counted, so a fourth element is refused as soon as
            // it is read.
            index = array_length_++;
            if (index >= members_.size()) {
                return refuse(ec, "envelope array must hold exactly three strings");
            }
        } else {
            auto found = std::find(member_names.begin(), member_names.end(), current_key_);
            if (found == member_names.end()) {
                // An unknown key is ignored whatever its value and however often it repeats.
                return true;
            }
            index = static_cast<std::size_t>(found - member_names.begin());
            // The second occurrence of a member is refused even when both values are equal
            // strings.
            if (members_[index]) {
                return refuse(ec, "envelope member repeated: " + current_key_);
            }
        }
        if (text == nullptr) {
            return refuse(ec,
                          "envelope member is not a string: " + std::string(member_names[index]));
        }
        members_[index] = std::move(*text);
        return true;
    }

    Form form_ = Form::none;
    std::size_t depth_ = 0;
    std::size_t array_length_ = 0;
    std::string key_;
    std::string current_key_;
    std::string string_;
    std::array<std::optional<std::string>, 3> members_;
};

}  // namespace

Result<SignedConfigEnvelope> parse_signed_config_envelope(std::string_view text) {
    boost::json::basic_parser<EnvelopeHandler> parser{boost::json::parse_options{}};
    error_code ec;
    // With more set to false the buffer is the whole input. Anything after the one value that the
    // parser leaves unread shows up in the consumed check below.
    const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
    // The refusal is checked before ec because a refusal also sets ec to a syntax error, and the
    // recorded reason is the more specific one.
    if (parser.handler().refusal) {
        return Error(*parser.handler().refusal);
    }
    if (ec) {
        return Error("envelope is not valid JSON: " + ec.message());
    }
    if (consumed != text.size()) {
        return Error("envelope is followed by other data");
    }
    return parser.handler().finish();
}

}  // namespace varnelo
