#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrevel::cli {

// One JSON object on one line, for JSON Lines: fields in the order they are
// added, and a line that is valid UTF-8 JSON whatever bytes a string holds.
// The adders have distinct names: a string literal would choose a bool
// overload over a string_view one.
class JsonObject {
public:
    // Text in UTF-8; each ill-formed part becomes U+FFFD (see JsonString).
    JsonObject& AddString(std::string_view key, std::string_view text);
    JsonObject& AddNumber(std::string_view key, std::int64_t value);
    JsonObject& AddBool(std::string_view key, bool value);
    // Bytes that need not be text, as a base64 string.
    JsonObject& AddBytes(std::string_view key, std::string_view bytes);

    // The object and its line break.
    std::string Line() const { return text_ + "}\n"; }

private:
    void AddKey(std::string_view key);

    std::string text_ = "{";
};

// A JSON string: in quotes, with quote, backslash and every control character
// escaped (C0, DEL and C1 as \u00XX, or \n, \t... where JSON has a short
// form), U+2028 and U+2029 escaped for readers that take JSON for JavaScript,
// and each ill-formed part of the UTF-8 replaced by one U+FFFD. Nothing a name
// holds can break the line or steer a terminal.
std::string JsonString(std::string_view text);

// Base64 with the standard alphabet and padding (RFC 4648, section 4).
std::string Base64(std::string_view bytes);

}  // namespace ostrevel::cli
