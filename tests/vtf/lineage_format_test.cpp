// Textures in the formats the 7.5 writers number from 30 to 38, lowered by
// HexFile and read back with the tests' own reader: every texel against the
// source's, worked out here apart from the program's code; 37 and 38 told
// apart by the size of the image data, as the 7.5 writers' formats or as
// ATI2N and ATI1N of the writers that keep the 7.4 readers' numbers; and the
// reasons of the textures left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "patcher/run/patch_file.h"
#include "support/case_name.h"
#include "support/patch_path.h"
#include "support/temp_tree.h"
#include "vtf_expectations.h"
#include "vtf_test_reader.h"
#include "vtf_test_writer.h"

namespace ostrevel::test {
namespace {

constexpr std::uint32_t AlphaFlags = 0x1000 | 0x2000;
constexpr std::uint32_t CubeMapFlag = 0x4000;

std::uint32_t Get(const Bytes& bytes, std::size_t offset, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    }
    return value;
}

void Put(Bytes& bytes, std::size_t offset, std::uint32_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        bytes[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    }
}

void Append(Bytes& bytes, std::uint32_t value, std::size_t size) {
    bytes.resize(bytes.size() + size);
    Put(bytes, bytes.size() - size, value, size);
}

// A channel of `bits` bits as 16 bits: its bit pattern repeated from the top
// down until 16 bits are filled.
std::uint32_t Repeated(std::uint32_t value, unsigned bits) {
    std::uint32_t wide = 0;
    for (unsigned k = 0; k < 16; ++k) {
        const unsigned from = bits - 1 - k % bits;
        wide |= ((value >> from) & 1u) << (15 - k);
    }
    return wide;
}

// What a 7.4 reader must find where a source face was: the texels rewritten
// in the 7.4 format, or the same bytes where only the number changes.
Bytes ExpectedFace(std::int32_t format, bool numbered74, const Bytes& source) {
    if (numbered74 || format == Ati2nOf75 || format == Ati1nOf75) {
        return source;
    }
    Bytes face;
    const auto pixel = [&](std::size_t size, auto each) {
        for (std::size_t at = 0; at < source.size(); at += size) {
            each(at);
        }
    };
    switch (format) {
        case Rg1616F:  // R, G as they are; blue 0, alpha 1.0 in half floats
            pixel(4, [&](std::size_t at) {
                Append(face, Get(source, at, 4), 4);
                Append(face, 0x3C000000, 4);
            });
            break;
        case Rg3232F:  // the same in 32-bit floats
            pixel(8, [&](std::size_t at) {
                Append(face, Get(source, at, 4), 4);
                Append(face, Get(source, at + 4, 4), 4);
                Append(face, 0, 4);
                Append(face, 0x3F800000, 4);
            });
            break;
        case R16F:
            pixel(2, [&](std::size_t at) {
                Append(face, Get(source, at, 2), 2);
                Append(face, 0, 4);
                Append(face, 0x3C00, 2);
            });
            break;
        case Rgbx8888:  // bytes R G B X become B G R X
            pixel(4, [&](std::size_t at) {
                for (const std::size_t byte : {2u, 1u, 0u, 3u}) {
                    face.push_back(source[at + byte]);
                }
            });
            break;
        case Rgba1010102:
        case Bgra1010102:
            pixel(4, [&](std::size_t at) {
                const std::uint32_t word = Get(source, at, 4);
                const unsigned redShift = format == Rgba1010102 ? 0 : 20;
                const unsigned blueShift = 20 - redShift;
                Append(face, Repeated((word >> redShift) & 0x3FF, 10), 2);
                Append(face, Repeated((word >> 10) & 0x3FF, 10), 2);
                Append(face, Repeated((word >> blueShift) & 0x3FF, 10), 2);
                Append(face, Repeated(word >> 30, 2), 2);
            });
            break;
        default:
            ADD_FAILURE() << "no expectation for format " << format;
    }
    return face;
}

// The 7.4 format each is lowered to, and whether it keeps the alpha flags
// (its alpha is the source's, not made opaque).
struct Lowering {
    std::int32_t target;
    bool keepsAlpha;
};

Lowering ExpectedLowering(std::int32_t format, bool numbered74) {
    if (numbered74) {
        return {format, true};
    }
    switch (format) {
        case Rg1616F:
        case R16F:
            return {Rgba16161616F, false};
        case Rg3232F:
            return {Rgba32323232F, false};
        case Rgbx8888:
            return {Bgrx8888, false};
        case Ati2nOf75:
            return {Ati2n, true};
        case Ati1nOf75:
            return {Ati1n, true};
        default:  // RGBA1010102, BGRA1010102
            return {Rgba16161616, true};
    }
}

bool IsTranscode(std::int32_t format, bool numbered74) {
    return !numbered74 && format != Ati2nOf75 && format != Ati1nOf75;
}

TestVtf Texture(std::int32_t format, bool numbered74) {
    TestVtf vtf;
    vtf.flags = 0x0100 | 0x2000;  // no mipmap clamping; eight-bit alpha
    vtf.format = format;
    vtf.numbered74 = numbered74;
    vtf.after = {KeyValueResource("after")};
    return vtf;
}

struct FormatCase {
    std::string name;
    TestVtf vtf;
};

void PrintTo(const FormatCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

// Each format in each shape: plain, mip levels of odd sizes, frames, a cube
// map, and (for the 7.5 writers' numbering, the only one 7.6 writers use)
// compressed 7.6 data.
std::vector<FormatCase> FormatCases() {
    struct Format {
        const char* name;
        std::int32_t number;
        bool numbered74;
    };
    const Format formats[] = {
        {"Rg1616F", Rg1616F, false},         {"Rg3232F", Rg3232F, false},
        {"Rgbx8888", Rgbx8888, false},       {"Ati2nAs34", Ati2nOf75, false},
        {"Ati1nAs35", Ati1nOf75, false},     {"Rgba1010102", Rgba1010102, false},
        {"Bgra1010102", Bgra1010102, false}, {"R16F", R16F, false},
        {"Ati2nAs37", Ati2n, true},          {"Ati1nAs38", Ati1n, true},
    };
    std::vector<FormatCase> cases;
    for (const Format& format : formats) {
        const TestVtf plain = Texture(format.number, format.numbered74);
        TestVtf mips = plain;
        mips.width = 13;
        mips.height = 7;
        mips.mips = 4;
        TestVtf frames = plain;
        frames.width = 16;
        frames.height = 4;
        frames.frames = 3;
        frames.mips = 5;
        TestVtf cubeMap = plain;
        cubeMap.flags |= CubeMapFlag;
        cubeMap.mips = 4;
        cubeMap.before = {ChecksumResource(0xC0FFEE)};
        const std::string name = format.name;
        cases.push_back({name + "Plain", plain});
        cases.push_back({name + "Mips", mips});
        cases.push_back({name + "Frames", frames});
        cases.push_back({name + "CubeMap", cubeMap});
        if (!format.numbered74) {
            TestVtf compressed = With(plain, {KeyValueResource("before")}, plain.after);
            compressed.minor = 6;
            compressed.width = 12;
            compressed.height = 20;
            compressed.frames = 2;
            compressed.mips = 3;
            cases.push_back({name + "Compressed76",
                             Compressed(compressed, format.number % 2 == 0 ? Deflate : Zstandard)});
        }
    }
    return cases;
}

class LineageFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(LineageFormat, HoldsEveryTexelOfTheSourceIn74) {
    const TestVtf& vtf = GetParam().vtf;
    TestVtf plain = vtf;
    plain.compression.reset();
    const ReadVtf source = ReadTestVtf(WriteTestVtf(plain), vtf.numbered74);
    TempTree tree;
    tree.WriteFile("t.vtf", WriteTestVtf(vtf));

    const PatchOutcome outcome =
        HexFile(platform::NativeFileSystem(), tree.PathOf("t.vtf"), PatchMode::Write);

    ASSERT_EQ(outcome.result, PatchResult::Hexed) << outcome.skipReason;
    const Bytes converted = tree.ReadFile("t.vtf");
    const ReadVtf after = ReadTestVtf(converted);
    ExpectLoadsIn74(converted);
    const bool cubeMap = source.faces == 6;
    EXPECT_EQ(after.minor, 4u);
    EXPECT_EQ(after.faces, cubeMap ? 7u : 1u);
    ASSERT_EQ(after.images.size(), source.images.size());
    for (std::size_t mip = 0; mip < after.images.size(); ++mip) {
        ASSERT_EQ(after.images[mip].size(), source.images[mip].size());
        for (std::size_t frame = 0; frame < after.images[mip].size(); ++frame) {
            const auto& faces = after.images[mip][frame];
            for (std::size_t face = 0; face < source.faces; ++face) {
                EXPECT_EQ(faces[face],
                          ExpectedFace(vtf.format, vtf.numbered74, source.images[mip][frame][face]))
                    << "mip " << mip << " frame " << frame << " face " << face;
            }
            if (cubeMap) {
                EXPECT_EQ(faces[6], Bytes(faces[0].size())) << "mip " << mip << " frame " << frame;
            }
        }
    }
    // The 7.4 number, the alpha flags only where the alpha is the source's,
    // the thumbnail and every resource kept.
    const Lowering lowering = ExpectedLowering(vtf.format, vtf.numbered74);
    EXPECT_EQ(static_cast<std::int32_t>(Get(converted, 52, 4)), lowering.target);
    EXPECT_EQ(Get(converted, 20, 4), lowering.keepsAlpha ? vtf.flags : vtf.flags & ~AlphaFlags);
    EXPECT_EQ(after.lowRes, source.lowRes);
    ExpectSameResources(after, source);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Root()), {}), 1);
    EXPECT_EQ(HexFile(platform::NativeFileSystem(), tree.PathOf("t.vtf"), PatchMode::Write).result,
              PatchResult::Unchanged);
}

