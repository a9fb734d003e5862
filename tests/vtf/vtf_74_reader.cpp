/*
 * Parses a VTF file held in memory the way a 7.4 reader would, accepting major version 7 with
 * minor 0 to 4, and answers with either the loaded texture or the reason for refusing it. Read74
 * checks the fixed header first, then builds a dictionary of resources, copies out the thumbnail
 * and the resource chunks, and last walks the image data with a running offset. Tags are looked up
 * by binary search, so an entry standing out of order can count as absent even though it is in the
 * file. The streaming settings are worked out after the chunks are copied, because they may be
 * stored in one.
 */
#include "vtf_74_reader.h"

#include <algorithm>
#include <optional>

namespace ostrevel::test {
namespace {

using Tag = std::array<std::uint8_t, 3>;

// Tags are compared as little-endian numbers, so this one sorts before the image tag, and both
// sort before the stream settings.
constexpr Tag LowResTag{0x01, 0, 0};
constexpr Tag ImageTag{0x30, 0, 0};
constexpr Tag StreamSettingsTag{'S', 'T', 'R'};

constexpr std::uint32_t EnvironmentMap = 0x4000;
constexpr std::uint32_t StreamableCoarse = 0x40000000;
constexpr std::uint32_t StreamableFine = 0x80000000;
// The bits 7.3 and older did not define, cleared when such a file is read.
constexpr std::uint32_t UndefinedBefore74 = 0xD1780400;
// The finest level a texture streamed in two parts holds in its coarse part.
constexpr std::uint32_t StreamingStartMip = 3;
// Width, height, depth and frames, each rounded down to a power of two, may
// multiply to 32 Mi at most.
constexpr std::uint32_t MaxPixelsLog2 = 25;
constexpr std::uint32_t MaxResources = 32;
// The formats it numbers: -1 (none) to 38, ATI1N.
constexpr std::int32_t FormatCount = 39;
// Set in an entry's flag byte when its four-byte value is the data itself and not an offset to a
// chunk.
constexpr std::uint8_t NoDataChunk = 0x02;

// Builds a little-endian number from up to four bytes: 34 12 gives 0x1234. It checks no bounds, so
// callers must first make sure the file reaches offset + size.
std::uint32_t Get(std::span<const std::byte> file, std::size_t offset, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value |= static_cast<std::uint32_t>(file[offset + i]) << (8 * i);
    }
    return value;
}

// Compares the size with what remains after the offset instead of adding the two, so huge values
// cannot wrap around. An empty range at the very end of the file fits.
bool Fits(std::span<const std::byte> file, std::uint64_t offset, std::uint64_t size) {
    return offset <= file.size() && size <= file.size() - offset;
}

// Copies the range out, so the result does not depend on the file's buffer. The range must have
// passed Fits.
Bytes Slice(std::span<const std::byte> file, std::uint64_t offset, std::uint64_t size) {
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(offset);
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(size));
}

// The first byte weighs least: 'S', 'T', 'R' becomes 0x525453. The order of the dictionary is
// therefore decided by the third byte first.
std::uint32_t Key(const Tag& tag) {
    return std::uint32_t{tag[0]} | (std::uint32_t{tag[1]} << 8) | (std::uint32_t{tag[2]} << 16);
}

