// Which files HexFile converts, relabels, leaves alone or skips, seen on
// real files. A skipped file must stay byte-identical.
#include <gtest/gtest.h>

#include <functional>

#include "support/case_name.h"
#include "patcher/run/patch_file.h"
#include "support/patch_path.h"
#include "support/temp_tree.h"
#include "vtf_expectations.h"
#include "vtf_test_writer.h"

namespace ostrevel::test {
namespace {

void Put32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    }
}

std::uint32_t Get32(const Bytes& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    }
    return value;
}

// The table entry of the n-th resource.
constexpr std::size_t Entry(std::size_t n) {
    return 80 + 8 * n;
}

TestVtf SmallCubeMap() {
    TestVtf vtf;
    vtf.format = Dxt5;
    vtf.width = 8;
    vtf.height = 8;
    vtf.mips = 4;
    vtf.lowRes = false;
    return vtf;
}

TestVtf Texture(std::uint32_t minor, std::int32_t format, std::vector<TestResource> after = {}) {
    TestVtf vtf;
    vtf.minor = minor;
    vtf.flags = 0x0100;
    vtf.format = format;
    vtf.after = std::move(after);
    return vtf;
}

TestVtf CubeMapWith(std::function<void(TestVtf&)> change) {
    TestVtf vtf = SmallCubeMap();
    change(vtf);
    return vtf;
}

struct SkipCase {
    const char* name;
    std::function<Bytes()> make;
    const char* reasonHas;
};

