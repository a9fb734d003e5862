#include "utf8.h"

namespace ostrevel::cli {
namespace {

struct Prefix {
    std::size_t expected = 0;  // the sequence's length by its first byte; 0: no valid first byte
    std::size_t matched = 0;   // how many bytes from the start fit such a sequence
};

Prefix MatchSequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    Prefix prefix;
    // The second byte's range excludes overlong forms, surrogates and values
    // above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return {1, 1};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        prefix.expected = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        prefix.expected = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        prefix.expected = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {0, 0};
    }
    prefix.matched = 1;
    if (text.size() < 2 || byte(1) < low || byte(1) > high) {
        return prefix;
    }
    for (prefix.matched = 2; prefix.matched < prefix.expected; ++prefix.matched) {
        if (prefix.matched == text.size() || byte(prefix.matched) < 0x80 ||
            byte(prefix.matched) > 0xBF) {
            break;
        }
    }
    return prefix;
}

void AppendUtf8(std::string& out, char32_t value) {
    const auto put = [&](char32_t bits) { out += static_cast<char>(bits); };
    if (value < 0x80) {
        put(value);
    } else if (value < 0x800) {
        put(0xC0 | (value >> 6));
        put(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        put(0xE0 | (value >> 12));
        put(0x80 | ((value >> 6) & 0x3F));
        put(0x80 | (value & 0x3F));
    } else {
        put(0xF0 | (value >> 18));
        put(0x80 | ((value >> 12) & 0x3F));
        put(0x80 | ((value >> 6) & 0x3F));
        put(0x80 | (value & 0x3F));
    }
}

}  // namespace

std::size_t ValidUtf8SequenceLength(std::string_view text) {
    const Prefix prefix = MatchSequence(text);
    return prefix.matched == prefix.expected ? prefix.expected : 0;
}

std::size_t IllFormedUtf8Length(std::string_view text) {
    const Prefix prefix = MatchSequence(text);
    return prefix.matched == 0 ? 1 : prefix.matched;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = ValidUtf8SequenceLength(text.substr(at));
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string Wtf8FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) +
                                (char32_t{text[at + 1]} - 0xDC00));
            ++at;
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace ostrevel::cli
