/*
 * Decodes strict base64 with a 256-entry table built at compile time, in which every byte outside
 * the standard alphabet maps to invalid_symbol. decode_base64 checks the length and the trailing
 * padding first. It then shifts six bits per symbol into an accumulator and emits a byte each time
 * eight bits are ready.
 */
#include "remote_config/base64.hpp"

#include <array>
#include <cstdint>

namespace varnelo {
namespace {

constexpr std::uint8_t invalid_symbol = 0xFF;

constexpr std::array<std::uint8_t, 256> make_symbol_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(invalid_symbol);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> symbol_value = make_symbol_table();

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    // Only the last one or two characters count as padding. An '=' anywhere else maps to
    // invalid_symbol and is refused in the loop.
    if (!text.empty() && text.back() == '=') {
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    const std::size_t symbols = text.size() - padding;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    // Example "QQ==": Q is 16, so bits is 16 with 6 bits pending. The second Q gives bits 1040
    // with 12 pending, so one byte (1040 >> 4) & 0xFF = 65, 'A', is emitted and 4 bits remain. At
    // most 13 bits are ever pending, so bits shifted out of the 32-bit accumulator are never
    // needed.
    for (std::size_t i = 0; i < symbols; ++i) {
        const std::uint8_t value = symbol_value[static_cast<unsigned char>(text[i])];
        if (value == invalid_symbol) {
            return std::nullopt;
        }
        bits = (bits << 6) | value;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
        }
    }
    // Whatever is left over carries no data; a non-zero remainder would give
    // a second spelling of the same bytes.
    if ((bits & ((1u << bit_count) - 1)) != 0) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace varnelo
