#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrevel::cli {

// UTF-8 as the output needs it: where a name's bytes stop being UTF-8, and one
// byte form for every UTF-16 name.

// The length of the valid UTF-8 sequence at the start of `text`, or 0: no
// overlong forms, no surrogates, nothing above U+10FFFF. `text` is not empty.
std::size_t ValidUtf8SequenceLength(std::string_view text);

// At the start of `text`, where no valid sequence begins: how many bytes one
// U+FFFD stands for. The longest start of a valid sequence, else one byte: the
// "maximal subpart" that Unicode recommends and Python and browsers follow.
std::size_t IllFormedUtf8Length(std::string_view text);

bool IsValidUtf8(std::string_view text);

// UTF-16 as WTF-8: UTF-8, except that an unpaired surrogate keeps its own
// three bytes (ED A0 80 to ED BF BF), so that a Windows name that is not valid
// Unicode still has a byte form that gives it back, as Rust's OsString and
// Python's "surrogatepass" handle it.
std::string Wtf8FromUtf16(std::u16string_view text);

}  // namespace ostrevel::cli