// A dry run, on a file found as the search finds it (decided from its header
// where it can be), predicts the change and writes nothing. Asked to leave
// newer formats alone, a run leaves every rewrite alone, but renumbers and
// relabels as before.
TEST_P(LineageFormat, IsPredictedByADryRunAndRewrittenOnlyWhenAsked) {
    const TestVtf& vtf = GetParam().vtf;
    const Bytes original = WriteTestVtf(vtf);
    TempTree tree;
    tree.WriteFile("t.vtf", original);
    platform::FileRef found = platform::FileRef::AtPath(tree.PathOf("t.vtf"));
    found.listedAsFile = true;

    PatchOptions dryRun;
    dryRun.mode = PatchMode::DryRun;
    const PatchOutcome predicted = HexFile(platform::NativeFileSystem(), found, dryRun);
    EXPECT_EQ(predicted.result, PatchResult::Hexed) << predicted.skipReason;
    EXPECT_EQ(tree.ReadFile("t.vtf"), original);

    PatchOptions keep;
    keep.lowerNewerFormats = false;
    for (const PatchMode mode : {PatchMode::DryRun, PatchMode::Write}) {
        keep.mode = mode;
        const PatchOutcome kept = HexFile(platform::NativeFileSystem(), found, keep);
        if (IsTranscode(vtf.format, vtf.numbered74)) {
            EXPECT_EQ(kept.result, PatchResult::Skipped);
            EXPECT_NE(kept.skipReason.find("left as it is, as asked"), std::string::npos)
                << kept.skipReason;
            EXPECT_EQ(tree.ReadFile("t.vtf"), original);
        } else {
            EXPECT_EQ(kept.result, PatchResult::Hexed) << kept.skipReason;
        }
    }
    if (!IsTranscode(vtf.format, vtf.numbered74)) {
        TempTree other;
        other.WriteFile("t.vtf", original);
        ASSERT_EQ(
            HexFile(platform::NativeFileSystem(), other.PathOf("t.vtf"), PatchMode::Write).result,
            PatchResult::Hexed);
        EXPECT_EQ(tree.ReadFile("t.vtf"), other.ReadFile("t.vtf"));
        ExpectLoadsIn74(other.ReadFile("t.vtf"));
    }
}