// The reader's lookup: a binary search on the tag read as a little-endian
// number, which finds only what stands in ascending order around it.
const Loaded74::Entry* Search(const std::vector<Loaded74::Entry>& dictionary, const Tag& tag) {
    // The tag, if it can be found, lies in the half-open range from low to high. With the entries
    // stored as 0x30, 0x01, a search for 0x30 looks at 0x01 first, moves low past the end and
    // finds nothing.
    std::size_t low = 0;
    std::size_t high = dictionary.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const std::uint32_t key = Key(dictionary[middle].tag);
        if (key == Key(tag)) {
            return &dictionary[middle];
        }
        if (key > Key(tag)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return nullptr;
}

// Rounds down, so 33 gives 5. Both 0 and 1 give 0.
std::uint32_t Log2(std::uint32_t value) {
    std::uint32_t log = 0;
    while (value >>= 1) {
        ++log;
    }
    return log;
}

// Bytes a pixel, or a 4x4 block, of the formats as 7.4 readers number them;
// none for the depth and empty formats and for "no format".
struct FormatSize {
    std::uint32_t bytes = 0;
    bool blocks = false;
};

// The zeros in the table at 13, 14, 15 and 20 are never returned, because the switch answers for
// those block formats first. Formats 30 to 36 and -1 have no size.
std::optional<FormatSize> SizeOf(std::int32_t format) {
    constexpr std::array<std::uint8_t, 30> PixelBytes = {4, 4, 3, 3, 2, 1, 2, 1, 1,  3,  //
                                                         3, 4, 4, 0, 0, 0, 4, 2, 2,  2,  //
                                                         0, 2, 2, 4, 8, 8, 4, 4, 12, 16};
    switch (format) {
        case 13:  // DXT1
        case 20:  // DXT1 with one-bit alpha
        case 38:  // ATI1N
            return FormatSize{8, true};
        case 14:  // DXT3
        case 15:  // DXT5
        case 37:  // ATI2N
            return FormatSize{16, true};
        default:
            break;
    }
    if (format >= 0 && format < 30) {
        return FormatSize{PixelBytes[static_cast<std::size_t>(format)], false};
    }
    return std::nullopt;
}

// Blocks are counted with each side rounded up: 13 x 7 in 16-byte blocks takes 4 * 2 * 16 = 128
// bytes. The first factor is widened to 64 bits so that the product is not cut to 32. A side of 0
// gives 0 bytes.
std::uint64_t ImageSize(FormatSize size, std::uint32_t width, std::uint32_t height,
                        std::uint32_t depth) {
    if (size.blocks) {
        return std::uint64_t{(width + 3) / 4} * ((height + 3) / 4) * depth * size.bytes;
    }
    return std::uint64_t{width} * height * depth * size.bytes;
}

// A side never shrinks below 1: a height of 7 is 3, 1 and 1 at levels 1, 2 and 3.
std::uint32_t Level(std::uint32_t side, std::uint32_t mip) {
    return std::max<std::uint32_t>(1, side >> mip);
}

// Levels down to 1 x 1 x 1.
std::uint32_t MipsOf(std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
    // The full chain is counted from the dimensions alone: 13 x 7 goes through 6 x 3 and 3 x 1 to
    // 1 x 1, which makes 4 levels.
    std::uint32_t mips = 1;
    while (width > 1 || height > 1 || depth > 1) {
        width = std::max<std::uint32_t>(1, width >> 1);
        height = std::max<std::uint32_t>(1, height >> 1);
        depth = std::max<std::uint32_t>(1, depth >> 1);
        ++mips;
    }
    return mips;
}

// Hands back an empty texture with the reason, so nothing of a half-read file reaches the caller.
Read74Result Refused(std::string why) {
    return {false, std::move(why), {}};
}

// The levels a stream-settings resource and the streaming flags leave to be
// loaded, and whether the data of the others is in the file to be passed over.
struct Available {
    // Level 0 is the largest, so first is the finest level to load and last the coarsest, both
    // included. If first is greater than last, no level is loaded.
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool othersStored = true;
};

// Starts from the whole chain, lets a stream-settings resource replace the range, then narrows it
// by the flags. Gives nothing when the settings chunk is too short.
std::optional<Available> AvailableLevels(const Loaded74& texture) {
    Available available{0, texture.mips - 1, true};
    if (const Loaded74::Entry* settings = Search(texture.dictionary, StreamSettingsTag)) {
        std::array<std::uint8_t, 4> bytes{};
        // The settings stand in the entry itself, lowest byte first: a value of 0x0502 means
        // levels 2 to 5.
        if ((settings->flags & NoDataChunk) != 0) {
            for (std::size_t i = 0; i < 4; ++i) {
                bytes[i] = static_cast<std::uint8_t>(settings->value >> (8 * i));
            }
        } else {
            // Looks among the chunks already copied, so Read74 must have filled the resources
            // before this call.
            const auto chunk = std::find_if(texture.resources.begin(), texture.resources.end(),
                                            [](const Loaded74::Resource& resource) {
                                                return resource.tag == StreamSettingsTag;
                                            });
            if (chunk == texture.resources.end() || chunk->data.size() < bytes.size()) {
                return std::nullopt;
            }
            for (std::size_t i = 0; i < 4; ++i) {
                bytes[i] = static_cast<std::uint8_t>(chunk->data[i]);
            }
        }
        // With settings present, levels outside the range are taken to be absent from the file, so
        // the image offset must not move for them.
        available = {bytes[0], bytes[1], false};
    }
    // The coarse flag counts only without the fine one, and leaves levels 3 and smaller images.
    // With the fine flag set, alone or beside it, levels 0 to 2 remain.
    if ((texture.flags & (StreamableCoarse | StreamableFine)) == StreamableCoarse) {
        available.first = std::max(available.first, StreamingStartMip);
    }
    if ((texture.flags & StreamableFine) != 0) {
        available.last = std::min(available.last, StreamingStartMip - 1);
    }
    return available;
}

}  // namespace

// Uses the reader's own search, so a tag that is in the table but out of order may be reported as
// not found.
bool Loaded74::Finds(std::array<std::uint8_t, 3> tag) const {
    return Search(dictionary, tag) != nullptr;
}

