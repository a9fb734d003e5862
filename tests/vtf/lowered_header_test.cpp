// What a lowered texture's header says to a 7.4 reader: the flags of the 7.5
// and 7.6 writers translated where 7.4 readers number them otherwise, cleared
// where 7.4 readers would make or load the texture otherwise, kept where both
// mean the same; and the resource table in the order the 7.4 engine reader
// searches it in. Each case is lowered by HexFile (a relabel in place or a
// conversion), predicted by a dry run, and read back by the engine reader's
// rules and by the tests' own reader. The table of flags is checked against
// its documentation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "patcher/run/patch_file.h"
#include "patcher/vtf/vtf_texture_flags.h"
#include "support/case_name.h"
#include "support/patch_path.h"
#include "support/temp_tree.h"
#include "vtf_74_reader.h"
#include "vtf_expectations.h"
#include "vtf_test_writer.h"

namespace ostrevel::test {
namespace {

constexpr std::uint32_t Srgb74 = 0x00000040;
constexpr std::uint32_t Srgb75 = 0x00080000;
constexpr std::uint32_t NoMip = 0x00000100;
constexpr std::uint32_t EightBitAlpha = 0x00002000;
constexpr std::uint32_t CubeMapFlag = 0x00004000;
// Those 7.4 readers do nothing with; their IMMEDIATE_CLEANUP, IGNORE_PICMIP,
// STREAMABLE_COARSE and STREAMABLE_FINE, which the 7.5 writers' bits at those
// places are not; and the bits both lineages read alike but the cube map's.
constexpr std::uint32_t UnusedBy74 = 0x00400000 | 0x01000000 | 0x10000000;
constexpr std::uint32_t MisreadBy74 = 0x00100000 | 0x00200000 | 0x40000000 | 0x80000000;
constexpr std::uint32_t SameToBoth = ~(Srgb74 | Srgb75 | UnusedBy74 | MisreadBy74 | CubeMapFlag);

std::uint32_t Get32(const Bytes& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    }
    return value;
}

TestVtf Flat(std::uint32_t minor, std::int32_t format, std::uint32_t flags) {
    TestVtf vtf;
    vtf.minor = minor;
    vtf.flags = flags;
    vtf.format = format;
    vtf.width = 16;
    vtf.height = 16;
    vtf.mips = 5;
    return vtf;
}

TestVtf CubeMap(TestVtf vtf) {
    vtf.flags |= CubeMapFlag;
    return vtf;
}

TestResource TextureSettings() {
    return {{'T', 'S', '0'}, 0x02, 0x01, {}};
}

// Resources listed in the order of their data: the image data's entry after
// three whose tags are larger, where a binary search never finds it; "TS0" is
// smaller than "CRC" read as numbers, not as text.
TestVtf OutOfOrder() {
    return With(Flat(5, Dxt1, NoMip),
                {KeyValueResource("kv"), ChecksumResource(7), KeyValueResource("more")},
                {TextureSettings()});
}

struct HeaderCase {
    const char* name;
    TestVtf vtf;
    std::uint32_t flagsAfter;
};

void PrintTo(const HeaderCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

const HeaderCase HeaderCases[] = {
    // sRGB as each lineage numbers it, relabelled in place.
    {"Srgb75Relabelled", Flat(5, Dxt5, Srgb75 | EightBitAlpha), Srgb74 | EightBitAlpha},
    {"SrgbOfTheOlderNumbersRelabelled", Flat(5, Dxt5, Srgb74 | EightBitAlpha),
     Srgb74 | EightBitAlpha},
    {"SrgbBothWaysRelabelled", Flat(5, Dxt1, Srgb74 | Srgb75), Srgb74},
    // sRGB of a texture rewritten whole: a cube map, compressed data, a
    // format rewritten with its alpha and one rewritten opaque.
    {"Srgb75CubeMapConverted", CubeMap(Flat(5, Dxt1, Srgb75)), CubeMapFlag | Srgb74},
    {"Srgb76CompressedConverted", Compressed(Flat(6, Dxt5, Srgb75 | NoMip), Deflate),
     Srgb74 | NoMip},
    {"Srgb76Bc7KeepsItsAlphaFlag", Flat(6, Bc7, Srgb75 | EightBitAlpha), Srgb74 | EightBitAlpha},
    {"Srgb76R8LosesItsAlphaFlag", Flat(6, R8, Srgb75 | EightBitAlpha), Srgb74},
    // What both read alike, and what 7.4 readers do nothing with, stays.
    {"FlagsReadAlikeStay", Flat(5, Dxt5, SameToBoth), SameToBoth},
    {"FlagsUnusedBy74Stay", Flat(5, Dxt1, UnusedBy74 | NoMip), UnusedBy74 | NoMip},
    // What 7.4 readers would take for a texture made or loaded otherwise goes:
    // STREAMABLE_COARSE would leave the three finest levels unloaded.
    {"FlagsMisreadBy74Go", Flat(5, Dxt1, MisreadBy74 | NoMip), NoMip},
    {"FlagsMisreadBy74GoFromACubeMap", CubeMap(Flat(5, Dxt5, MisreadBy74 | Srgb75)),
     CubeMapFlag | Srgb74},
    {"FlagsMisreadBy74GoFromCompressedData",
     Compressed(Flat(6, Rgba8888, MisreadBy74 | NoMip), Zstandard), NoMip},
    // Resources out of the order 7.4 readers search them in.
    {"ResourcesOutOfOrderRelabelled", OutOfOrder(), NoMip},
    {"ResourcesOutOfOrderConverted",
     With(CubeMap(Flat(5, Dxt1, NoMip)), {KeyValueResource("kv"), ChecksumResource(7)},
          {TextureSettings(), KeyValueResource("after")}),
     CubeMapFlag | NoMip},
    {"ResourcesOutOfOrderDecompressed",
     Compressed(With(Flat(6, Dxt5, Srgb75), {KeyValueResource("kv"), TextureSettings()},
                     {ChecksumResource(3)}),
                TestCompression{.method = Zstandard, .beforeImage = true}),
     Srgb74},
};

class LoweredHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(LoweredHeader, ReadsIn74AsItsWriterMeantIt) {
    const HeaderCase& testCase = GetParam();
    const Bytes original = WriteTestVtf(testCase.vtf);
    const std::optional<FlagTranslation> translated =
        testCase.flagsAfter == testCase.vtf.flags
            ? std::nullopt
            : std::optional(FlagTranslation{testCase.vtf.flags, testCase.flagsAfter});
    TempTree tree;
    tree.WriteFile("t.vtf", original);

    // Predicted from the header alone where it can be, as a dry run does for
    // a file its search listed.
    platform::FileRef found = platform::FileRef::AtPath(tree.PathOf("t.vtf"));
    found.listedAsFile = true;
    PatchOptions dryRun;
    dryRun.mode = PatchMode::DryRun;
    const PatchOutcome predicted = HexFile(platform::NativeFileSystem(), found, dryRun);
    EXPECT_EQ(predicted.result, PatchResult::Hexed) << predicted.skipReason;
    EXPECT_EQ(predicted.translatedFlags, translated);
    EXPECT_EQ(tree.ReadFile("t.vtf"), original);

    const PatchOutcome outcome =
        HexFile(platform::NativeFileSystem(), tree.PathOf("t.vtf"), PatchMode::Write);
    ASSERT_EQ(outcome.result, PatchResult::Hexed) << outcome.skipReason;
    EXPECT_EQ(outcome.translatedFlags, translated);
    const Bytes lowered = tree.ReadFile("t.vtf");
    EXPECT_EQ(Get32(lowered, 20), testCase.flagsAfter);

    const Loaded74 engine = ExpectLoadsIn74(lowered);
    EXPECT_EQ(engine.minor, 4);
    EXPECT_EQ(engine.flags, testCase.flagsAfter);
    EXPECT_EQ(engine.finestMip, 0u);
    EXPECT_EQ(engine.coarsestMip, engine.mips - 1);
    TestVtf plain = testCase.vtf;
    plain.compression.reset();
    ExpectSameResources(ReadTestVtf(lowered), ReadTestVtf(WriteTestVtf(plain)));
    EXPECT_EQ(HexFile(platform::NativeFileSystem(), tree.PathOf("t.vtf"), PatchMode::Write).result,
              PatchResult::Unchanged);
}

INSTANTIATE_TEST_SUITE_P(Textures, LoweredHeader, testing::ValuesIn(HeaderCases),
                         CaseName<HeaderCase>);

// Without the new order, the engine reader does not find the image data of
// that texture, and refuses it: what the sorted table prevents.
TEST(LoweredHeader, OutOfOrderTableHidesTheImageFromThe74Reader) {
    Bytes relabelledOnly = WriteTestVtf(OutOfOrder());
    relabelledOnly[8] = std::byte{4};
    const Read74Result read = Read74(relabelledOnly);
    EXPECT_FALSE(read.loaded);
    EXPECT_NE(read.refusal.find("no image data"), std::string::npos) << read.refusal;
}

// A relabel whose table is already in order writes its flags and version
// byte, and no byte of the table or of anything else.
TEST(LoweredHeader, RelabelWritesOnlyTheBytesItChanges) {
    TestVtf vtf = With(Flat(5, Dxt5, Srgb75 | MisreadBy74), {}, {KeyValueResource("kv")});
    const Bytes original = WriteTestVtf(vtf);
    TempTree tree;
    tree.WriteFile("t.vtf", original);

    ASSERT_EQ(HexFile(platform::NativeFileSystem(), tree.PathOf("t.vtf"), PatchMode::Write).result,
              PatchResult::Hexed);

    vtf.minor = 4;
    vtf.flags = Srgb74;
    EXPECT_EQ(tree.ReadFile("t.vtf"), WriteTestVtf(vtf));
}

// --- The table of flags ---------------------------------------------------------

TEST(TextureFlagTable, GivesEveryBitOneRowAndMovesOnlyToABitOfTheSameMeaning) {
    const std::span<const FlagMeaning> table = TextureFlagTable();
    ASSERT_EQ(table.size(), 32u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const FlagMeaning& meaning = table[i];
        EXPECT_EQ(meaning.bit, std::uint32_t{1} << i);
        if (meaning.fate == FlagFate::Translate) {
            // Where it moves, 7.4 readers mean what the writers meant here.
            const auto target = std::find_if(table.begin(), table.end(), [&](const FlagMeaning& m) {
                return m.bit == meaning.target;
            });
            ASSERT_NE(target, table.end()) << meaning.writers;
            EXPECT_EQ(target->readers, meaning.writers);
        }
        // A bit read alike is kept; one cleared is one 7.4 readers act on.
        if (meaning.writers == meaning.readers) {
            EXPECT_EQ(meaning.fate, FlagFate::Keep) << meaning.writers;
        }
        if (meaning.fate == FlagFate::Clear) {
            EXPECT_NE(meaning.readers.substr(0, 7), "UNUSED_") << meaning.readers;
        }
    }
}

TEST(TextureFlagTable, LowersFlagsOnceForAll) {
    // Every bit alone, and values spread over all 32 bits.
    std::vector<std::uint32_t> values;
    for (unsigned bit = 0; bit < 32; ++bit) {
        values.push_back(std::uint32_t{1} << bit);
    }
    std::uint32_t state = 0x9E3779B9;
    for (int i = 0; i < 1000; ++i) {
        state = state * 1664525 + 1013904223;
        values.push_back(state);
    }
    for (const std::uint32_t flags : values) {
        const std::uint32_t lowered = LowerTextureFlags(flags);
        EXPECT_EQ(LowerTextureFlags(lowered), lowered) << std::hex << flags;
        EXPECT_EQ(lowered & (Srgb75 | MisreadBy74), 0u) << std::hex << flags;
        EXPECT_EQ((lowered & Srgb74) != 0, (flags & (Srgb74 | Srgb75)) != 0) << std::hex << flags;
        EXPECT_EQ(lowered & ~Srgb74, flags & ~(Srgb74 | Srgb75 | MisreadBy74)) << std::hex << flags;
    }
}

std::string ReadSource(const char* relative) {
    std::ifstream file(std::string(OSTREVEL_SOURCE_DIR) + "/" + relative);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string Hex(std::uint32_t bit) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", bit);
    return text;
}

TEST(TextureFlagTable, IsTheDocumentedTableOfFlags) {
    std::string expected;
    for (const FlagMeaning& meaning : TextureFlagTable()) {
        std::string fate = "kept";
        if (meaning.fate == FlagFate::Translate) {
            fate = "moved to " + Hex(meaning.target);
        } else if (meaning.fate == FlagFate::Clear) {
            fate = "cleared";
        }
        expected +=
            "| " + Hex(meaning.bit) + " | " + std::string(meaning.writers) + " | " +
            (meaning.readers == meaning.writers ? "the same" : std::string(meaning.readers)) +
            " | " + fate + " |\n";
    }
    const std::string header =
        "| Bit | 7.5 and 7.6 writers | 7.4 readers | When lowered |\n|---|---|---|---|\n";
    const std::string docs = ReadSource("docs/vtf-texture-flags.md");
    const std::size_t start = docs.find(header);
    ASSERT_NE(start, std::string::npos) << "no table of flags in docs/vtf-texture-flags.md";
    const std::size_t from = start + header.size();
    EXPECT_EQ(docs.substr(from, docs.find("\n\n", from) + 1 - from), expected)
        << "the documented table of flags, as the program's table has it:\n"
        << header << expected;
}

}  // namespace
}  // namespace ostrevel::test