INSTANTIATE_TEST_SUITE_P(Textures, LineageFormat, testing::ValuesIn(FormatCases()),
                         CaseName<FormatCase>);

// A texture that only needs a new version byte gets nothing else: an ATI2N or
// ATI1N texture of a writer that keeps the 7.4 readers' numbers.
TEST(LineageFormat, KeepsTheNumbersOf74ReadersWithTheVersionByteAlone) {
    for (const std::int32_t format : {Ati2n, Ati1n}) {
        TestVtf vtf = Texture(format, true);
        vtf.mips = 4;
        const Bytes original = WriteTestVtf(vtf);
        TempTree tree;
        tree.WriteFile("t.vtf", original);

        EXPECT_EQ(
            HexFile(platform::NativeFileSystem(), tree.PathOf("t.vtf"), PatchMode::Write).result,
            PatchResult::Hexed);

        Bytes expected = original;
        expected[8] = std::byte{4};
        EXPECT_EQ(tree.ReadFile("t.vtf"), expected) << format;
        ExpectLoadsIn74(expected);
    }
}

struct SkipCase {
    const char* name;
    std::function<Bytes()> make;
    const char* reason;
    bool whole = true;  // the whole reason, or a part of it
    bool lowerNewerFormats = true;
};

void PrintTo(const SkipCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

Bytes InFormat(std::int32_t format) {
    return WriteTestVtf(Texture(format, false));
}

// A texture of `side` x `side` pixels, one mip level, no thumbnail, as the
// 7.5 writers' format or as the 7.4 readers' ATI2N or ATI1N.
TestVtf Square(std::int32_t format, std::uint16_t side, bool numbered74) {
    TestVtf vtf = Texture(format, numbered74);
    vtf.width = side;
    vtf.height = side;
    vtf.lowRes = false;
    vtf.after.clear();
    return vtf;
}

const SkipCase SkipCases[] = {
    {"EmptyFormat", [] { return InFormat(33); },
     "image format 33 (NULL in 7.5 writers), an empty format that holds no image; 7.4 readers "
     "take it for NV_RAWZ, a depth format"},
    {"DepthFormat", [] { return InFormat(39); },
     "image format 39 (D16 in 7.5 writers), a depth format that is not a texture"},
    {"LastDepthFormat", [] { return InFormat(48); },
     "image format 48 (D24X8_SHADOW in 7.5 writers), a depth format that is not a texture"},
    {"ConsoleFormat", [] { return InFormat(49); },
     "image format 49 (LINEAR_BGRX8888 in 7.5 writers), a game console's format, which no PC "
     "engine loads"},
    {"LastConsoleFormat", [] { return InFormat(60); },
     "image format 60 (LE_BGRA8888 in 7.5 writers), a game console's format, which no PC engine "
     "loads"},
    {"NumberNoLineageDefines", [] { return InFormat(61); },
     "image format 61, which neither 7.4 readers nor 7.5 and 7.6 writers define"},
    {"NumberAfter76Formats", [] { return InFormat(72); },
     "image format 72, which neither 7.4 readers nor 7.5 and 7.6 writers define"},
    {"NegativeNumber", [] { return InFormat(-2); },
     "image format -2, which neither 7.4 readers nor 7.5 and 7.6 writers define"},
    {"LowResolutionImageInAti2nOf75",
     [] {
         Bytes file = InFormat(Dxt1);
         Put(file, 57, Ati2nOf75, 4);
         return file;
     },
     "low-resolution image format 34 (ATI2N in 7.5 writers), which 7.4 readers take for "
     "ATI_DST16, a depth format"},
    // Rewrites left alone as asked, each named as what it is.
    {"Rg1616FKept", [] { return InFormat(Rg1616F); },
     "image format 30 (RG1616F in 7.5 writers), which 7.4 readers take for NV_DST16, a depth "
     "format; left as it is, as asked, rather than rewritten in RGBA16161616F",
     true, false},
    {"Bgra1010102Kept", [] { return InFormat(Bgra1010102); },
     "image format 37 (BGRA1010102 in 7.5 writers), which 7.4 readers take for ATI2N; left as "
     "it is, as asked, rather than rewritten in RGBA16161616",
     true, false},
    {"R8Kept", [] { return InFormat(R8); },
     "image format 69 (R8 in 7.6 writers), which 7.4 readers do not define; left as it is, as "
     "asked, rather than rewritten in RGBA8888",
     true, false},
    // 37 and 38 where the image data's size cannot tell the two lineages
    // apart: 2 x 2 pixels of BGRA1010102 take one 4x4 block of ATI2N, of R16F
    // one of ATI1N.
    {"SizeFitsBoth37", [] { return WriteTestVtf(Square(37, 2, false)); },
     "image format 37 (BGRA1010102 in 7.5 writers), which 7.4 readers take for ATI2N; the "
     "image data would take as many bytes as either, so which one it is cannot be told"},
    {"SizeFitsBoth38", [] { return WriteTestVtf(Square(38, 2, true)); },
     "image format 38 (R16F in 7.5 writers), which 7.4 readers take for ATI1N; the image data "
     "would take as many bytes as either, so which one it is cannot be told"},
    {"SizeFitsNeither37",
     [] {
         Bytes file = WriteTestVtf(Square(37, 8, true));
         file.push_back(std::byte{1});
         return file;
     },
     "image format 37 (BGRA1010102 in 7.5 writers), which 7.4 readers take for ATI2N; the "
     "image data has the size of neither"},
    {"SizeFitsNeither38",
     [] {
         Bytes file = WriteTestVtf(Square(38, 8, false));
         file.pop_back();
         return file;
     },
     "; the image data has the size of neither", false},
    {"ImageNotLocated38",
     [] {
         Bytes file = WriteTestVtf(Square(38, 8, false));
         Put(file, 68, 1000, 4);
         return file;
     },
     "image format 38 (R16F in 7.5 writers), which 7.4 readers take for ATI1N; the image data "
     "cannot be located to tell which one it is"},
    // A number 7.4 readers take for a depth or an empty format, holding data
    // of another size than the 7.5 writers' format.
    {"EmptyFormatOf74Readers",
     [] {
         Bytes file = WriteTestVtf(Square(Rgba1010102, 8, false));
         file.resize(file.size() - 8 * 8 * 4);
         return file;
     },
     "image format 36 (RGBA1010102 in 7.5 writers), which 7.4 readers take for NV_NULL, an "
     "empty format; the image data does not have the size of RGBA1010102"},
    {"DepthFormatOf74Readers",
     [] {
         Bytes file = WriteTestVtf(Square(Ati2nOf75, 8, false));
         file.resize(file.size() + 64);
         return file;
     },
     "image format 34 (ATI2N in 7.5 writers), which 7.4 readers take for ATI_DST16, a depth "
     "format; the image data does not have the size of ATI2N"},
    // Compressed data is read as the 7.5 writers number: ATI2N under 37 does
    // not decompress to the size of BGRA1010102.
    {"CompressedAti2nAs37",
     [] {
         TestVtf vtf = Square(37, 8, true);
         vtf.minor = 6;
         return WriteTestVtf(Compressed(vtf, Deflate));
     },
     "chunk 1 decompresses to 64 bytes, not the 256 bytes its image takes", false},
};

class SkippedLineageFormat : public testing::TestWithParam<SkipCase> {};

// Skipped by every kind of run, with the same reason, and left byte for byte.
TEST_P(SkippedLineageFormat, IsNamedForWhatItIsAndLeftAlone) {
    const SkipCase& testCase = GetParam();
    TempTree tree;
    const Bytes original = testCase.make();
    tree.WriteFile("t.vtf", original);
    platform::FileRef found = platform::FileRef::AtPath(tree.PathOf("t.vtf"));

    for (const bool listed : {true, false}) {
        for (const PatchMode mode : {PatchMode::DryRun, PatchMode::Write}) {
            found.listedAsFile = listed;
            PatchOptions options;
            options.mode = mode;
            options.lowerNewerFormats = testCase.lowerNewerFormats;
            const PatchOutcome outcome = HexFile(platform::NativeFileSystem(), found, options);

            EXPECT_EQ(outcome.result, PatchResult::Skipped);
            if (testCase.whole) {
                EXPECT_EQ(outcome.skipReason, testCase.reason);
            } else {
                EXPECT_NE(outcome.skipReason.find(testCase.reason), std::string::npos)
                    << outcome.skipReason;
            }
            EXPECT_EQ(tree.ReadFile("t.vtf"), original);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Textures, SkippedLineageFormat, testing::ValuesIn(SkipCases),
                         CaseName<SkipCase>);

}  // namespace
}  // namespace ostrevel::test
