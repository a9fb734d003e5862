#include "json_lines.h"

#include "utf8.h"

namespace ostrevel::cli {
namespace {

constexpr char HexDigits[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned value) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += HexDigits[(value >> shift) & 0xF];
    }
}

void AppendEscaped(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                AppendUnicodeEscape(out, c);
            } else {
                out += static_cast<char>(c);
            }
            break;
    }
}

// The code point of a valid sequence of two or three bytes.
unsigned CodePoint(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    if (sequence.size() == 2) {
        return ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    }
    return ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            AppendEscaped(out, c);
            ++at;
            continue;
        }
        const std::size_t length = ValidUtf8SequenceLength(text.substr(at));
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            at += IllFormedUtf8Length(text.substr(at));
            continue;
        }
        const std::string_view sequence = text.substr(at, length);
        const unsigned value = length <= 3 ? CodePoint(sequence) : 0;
        if ((value >= 0x80 && value <= 0x9F) || value == 0x2028 || value == 0x2029) {
            AppendUnicodeEscape(out, value);
        } else {
            out.append(sequence);
        }
        at += length;
    }
    out += '"';
    return out;
}

std::string Base64(std::string_view bytes) {
    constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t count = bytes.size() - at < 3 ? bytes.size() - at : 3;
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            group <<= 8;
            if (i < count) {
                group |= static_cast<unsigned char>(bytes[at + i]);
            }
        }
        for (std::size_t i = 0; i < 4; ++i) {
            out += i <= count ? Alphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
        }
    }
    return out;
}

void JsonObject::AddKey(std::string_view key) {
    if (text_.size() > 1) {
        text_ += ',';
    }
    text_ += JsonString(key);
    text_ += ':';
}

JsonObject& JsonObject::AddString(std::string_view key, std::string_view text) {
    AddKey(key);
    text_ += JsonString(text);
    return *this;
}

JsonObject& JsonObject::AddNumber(std::string_view key, std::int64_t value) {
    AddKey(key);
    text_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::AddBool(std::string_view key, bool value) {
    AddKey(key);
    text_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::AddBytes(std::string_view key, std::string_view bytes) {
    AddKey(key);
    text_ += '"' + Base64(bytes) + '"';
    return *this;
}

}  // namespace ostrevel::cli
