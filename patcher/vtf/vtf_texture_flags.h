#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ostrevel {

// The header's 32 texture flags, beside the table of image formats: several
// bits mean one thing to the branches that write 7.5 (Alien Swarm on,
// continued by Strata Source's 7.6) and another to the branch of the 2013
// SDK, whose readers stop at 7.4. TextureFlagTable() holds every bit with
// both meanings and what becomes of it; docs/vtf-texture-flags.md gives the
// sources.
inline constexpr std::uint32_t SrgbFlag74 = 0x00000040;
inline constexpr std::uint32_t SrgbFlag75 = 0x00080000;

// What becomes of a bit set in a 7.5 or 7.6 texture that is lowered.
enum class FlagFate {
    Keep,       // 7.4 readers read it as the writers meant it, or do nothing with it
    Translate,  // 7.4 readers give the writers' meaning another bit: it moves there
    Clear,      // 7.4 readers would make or load the texture otherwise than meant
};

struct FlagMeaning {
    std::uint32_t bit = 0;
    // As the engines' headers name the bit, without TEXTUREFLAGS_: to the 7.5
    // and 7.6 writers, and to the 7.4 readers.
    std::string_view writers;
    std::string_view readers;
    FlagFate fate = FlagFate::Keep;
    std::uint32_t target = 0;  // for Translate: the bit 7.4 readers give the meaning
};

// Every bit, from 0x00000001 up.
std::span<const FlagMeaning> TextureFlagTable();

// The flags a 7.4 reader must find for a 7.5 or 7.6 texture to be read as its
// writer meant it. Lowering twice changes nothing more: a file whose flags
// were lowered before its version byte was lowers to the same flags again.
std::uint32_t LowerTextureFlags(std::uint32_t flags);

}  // namespace ostrevel