Read74Result Read74(std::span<const std::byte> file) {
    constexpr std::size_t BaseHeader = 16;
    if (file.size() < BaseHeader) {
        return Refused("shorter than the header's first 16 bytes");
    }
    if (file[0] != std::byte{'V'} || file[1] != std::byte{'T'} || file[2] != std::byte{'F'} ||
        file[3] != std::byte{0}) {
        return Refused("not a VTF file");
    }
    if (Get(file, 4, 4) != 7) {
        return Refused("major version " + std::to_string(Get(file, 4, 4)));
    }
    Loaded74 texture;
    texture.minor = static_cast<std::int32_t>(Get(file, 8, 4));
    if (texture.minor < 0 || texture.minor > 4) {
        return Refused("minor version " + std::to_string(texture.minor) +
                       ", which it does not read");
    }
    // The fixed fields as the compiler that built it padded them.
    const std::size_t headerEnd = texture.minor <= 1 ? 64 : 80;
    // Covers the fixed-offset reads below: they end before byte 63 up to minor version 1, and
    // before byte 72 for later ones.
    if (file.size() < headerEnd) {
        return Refused("the header is cut short");
    }
    texture.width = Get(file, 16, 2);
    texture.height = Get(file, 18, 2);
    texture.flags = Get(file, 20, 4);
    texture.frames = Get(file, 24, 2);
    texture.firstFrame = static_cast<std::uint16_t>(Get(file, 26, 2));
    texture.format = static_cast<std::int32_t>(Get(file, 52, 4));
    texture.storedMips = Get(file, 56, 1);
    const auto lowResFormat = static_cast<std::int32_t>(Get(file, 57, 4));
    std::uint32_t lowResWidth = Get(file, 61, 1);
    std::uint32_t lowResHeight = Get(file, 62, 1);
    // Older headers have no depth or resource count, so they get a depth of 1 and no table.
    texture.depth = texture.minor >= 2 ? Get(file, 63, 2) : 1;
    const std::uint32_t resourceCount = texture.minor >= 3 ? Get(file, 68, 4) : 0;
    // This has to happen before the flags are used. It clears both streaming bits, so those narrow
    // the levels of 7.4 files only, while the cube map bit is kept.
    if (texture.minor <= 3) {
        texture.flags &= ~UndefinedBefore74;
    }

    const bool cubeMap = (texture.flags & EnvironmentMap) != 0;
    if (cubeMap && (texture.width != texture.height || texture.depth != 1)) {
        return Refused("a cube map that is not square, or is a volume");
    }
    if (texture.width == 0 || texture.height == 0 || texture.depth == 0) {
        return Refused("a dimension of 0");
    }
    // Passing here does not mean the format can be sized: -1 and 30 to 36 are refused later, when
    // the image size is needed.
    if (texture.format < -1 || texture.format >= FormatCount) {
        return Refused("image format " + std::to_string(texture.format) +
                       ", which it does not define");
    }
    // Adding logarithms avoids an overflowing product. 4096 x 4096 with 2 frames gives 12 + 12 + 1
    // = 25 and passes; with 4 frames it gives 26 and is refused.
    if (Log2(texture.width) + Log2(texture.height) + Log2(texture.depth) + Log2(texture.frames) >
            MaxPixelsLog2 ||
        resourceCount > MaxResources) {
        return Refused("larger than it allows, or more than 32 resources");
    }
    texture.faces = cubeMap ? 7 : 1;
    // A 7.0 cube map is read with six faces though seven are allotted, so its seventh stays empty.
    texture.facesRead = cubeMap && texture.minor < 1 ? 6 : texture.faces;
    texture.mips = MipsOf(texture.width, texture.height, texture.depth);
    // One side of 0 means no thumbnail, and clearing both lets a format without a size through the
    // check below.
    if (lowResWidth == 0 || lowResHeight == 0) {
        lowResWidth = lowResHeight = 0;
    }
    if (lowResFormat < -1 || lowResFormat >= FormatCount) {
        return Refused("low-resolution format " + std::to_string(lowResFormat) +
                       ", which it does not define");
    }
    const std::optional<FormatSize> lowResSize = SizeOf(lowResFormat);
    if (!lowResSize && lowResWidth != 0) {
        return Refused("a low-resolution image in a format this reader does not size");
    }
    const std::uint64_t lowResBytes =
        lowResSize ? ImageSize(*lowResSize, lowResWidth, lowResHeight, 1) : 0;

    if (resourceCount > 0) {
        if (!Fits(file, headerEnd, std::uint64_t{resourceCount} * 8)) {
            return Refused("the resource table runs past the end of the file");
        }
        // An entry is eight bytes: three of tag, one of flags and four of value. File order is
        // kept and nothing is sorted, so the search meets the table as written.
        for (std::uint32_t i = 0; i < resourceCount; ++i) {
            const std::size_t at = headerEnd + 8 * i;
            texture.dictionary.push_back(
                {{static_cast<std::uint8_t>(file[at]), static_cast<std::uint8_t>(file[at + 1]),
                  static_cast<std::uint8_t>(file[at + 2])},
                 static_cast<std::uint8_t>(file[at + 3]),
                 Get(file, at + 4, 4)});
        }
    } else {
        // No table: the low-resolution image right after the header, then the
        // image data.
        if (lowResBytes != 0) {
            // Goes in before the image entry to keep the ascending order the search relies on.
            texture.dictionary.push_back({LowResTag, 0, static_cast<std::uint32_t>(headerEnd)});
        }
        // With an 80-byte header and a 16 x 16 DXT1 thumbnail of 128 bytes, the image data starts
        // at 208.
        texture.dictionary.push_back(
            {ImageTag, 0, static_cast<std::uint32_t>(headerEnd + lowResBytes)});
    }

    if (const Loaded74::Entry* lowRes = Search(texture.dictionary, LowResTag)) {
        if (!Fits(file, lowRes->value, lowResBytes)) {
            return Refused("the low-resolution image runs past the end of the file");
        }
        texture.lowRes = Slice(file, lowRes->value, lowResBytes);
    }
    for (const Loaded74::Entry& entry : texture.dictionary) {
        // Only the two images' entries with a flag byte of 0 are the images:
        // any other entry with a chunk is loaded as one.
        const bool image = entry.flags == 0 && (entry.tag == LowResTag || entry.tag == ImageTag);
        if ((entry.flags & NoDataChunk) != 0 || image) {
            continue;
        }
        if (!Fits(file, entry.value, 4)) {
            return Refused("a resource's chunk starts past the end of the file");
        }
        const auto size = static_cast<std::int32_t>(Get(file, entry.value, 4));
        // A chunk is a four-byte length followed by its data. A length with the top bit set reads
        // as negative and is refused here, so the cast back to unsigned keeps its value.
        if (size < 0 ||
            !Fits(file, std::uint64_t{entry.value} + 4, static_cast<std::uint32_t>(size))) {
            return Refused("a resource's chunk runs past the end of the file");
        }
        texture.resources.push_back({entry.tag, Slice(file, std::uint64_t{entry.value} + 4,
                                                      static_cast<std::uint32_t>(size))});
    }

    const Loaded74::Entry* image = Search(texture.dictionary, ImageTag);
    if (image == nullptr) {
        return Refused("no image data found in the resource table");
    }
    const std::optional<FormatSize> size = SizeOf(texture.format);
    if (!size) {
        return Refused("image format " + std::to_string(texture.format) +
                       ", a depth, empty or no format, which no lowered texture holds");
    }
    const std::optional<Available> available = AvailableLevels(texture);
    if (!available) {
        return Refused("a stream-settings chunk shorter than its four bytes");
    }
    texture.finestMip = available->first;
    // The settings may name a level beyond the chain, so the coarsest one is clamped to the last
    // that exists.
    texture.coarsestMip = std::min(available->last, texture.mips - 1);

    // Stored from the smallest level to the largest, frame by frame, face by
    // face; levels the header does not count are not in the file.
    texture.images.assign(texture.mips, std::vector<std::vector<Bytes>>(
                                            texture.frames, std::vector<Bytes>(texture.faces)));
    std::uint64_t at = image->value;
    // Counts down from mips - 1 to 0; testing before the decrement keeps the unsigned counter from
    // wrapping inside the loop.
    for (std::uint32_t mip = texture.mips; mip-- > 0;) {
        if (mip >= texture.storedMips) {
            continue;
        }
        const std::uint64_t bytes =
            ImageSize(*size, Level(texture.width, mip), Level(texture.height, mip),
                      Level(texture.depth, mip));
        // Levels left out keep their empty images. Where their data is stored, the offset still
        // moves past all their frames and faces, or the next level would be read from the wrong
        // place.
        if (mip > available->last || mip < available->first) {
            if (available->othersStored) {
                at += bytes * texture.frames * texture.facesRead;
            }
            continue;
        }
        for (std::uint32_t frame = 0; frame < texture.frames; ++frame) {
            for (std::uint32_t face = 0; face < texture.facesRead; ++face) {
                if (!Fits(file, at, bytes)) {
                    return Refused("the image data runs past the end of the file");
                }
                texture.images[mip][frame][face] = Slice(file, at, bytes);
                at += bytes;
            }
        }
    }
    // Levels passed over move the offset without a check of their own, so a file cut short within
    // them is caught here. Bytes left over after the images are accepted.
    if (at > file.size()) {
        return Refused("the image data runs past the end of the file");
    }
    return {true, {}, std::move(texture)};
}

}  // namespace ostrevel::test
