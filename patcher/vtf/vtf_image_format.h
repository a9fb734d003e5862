#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ostrevel {

// Image formats by their number in the header, where the code needs one by
// name. Numbers 0 to 29 mean the same to every engine branch; from 30 on, the
// branch of the 2013 SDK (which reads up to 7.4) and the branches that write
// 7.5 (Alien Swarm on, continued by Strata Source's 7.6) number them
// differently. ImageFormatTable() holds every number with what it means.
inline constexpr std::int32_t FormatRgba8888 = 0;
inline constexpr std::int32_t FormatBgrx8888 = 16;
inline constexpr std::int32_t FormatRgba16161616F = 24;
inline constexpr std::int32_t FormatRgba16161616 = 25;
inline constexpr std::int32_t FormatRgba32323232F = 29;
// In the 7.5 writers' numbering.
inline constexpr std::int32_t FormatRg1616F = 30;
inline constexpr std::int32_t FormatRg3232F = 31;
inline constexpr std::int32_t FormatRgbx8888 = 32;
inline constexpr std::int32_t FormatRgba1010102 = 36;
inline constexpr std::int32_t FormatBgra1010102 = 37;
inline constexpr std::int32_t FormatR16F = 38;
// In the 7.4 readers' numbering.
inline constexpr std::int32_t FormatAti2n = 37;
inline constexpr std::int32_t FormatAti1n = 38;
// Added by 7.6.
inline constexpr std::int32_t FormatR8 = 69;
inline constexpr std::int32_t FormatBc7 = 70;
inline constexpr std::int32_t FormatBc6h = 71;
// The header's value for "no low-resolution image".
inline constexpr std::int32_t FormatNone = -1;

// How much room an image of a format takes: bytes per pixel, or bytes per 4x4
// block for the block-compressed formats. None (0) where the layout is not
// certain: a palette no VTF stores, a depth or an empty format.
struct ImageFormatSize {
    std::uint32_t bytesPerUnit = 0;
    bool blocks = false;

    bool Known() const { return bytesPerUnit != 0; }
    friend bool operator==(const ImageFormatSize&, const ImageFormatSize&) = default;
};

// The engine branches that give a number its meaning.
enum class Lineage {
    Every,      // 0 to 29: every version and branch
    Readers74,  // the 2013 SDK's branch and the tools built on it, which read up to 7.4
    Writers75,  // Alien Swarm and the branches after it, which write 7.5 and 7.6
    Writers76,  // what Strata Source's 7.6 adds
};

// What becomes of a 7.5 or 7.6 texture whose format number means this.
enum class FormatFate {
    Relabel,    // 7.4 readers read the number alike: the version alone changes
    Renumber,   // the same data under the number 7.4 readers give the format
    Transcode,  // rewritten without loss, pixel for pixel, in a format 7.4 defines
    Skip,       // nothing a 7.4 reader could show as the texture meant
};

// One meaning of a format number, in the lineage that gives it.
struct FormatMeaning {
    std::int32_t number = 0;
    std::string_view name;  // as the engine's headers spell it, without IMAGE_FORMAT_
    Lineage lineage = Lineage::Every;
    ImageFormatSize size;
    FormatFate fate = FormatFate::Relabel;
    std::int32_t target = 0;  // for Renumber and Transcode: the 7.4 number written
    // For Transcode: how the target holds the data; whether the target's alpha
    // is the source's (else it is opaque, and the alpha flags are cleared).
    std::string_view how;
    bool keepsAlpha = false;
    // What the format is, where it has no certain size: "a depth format".
    std::string_view kind;
};

// Every meaning of every number the program knows, by number, then lineage.
std::span<const FormatMeaning> ImageFormatTable();

// What a number means to the 7.5 and 7.6 writers, and to the 7.4 readers;
// null where they define none.
const FormatMeaning* WritersMeaning(std::int32_t format);
const FormatMeaning* ReadersMeaning(std::int32_t format);

// Whether the two lineages read the number as two textures of different
// sizes, either of which can be lowered (37 and 38): then only the size of
// the image data tells which one a file holds.
bool LayoutDecides(std::int32_t format);

// A format named for a reason, by what it is to the lineage that writes it
// and by what 7.4 readers would make of it: "image format 39 (D16 in 7.5
// writers), a depth format that is not a texture". `field` names the header
// field ("image format", "low-resolution image format").
std::string DescribeFormat(std::string_view field, std::int32_t format);

// The bytes of one image; the dimensions are at most 65535, so it cannot
// overflow. Blocks cover whole 4x4 squares, also below 4 pixels.
std::uint64_t ImageBytes(ImageFormatSize size, std::uint32_t width, std::uint32_t height,
                         std::uint32_t depth);

// A dimension of mip level `level` (0 the largest): halved from one level to
// the next, down to 1; dimensions fit 16 bits, so from level 16 on it is 1.
inline std::uint32_t MipDimension(std::uint32_t size, unsigned level) {
    return level >= 16 ? 1 : std::max<std::uint32_t>(1, size >> level);
}

}  // namespace ostrevel