void PrintTo(const SkipCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

const SkipCase SkipCases[] = {
    {"ImageDataCutShort",
     [] {
         Bytes file = WriteTestVtf(SmallCubeMap());
         file.pop_back();
         return file;
     },
     "larger than the space it has"},
    {"ByteAfterImageData",
     [] {
         Bytes file = WriteTestVtf(SmallCubeMap());
         file.push_back(std::byte{0});
         return file;
     },
     "does not end where"},
    {"ImageOffsetOneEarly",
     [] {
         Bytes file = WriteTestVtf(CubeMapWith([](TestVtf& v) { v.lowRes = true; }));
         Put32(file, Entry(1) + 4, Get32(file, Entry(1) + 4) - 1);
         return file;
     },
     "does not end where"},
    {"ImageInsideHeader",
     [] {
         Bytes file = WriteTestVtf(SmallCubeMap());
         Put32(file, Entry(0) + 4, Get32(file, Entry(0) + 4) - 1);
         return file;
     },
     "inside its header"},
    {"GapBeforeNextResource",
     [] {
         const TestVtf vtf = CubeMapWith([](TestVtf& v) { v.after = {KeyValueResource("kv")}; });
         Bytes file = WriteTestVtf(vtf);
         const std::uint32_t next = Get32(file, Entry(1) + 4);
         file.insert(file.begin() + next, 4, std::byte{0});
         Put32(file, Entry(1) + 4, next + 4);
         return file;
     },
     "does not end where"},
    {"ResourceInsideImageData",
     [] {
         const TestVtf vtf = CubeMapWith([](TestVtf& v) { v.after = {KeyValueResource("kv")}; });
         Bytes file = WriteTestVtf(vtf);
         Put32(file, Entry(1) + 4, Get32(file, Entry(0) + 4) + 16);
         return file;
     },
     "larger than the space it has"},
    {"ResourceOutsideFile",
     [] {
         const TestVtf vtf = CubeMapWith([](TestVtf& v) { v.after = {KeyValueResource("kv")}; });
         Bytes file = WriteTestVtf(vtf);
         Put32(file, Entry(1) + 4, static_cast<std::uint32_t>(file.size() + 1));
         return file;
     },
     "outside the file"},
    {"NoImageResource",
     [] {
         Bytes file = WriteTestVtf(SmallCubeMap());
         file[Entry(0)] = std::byte{0x31};
         return file;
     },
     "cannot be located"},
    {"PaletteFormat", [] { return WriteTestVtf(CubeMapWith([](TestVtf& v) { v.format = P8; })); },
     "image format 7,"},
    {"UnknownFormat", [] { return WriteTestVtf(CubeMapWith([](TestVtf& v) { v.format = 61; })); },
     "image format 61,"},
    {"NoFrames", [] { return WriteTestVtf(CubeMapWith([](TestVtf& v) { v.frames = 0; })); },
     "no width, height, frame"},
    {"TooManyResources",
     [] {
         Bytes file = WriteTestVtf(SmallCubeMap());
         Put32(file, 68, 33);
         return file;
     },
     "resource table"},
    {"HeaderSizeBeyondFile",
     [] {
         Bytes file = WriteTestVtf(SmallCubeMap());
         Put32(file, 12, static_cast<std::uint32_t>(file.size() + 1));
         return file;
     },
     "resource table"},
    {"HeaderCutShort",
     [] {
         Bytes file = WriteTestVtf(SmallCubeMap());
         file.resize(79);
         return file;
     },
     "resource table"},
    {"CompressedFirstVersion",
     [] { return WriteTestVtf(Texture(6, Rgba8888, {CompressionResource(0xFFFF, 0xFFFF)})); },
     "compressed"},
    {"CompressedZstandard",
     [] { return WriteTestVtf(Texture(6, Rgba8888, {CompressionResource(3, 93)})); },
     "compression"},
    {"CompressedCubeMap",
     [] {
         return WriteTestVtf(CubeMapWith([](TestVtf& v) {
             v.minor = 6;
             v.after = {CompressionResource(6, 8)};
         }));
     },
     "compressed"},
    {"CompressionInfoWithoutData",
     [] {
         TestResource info = CompressionResource(0, 8);
         info.flags = 0x02;
         return WriteTestVtf(Texture(6, Rgba8888, {info}));
     },
     "compressed"},
    {"CompressionInfoOutsideFile",
     [] {
         Bytes file = WriteTestVtf(Texture(6, Rgba8888, {CompressionResource(0, 8)}));
         Put32(file, Entry(2) + 4, static_cast<std::uint32_t>(file.size() - 4));
         return file;
     },
     "compressed"},
    // Formats no lineage defines: numbered as a widely used general reader
    // numbers BC6H unsigned, BC5 and BC4.
    {"Format72", [] { return WriteTestVtf(Texture(6, 72)); }, "image format 72,"},
    {"Format73CubeMap", [] { return WriteTestVtf(CubeMapWith([](TestVtf& v) { v.format = 73; })); },
     "image format 73,"},
    {"NegativeFormat", [] { return WriteTestVtf(Texture(6, -2)); }, "image format -2,"},
    {"LowResolutionImageInBc7",
     [] {
         Bytes file = WriteTestVtf(Texture(6, Dxt1));
         Put32(file, 57, Bc7);
         return file;
     },
     "low-resolution image format 70 (BC7 in 7.6 writers)"},
};

class SkippedFile : public testing::TestWithParam<SkipCase> {};

TEST_P(SkippedFile, IsReportedAndLeftByteIdentical) {
    TempTree tree;
    const Bytes original = GetParam().make();
    tree.WriteFile("t.vtf", original);

    for (const PatchMode mode : {PatchMode::DryRun, PatchMode::Write}) {
        const PatchOutcome outcome =
            HexFile(platform::NativeFileSystem(), tree.PathOf("t.vtf"), mode);

        EXPECT_EQ(outcome.result, PatchResult::Skipped);
        EXPECT_NE(outcome.skipReason.find(GetParam().reasonHas), std::string::npos)
            << outcome.skipReason;
        EXPECT_EQ(tree.ReadFile("t.vtf"), original);
    }
}

INSTANTIATE_TEST_SUITE_P(Textures, SkippedFile, testing::ValuesIn(SkipCases), CaseName<SkipCase>);

struct RelabelCase {
    const char* name;
    std::function<Bytes()> make;
    PatchResult result;
    // A texture a 7.4 engine reader loads once lowered; not a header cut
    // short, a table past its 32 entries nor a minor version past 255.
    bool loads74 = true;
};

void PrintTo(const RelabelCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

const RelabelCase RelabelCases[] = {
    {"FlatTexture75", [] { return WriteTestVtf(Texture(5, Dxt1)); }, PatchResult::Hexed},
    {"FlatTexture76Uncompressed",
     [] { return WriteTestVtf(Texture(6, Dxt5, {CompressionResource(0, 93)})); },
     PatchResult::Hexed},
    // Strength 0: the chunks are stored as they are, and their sizes listed.
    {"FlatTexture76StrengthZeroWithSizesListed",
     [] {
         TestVtf vtf = Texture(6, Dxt5);
         vtf.mips = 3;
         vtf.compression = TestCompression{.strength = 0};
         return WriteTestVtf(vtf);
     },
     PatchResult::Hexed},
    // Only the formats every 7.4 reader knows by their number are relabelled.
    {"FlatTextureInFormatNoLineageDefines", [] { return WriteTestVtf(Texture(5, 61)); },
     PatchResult::Skipped},
    {"FlatTextureWithBrokenTable",
     [] {
         Bytes file = WriteTestVtf(Texture(5, Dxt1));
         Put32(file, 68, 1000);
         return file;
     },
     PatchResult::Hexed, false},
    {"ShortFileWithoutFormat", [] { return VtfFile(5, 48); }, PatchResult::Hexed, false},
    {"ShortFileInUndefinedFormat",
     [] {
         Bytes file = VtfFile(5, 64);
         Put32(file, 52, 61);
         return file;
     },
     PatchResult::Skipped},
    {"MinorAbove255", [] { return WriteTestVtf(Texture(0x105, Dxt1)); }, PatchResult::Hexed, false},
    {"CubeMap74", [] { return WriteTestVtf(CubeMapWith([](TestVtf& v) { v.minor = 4; })); },
     PatchResult::Unchanged},
    {"NegativeMinorByte",
     [] { return WriteTestVtf(CubeMapWith([](TestVtf& v) { v.minor = 0x85; })); },
     PatchResult::Unchanged},
};

class RelabelledFile : public testing::TestWithParam<RelabelCase> {};

TEST_P(RelabelledFile, ChangesOnlyTheVersionByte) {
    TempTree tree;
    const Bytes original = GetParam().make();
    tree.WriteFile("t.vtf", original);

    const PatchOutcome outcome =
        HexFile(platform::NativeFileSystem(), tree.PathOf("t.vtf"), PatchMode::Write);

    EXPECT_EQ(outcome.result, GetParam().result);
    Bytes expected = original;
    if (GetParam().result == PatchResult::Hexed) {
        expected[8] = std::byte{4};
    }
    EXPECT_EQ(tree.ReadFile("t.vtf"), expected);
    if (GetParam().result == PatchResult::Hexed && GetParam().loads74) {
        ExpectLoadsIn74(tree.ReadFile("t.vtf"));
    }
}

INSTANTIATE_TEST_SUITE_P(Textures, RelabelledFile, testing::ValuesIn(RelabelCases),
                         CaseName<RelabelCase>);

}  // namespace
}  // namespace ostrevel::test
