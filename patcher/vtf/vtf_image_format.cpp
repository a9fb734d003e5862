#include "vtf_image_format.h"

#include <array>

namespace ostrevel {
namespace {

constexpr ImageFormatSize Pixels(std::uint32_t bytes) {
    return {bytes, false};
}

constexpr ImageFormatSize Blocks(std::uint32_t bytes) {
    return {bytes, true};
}

// A number every branch reads alike.
constexpr FormatMeaning Same(std::int32_t number, std::string_view name, ImageFormatSize size) {
    return {number, name, Lineage::Every, size, FormatFate::Relabel, number, {}, false, {}};
}

// A 7.4 readers' texture format that no writer of 7.5 numbers so.
constexpr FormatMeaning ReadBy74(std::int32_t number, std::string_view name, ImageFormatSize size) {
    return {number, name, Lineage::Readers74, size, FormatFate::Relabel, number, {}, false, {}};
}

// A 7.5 writers' format that 7.4 readers know under another number.
constexpr FormatMeaning Renumbered(std::int32_t number, std::string_view name, ImageFormatSize size,
                                   std::int32_t target) {
    return {number, name, Lineage::Writers75, size, FormatFate::Renumber, target, {}, false, {}};
}

constexpr FormatMeaning Transcoded(std::int32_t number, std::string_view name, Lineage lineage,
                                   ImageFormatSize size, std::int32_t target, std::string_view how,
                                   bool keepsAlpha) {
    return {number, name, lineage, size, FormatFate::Transcode, target, how, keepsAlpha, {}};
}

constexpr FormatMeaning Skipped(std::int32_t number, std::string_view name, Lineage lineage,
                                std::string_view kind) {
    return {number, name, lineage, {}, FormatFate::Skip, number, {}, false, kind};
}

constexpr std::string_view Depth74 = "a depth format";
constexpr std::string_view Depth = "a depth format that is not a texture";
constexpr std::string_view Console = "a game console's format, which no PC engine loads";
constexpr Lineage Readers = Lineage::Readers74;
constexpr Lineage Writers = Lineage::Writers75;

// The 2013 SDK's imageformat.h numbers the 7.4 readers' formats; the public
// headers of the branches from Alien Swarm on number the 7.5 writers'; the
// Strata Source wiki's "VTF Version 7.6" page adds 69 to 71. Packed formats
// are named from their lowest bits up, as the SDK's BGR565_t and BGRA5551_t
// lay them out: BGRA1010102 holds blue in bits 0 to 9, alpha in 30 and 31.
constexpr std::array Table{
    Same(0, "RGBA8888", Pixels(4)),
    Same(1, "ABGR8888", Pixels(4)),
    Same(2, "RGB888", Pixels(3)),
    Same(3, "BGR888", Pixels(3)),
    Same(4, "RGB565", Pixels(2)),
    Same(5, "I8", Pixels(1)),
    Same(6, "IA88", Pixels(2)),
    // A palette that no VTF stores: the data has no certain meaning or size.
    FormatMeaning{7,
                  "P8",
                  Lineage::Every,
                  {},
                  FormatFate::Relabel,
                  7,
                  {},
                  false,
                  "a palette that no VTF stores"},
    Same(8, "A8", Pixels(1)),
    Same(9, "RGB888_BLUESCREEN", Pixels(3)),
    Same(10, "BGR888_BLUESCREEN", Pixels(3)),
    Same(11, "ARGB8888", Pixels(4)),
    Same(12, "BGRA8888", Pixels(4)),
    Same(13, "DXT1", Blocks(8)),
    Same(14, "DXT3", Blocks(16)),
    Same(15, "DXT5", Blocks(16)),
    Same(16, "BGRX8888", Pixels(4)),
    Same(17, "BGR565", Pixels(2)),
    Same(18, "BGRX5551", Pixels(2)),
    Same(19, "BGRA4444", Pixels(2)),
    Same(20, "DXT1_ONEBITALPHA", Blocks(8)),
    Same(21, "BGRA5551", Pixels(2)),
    Same(22, "UV88", Pixels(2)),
    Same(23, "UVWQ8888", Pixels(4)),
    Same(24, "RGBA16161616F", Pixels(8)),
    Same(25, "RGBA16161616", Pixels(8)),
    Same(26, "UVLX8888", Pixels(4)),
    Same(27, "R32F", Pixels(4)),
    Same(28, "RGB323232F", Pixels(12)),
    Same(29, "RGBA32323232F", Pixels(16)),
    Skipped(30, "NV_DST16", Readers, Depth74),
    Transcoded(30, "RG1616F", Writers, Pixels(4), FormatRgba16161616F, "blue 0, alpha 1.0", false),
    Skipped(31, "NV_DST24", Readers, Depth74),
    Transcoded(31, "RG3232F", Writers, Pixels(8), FormatRgba32323232F, "blue 0, alpha 1.0", false),
    Skipped(32, "NV_INTZ", Readers, Depth74),
    Transcoded(32, "RGBX8888", Writers, Pixels(4), FormatBgrx8888, "red and blue swapped", false),
    Skipped(33, "NV_RAWZ", Readers, Depth74),
    Skipped(33, "NULL", Writers, "an empty format that holds no image"),
    Skipped(34, "ATI_DST16", Readers, Depth74),
    Renumbered(34, "ATI2N", Blocks(16), FormatAti2n),
    Skipped(35, "ATI_DST24", Readers, Depth74),
    Renumbered(35, "ATI1N", Blocks(8), FormatAti1n),
    Skipped(36, "NV_NULL", Readers, "an empty format"),
    Transcoded(36, "RGBA1010102", Writers, Pixels(4), FormatRgba16161616,
               "each channel widened by bit replication", true),
    ReadBy74(37, "ATI2N", Blocks(16)),
    Transcoded(37, "BGRA1010102", Writers, Pixels(4), FormatRgba16161616,
               "red and blue swapped, each channel widened by bit replication", true),
    ReadBy74(38, "ATI1N", Blocks(8)),
    Transcoded(38, "R16F", Writers, Pixels(2), FormatRgba16161616F, "green and blue 0, alpha 1.0",
               false),
    Skipped(39, "D16", Writers, Depth),
    Skipped(40, "D15S1", Writers, Depth),
    Skipped(41, "D32", Writers, Depth),
    Skipped(42, "D24S8", Writers, Depth),
    Skipped(43, "LINEAR_D24S8", Writers, Depth),
    Skipped(44, "D24X8", Writers, Depth),
    Skipped(45, "D24X4S4", Writers, Depth),
    Skipped(46, "D24FS8", Writers, Depth),
    Skipped(47, "D16_SHADOW", Writers, Depth),
    Skipped(48, "D24X8_SHADOW", Writers, Depth),
    Skipped(49, "LINEAR_BGRX8888", Writers, Console),
    Skipped(50, "LINEAR_RGBA8888", Writers, Console),
    Skipped(51, "LINEAR_ABGR8888", Writers, Console),
    Skipped(52, "LINEAR_ARGB8888", Writers, Console),
    Skipped(53, "LINEAR_BGRA8888", Writers, Console),
    Skipped(54, "LINEAR_RGB888", Writers, Console),
    Skipped(55, "LINEAR_BGR888", Writers, Console),
    Skipped(56, "LINEAR_BGRX5551", Writers, Console),
    Skipped(57, "LINEAR_I8", Writers, Console),
    Skipped(58, "LINEAR_RGBA16161616", Writers, Console),
    Skipped(59, "LE_BGRX8888", Writers, Console),
    Skipped(60, "LE_BGRA8888", Writers, Console),
    Transcoded(69, "R8", Lineage::Writers76, Pixels(1), FormatRgba8888, "red, 0, 0, 255", false),
    Transcoded(70, "BC7", Lineage::Writers76, Blocks(16), FormatRgba8888, "the decoded texels",
               true),
    Transcoded(71, "BC6H", Lineage::Writers76, Blocks(16), FormatRgba16161616F,
               "the decoded half floats, alpha 1.0", false),
};

// Where each number's meanings stand in the table, to the 7.4 readers and to
// the 7.5 and 7.6 writers (-1: none): every file asks a few times, so a
// lookup is one index, not a search.
constexpr std::int32_t Numbers = Table.back().number + 1;
struct Positions {
    std::array<std::int16_t, Numbers> readers{};
    std::array<std::int16_t, Numbers> writers{};
};

constexpr Positions IndexTable() {
    Positions positions;
    positions.readers.fill(-1);
    positions.writers.fill(-1);
    for (std::size_t i = 0; i < Table.size(); ++i) {
        const auto at = static_cast<std::size_t>(Table[i].number);
        if (Table[i].lineage != Lineage::Writers75 && Table[i].lineage != Lineage::Writers76) {
            positions.readers[at] = static_cast<std::int16_t>(i);
        }
        if (Table[i].lineage != Readers) {
            positions.writers[at] = static_cast<std::int16_t>(i);
        }
    }
    return positions;
}

constexpr Positions Index = IndexTable();

const FormatMeaning* Find(std::int32_t format, bool readers) {
    if (format < 0 || format >= Numbers) {
        return nullptr;
    }
    const auto at = static_cast<std::size_t>(format);
    const std::int16_t position = readers ? Index.readers[at] : Index.writers[at];
    return position < 0 ? nullptr : &Table[static_cast<std::size_t>(position)];
}

}  // namespace

std::span<const FormatMeaning> ImageFormatTable() {
    return Table;
}

const FormatMeaning* WritersMeaning(std::int32_t format) {
    return Find(format, false);
}

const FormatMeaning* ReadersMeaning(std::int32_t format) {
    return Find(format, true);
}

bool LayoutDecides(std::int32_t format) {
    const FormatMeaning* readers = ReadersMeaning(format);
    const FormatMeaning* writers = WritersMeaning(format);
    return readers != nullptr && writers != nullptr && readers != writers &&
           readers->fate != FormatFate::Skip && writers->fate != FormatFate::Skip &&
           readers->size.Known() && writers->size.Known() && readers->size != writers->size;
}

std::string DescribeFormat(std::string_view field, std::int32_t format) {
    std::string text = std::string(field) + " " + std::to_string(format);
    const FormatMeaning* writers = WritersMeaning(format);
    const FormatMeaning* readers = ReadersMeaning(format);
    if (writers == nullptr) {
        return text + ", which neither 7.4 readers nor 7.5 and 7.6 writers define";
    }
    if (writers->lineage == Lineage::Every) {
        return text + " (" + std::string(writers->name) + ")";
    }
    text += " (" + std::string(writers->name) +
            (writers->lineage == Lineage::Writers76 ? " in 7.6 writers)" : " in 7.5 writers)");
    const bool skipped = writers->fate == FormatFate::Skip;
    if (skipped) {
        text += ", " + std::string(writers->kind);
    }
    if (readers == nullptr) {
        return skipped ? text : text + ", which 7.4 readers do not define";
    }
    text += (skipped ? "; 7.4 readers take it for " : ", which 7.4 readers take for ") +
            std::string(readers->name);
    if (!readers->kind.empty()) {
        text += ", " + std::string(readers->kind);
    }
    return text;
}

std::uint64_t ImageBytes(ImageFormatSize size, std::uint32_t width, std::uint32_t height,
                         std::uint32_t depth) {
    if (size.blocks) {
        const std::uint64_t across = (std::uint64_t{width} + 3) / 4;
        const std::uint64_t down = (std::uint64_t{height} + 3) / 4;
        return across * down * depth * size.bytesPerUnit;
    }
    return std::uint64_t{width} * height * depth * size.bytesPerUnit;
}

}  // namespace ostrevel
