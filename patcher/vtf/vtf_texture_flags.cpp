#include "vtf_texture_flags.h"

#include <array>

namespace ostrevel {
namespace {

constexpr FlagMeaning Same(std::uint32_t bit, std::string_view name) {
    return {bit, name, name, FlagFate::Keep, 0};
}

constexpr FlagMeaning Kept(std::uint32_t bit, std::string_view writers, std::string_view readers) {
    return {bit, writers, readers, FlagFate::Keep, 0};
}

constexpr FlagMeaning Cleared(std::uint32_t bit, std::string_view writers,
                              std::string_view readers) {
    return {bit, writers, readers, FlagFate::Clear, 0};
}

// The 7.5 writers' names are those of the public vtf_declarations.h of the
// branch that writes 7.5 on PC (its console builds give the top two bits
// other names); Strata Source's 7.6 keeps the 7.5 header as it is. The 7.4
// readers' are those of the 2013 SDK's public/vtf/vtf.h as published now;
// its earlier publication named the bits it now calls STAGING_MEMORY to
// IGNORE_PICMIP and STREAMABLE_* unused. What each 7.4 reader does with a
// bit, and so why it is kept, moved or cleared, is in
// docs/vtf-texture-flags.md.
constexpr std::array Table{
    Same(0x00000001, "POINTSAMPLE"),
    Same(0x00000002, "TRILINEAR"),
    Same(0x00000004, "CLAMPS"),
    Same(0x00000008, "CLAMPT"),
    Same(0x00000010, "ANISOTROPIC"),
    Same(0x00000020, "HINT_DXT5"),
    // Which writer set it cannot be told: the writers that keep the older
    // numbers in every version mean sRGB by it, as 7.4 readers do.
    Kept(0x00000040, "PWL_CORRECTED", "SRGB"),
    Same(0x00000080, "NORMAL"),
    Same(0x00000100, "NOMIP"),
    Same(0x00000200, "NOLOD"),
    Same(0x00000400, "ALL_MIPS"),
    Same(0x00000800, "PROCEDURAL"),
    Same(0x00001000, "ONEBITALPHA"),
    Same(0x00002000, "EIGHTBITALPHA"),
    Same(0x00004000, "ENVMAP"),
    Same(0x00008000, "RENDERTARGET"),
    Same(0x00010000, "DEPTHRENDERTARGET"),
    Same(0x00020000, "NODEBUGOVERRIDE"),
    Same(0x00040000, "SINGLECOPY"),
    FlagMeaning{SrgbFlag75, "SRGB", "STAGING_MEMORY", FlagFate::Translate, SrgbFlag74},
    Cleared(0x00100000, "DEFAULT_POOL", "IMMEDIATE_CLEANUP"),
    Cleared(0x00200000, "COMBINED", "IGNORE_PICMIP"),
    Kept(0x00400000, "ASYNC_DOWNLOAD", "UNUSED_00400000"),
    Same(0x00800000, "NODEPTHBUFFER"),
    Kept(0x01000000, "SKIP_INITIAL_DOWNLOAD", "UNUSED_01000000"),
    Same(0x02000000, "CLAMPU"),
    Same(0x04000000, "VERTEXTEXTURE"),
    Same(0x08000000, "SSBUMP"),
    Kept(0x10000000, "MOST_MIPS", "UNUSED_10000000"),
    Same(0x20000000, "BORDER"),
    Cleared(0x40000000, "UNUSED_40000000", "STREAMABLE_COARSE"),
    Cleared(0x80000000, "UNUSED_80000000", "STREAMABLE_FINE"),
};

// Every bit that does not stay where it is.
constexpr std::uint32_t NotKept = [] {
    std::uint32_t bits = 0;
    for (const FlagMeaning& meaning : Table) {
        if (meaning.fate != FlagFate::Keep) {
            bits |= meaning.bit;
        }
    }
    return bits;
}();

}  // namespace

std::span<const FlagMeaning> TextureFlagTable() {
    return Table;
}

std::uint32_t LowerTextureFlags(std::uint32_t flags) {
    std::uint32_t lowered = flags & ~NotKept;
    for (const FlagMeaning& meaning : Table) {
        if (meaning.fate == FlagFate::Translate && (flags & meaning.bit) != 0) {
            lowered |= meaning.target;
        }
    }
    return lowered;
}

}  // namespace ostrevel
