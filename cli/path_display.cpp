#include "path_display.h"

#include "utf8.h"

namespace ostrevel::cli {
namespace {

void AppendHex(std::string& out, unsigned char byte) {
    constexpr char Digits[] = "0123456789abcdef";
    out += "\\x";
    out += Digits[byte >> 4];
    out += Digits[byte & 0xF];
}

}  // namespace

std::string EscapeForDisplay(std::string_view text, bool backslashes) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const std::size_t length = ValidUtf8SequenceLength(text.substr(at));
            // C1 control characters (U+0080 to U+009F) steer terminals too.
            if (length == 0 || (c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0)) {
                const std::size_t count = length == 0 ? 1 : length;
                for (std::size_t i = 0; i < count; ++i) {
                    AppendHex(out, static_cast<unsigned char>(text[at + i]));
                }
                at += count;
            } else {
                out.append(text.substr(at, length));
                at += length;
            }
            continue;
        }
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += backslashes ? "\\\\" : "\\";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    AppendHex(out, c);
                } else {
                    out += static_cast<char>(c);
                }
                break;
        }
        ++at;
    }
    return out;
}

std::string DisplayPath(PathView path) {
#ifdef _WIN32
    return EscapeForDisplay(ToUtf8(path), false);
#else
    return EscapeForDisplay(ToUtf8(path), true);
#endif
}

std::string DisplayMessage(const FileFailure& failure) {
    return std::string(failure.Prefix()) + "\"" + DisplayPath(failure.Display()) + "\"";
}

}  // namespace ostrevel::cli
