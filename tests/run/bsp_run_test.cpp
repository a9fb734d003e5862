/*
 * Runs a map with packed textures through RunMap and reads the pakfile back to see what changed.
 * The fixture holds the tree and the one map name used, so a test writes de_test.bsp, calls Run,
 * and then compares the lines recorded and the bytes on disk. Where a dry run is made, it comes
 * before the writing run and must tell the same while leaving the map alone. PackedIn finds the
 * pakfile again through the map's own lump table, so it works whether the pakfile stayed in place
 * or moved.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "bsp/bsp_test_writer.h"
#include "patcher/bsp/zip_directory.h"
#include "patcher/run/map_run.h"
#include "patcher/run/patch_file.h"
#include "support/refused_swap.h"
#include "support/temp_tree.h"
#include "vtf/vtf_test_writer.h"

namespace ostrevel {
namespace {

using test::Bytes;
using test::TempTree;
using test::VtfFile;

// Keeps a failure's message without the system's reason, so that expected lines do not depend on
// the platform's wording.
class Recorder final : public RunObserver {
public:
    void OnHexed(const RunItem& item) override { hexed.push_back(ToUtf8(item.Display())); }
    void OnSkipped(const RunItem& item, const std::string& reason) override {
        skipped.push_back(ToUtf8(item.Display()) + ": " + reason);
    }
    void OnFailed(const FileFailure& failure) override { failed.push_back(failure.Message()); }
    std::vector<std::string> hexed, skipped, failed;
};

// The entries of the map's pakfile as they are now, each with whether its
// CRC is that of its bytes.
struct Packed {
    Bytes data;
    bool crcRight = false;
};

// Reads the pakfile as a ZIP reader would, from its end record to the central directory to the
// local headers, and expects both headers of an entry to agree. The result is keyed by name, so
// entries of the same name would leave only the last.
std::map<std::string, Packed> PackedIn(const Bytes& map, bool variant) {
    const auto [offset, length] = test::PakfileOf(map, variant);
    const std::span<const std::byte> zip = std::span(map).subspan(offset, length);
    ZipDirectory directory = *FindZipEnd(zip, zip.size()).directory;
    EXPECT_EQ(
        ReadZipEntries(zip.subspan(directory.centralOffset, directory.centralSize), directory), "");
    std::map<std::string, Packed> packed;
    for (const ZipEntry& entry : directory.entries) {
        const ZipLocalRead local = CheckZipLocal(zip.subspan(entry.localOffset), entry);
        EXPECT_EQ(local.problem, "") << entry.name;
        // dataOffset counts from the entry's local header, so both offsets are added. The bytes
        // are taken as they lie, without unpacking, and the CRC is worked out over them.
        const auto data = zip.subspan(entry.localOffset + local.dataOffset, entry.size);
        packed[entry.name] = {Bytes(data.begin(), data.end()),
                              ::crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                      static_cast<uInt>(data.size())) == entry.crc};
    }
    return packed;
}

Bytes CubeMap() {
    test::TestVtf vtf;
    vtf.after = {test::KeyValueResource("after")};
    return test::WriteTestVtf(vtf);
}

class BspRunTest : public ::testing::Test {
protected:
    // The map must have been written to the tree first. Totals start at zero in each call, so the
    // counts are those of one run.
    RunSummary Run(Recorder& recorder, PatchMode mode = PatchMode::Write,
                   platform::FileSystem& fileSystem = platform::NativeFileSystem()) {
        RunSummary totals;
        RunOptions options;
        options.mode = mode;
        RunMap(fileSystem, tree.PathOf("de_test.bsp"), options, recorder, totals, false);
        return totals;
    }
    std::string Inner(const std::string& name) const {
        return ToUtf8(tree.PathOf("de_test.bsp")) + ":" + name;
    }
    TempTree tree;
};

TEST_F(BspRunTest, LowersStoredTexturesAndTheirCrcsAndNothingElse) {
    // Plain texture bytes, stored below under the LZMA method. They cannot start with a proper
    // LZMA header, which is what the skip is for.
    Bytes lzma = VtfFile(5, 100);
    const std::vector<test::ZipTestEntry> entries = {
        {"materials/a.vtf", VtfFile(5, 100)},
        {"materials/b.vmt", test::BytesOf("\"UnlitGeneric\" {}")},
        {"materials/lzma.vtf", lzma, ZipLzma},
        {"materials/old.vtf", VtfFile(4, 100)},
    };
    for (const bool variant : {false, true}) {
        SCOPED_TRACE(variant ? "variant layout" : "standard layout");
        const Bytes map = test::BspFile({20, variant, test::ZipArchive(entries)});
        tree.WriteFile("de_test.bsp", map);

        Recorder dry;
        Run(dry, PatchMode::DryRun);
        EXPECT_EQ(tree.ReadFile("de_test.bsp"), map);
        Recorder recorder;
        const RunSummary totals = Run(recorder);
        EXPECT_EQ(recorder.hexed, dry.hexed);
        EXPECT_EQ(recorder.skipped, dry.skipped);
        EXPECT_EQ(recorder.hexed, std::vector<std::string>{Inner("materials/a.vtf")});
        EXPECT_EQ(recorder.skipped,
                  (std::vector<std::string>{Inner("materials/lzma.vtf") +
                                            ": its LZMA header is not the one ZIP archives have"}));
        // The three .vtf entries; the .vmt is not counted. old.vtf is checked but told neither as
        // hexed nor as skipped, having the lower version already.
        EXPECT_EQ(totals.checked, 3);

        const Bytes after = tree.ReadFile("de_test.bsp");
        // Has to stop the test on failure, as the loop below reads `after` at each index of `map`.
        ASSERT_EQ(after.size(), map.size());
        const auto [offset, length] = test::PakfileOf(map, variant);
        for (std::size_t i = 0; i < map.size(); ++i) {
            if (i < offset || i >= offset + length) {
                ASSERT_EQ(after[i], map[i]) << "byte " << i << " outside the pakfile";
            }
        }
        for (const auto& [name, packed] : PackedIn(after, variant)) {
            EXPECT_TRUE(packed.crcRight) << name;
        }
        Bytes lowered = VtfFile(5, 100);
        // Byte 8 is the minor version in a VTF header: 5 becomes 4, and the rest of the texture
        // must stay as it was.
        lowered[8] = std::byte{4};
        EXPECT_EQ(PackedIn(after, variant).at("materials/a.vtf").data, lowered);
    }
}

// What a conversion writes, as the loose file's conversion writes it.
Bytes ConvertedLoose(const Bytes& original) {
    TempTree loose;
    loose.WriteFile("t.vtf", original);
    EXPECT_EQ(HexFile(platform::NativeFileSystem(),
                      platform::FileRef::AtPath(loose.PathOf("t.vtf")), PatchOptions{})
                  .result,
              PatchResult::Hexed);
    return loose.ReadFile("t.vtf");
}

// A texture whose size changes: the pakfile written anew. Where it is the
// map's last lump, where it stands (the map does not carry two); otherwise
// after the map's end, which lump 40 then names, no other byte of the map
// changed, the old pakfile included.
TEST_F(BspRunTest, AConvertedTextureGetsANewPakfileWhereNoOtherLumpMoves) {
    const Bytes cube = CubeMap();
    const Bytes expected = ConvertedLoose(cube);
    for (const bool variant : {false, true}) {
        for (const bool last : {true, false}) {
            SCOPED_TRACE(std::string(variant ? "variant layout" : "standard layout") +
                         (last ? ", pakfile last" : ", a lump after the pakfile"));
            const Bytes map = test::BspFile(
                {20, variant,
                 test::ZipArchive({{"materials/a.vtf", VtfFile(5, 100)},
                                   {"materials/sky.vtf", cube},
                                   {"materials/b.vmt", test::BytesOf("\"UnlitGeneric\" {}")}}),
                 last});
            tree.WriteFile("de_test.bsp", map);
            Recorder dry;
            Run(dry, PatchMode::DryRun);
            EXPECT_EQ(tree.ReadFile("de_test.bsp"), map);
            Recorder recorder;
            Run(recorder);
            EXPECT_EQ(recorder.hexed, dry.hexed);
            EXPECT_EQ(recorder.hexed, (std::vector<std::string>{Inner("materials/a.vtf"),
                                                                Inner("materials/sky.vtf")}));
            const Bytes after = tree.ReadFile("de_test.bsp");
            const auto [oldOffset, oldLength] = test::PakfileOf(map, variant);
            const auto [offset, length] = test::PakfileOf(after, variant);
            if (last) {
                EXPECT_EQ(offset, oldOffset);
                // The file must end where the new pakfile ends, with nothing of the old one left
                // behind it.
                EXPECT_EQ(after.size(), std::size_t{offset} + length);
            } else {
                EXPECT_GE(offset, map.size());
                // The new pakfile starts on a multiple of 4, so a few bytes may lie between the
                // old end and it: after a map of 1001 bytes it could start at 1004, hence "at
                // least" above.
                EXPECT_EQ(offset % 4, 0U);
            }
            // Where lump 40's offset and length stand: 8 bytes of signature and version, then 40
            // entries of 16 bytes, which gives 648. In the variant layout the two fields come 4
            // bytes later in the entry, at 652.
            const std::size_t entry = 8 + 40 * 16 + (variant ? 4 : 0);
            // How much of the old map must survive: up to the pakfile if that was rewritten in
            // place, or the whole map if the new one was put after it. The 8 bytes of offset and
            // length are left out of the comparison.
            const std::size_t kept = last ? oldOffset : map.size();
            for (std::size_t i = 0; i < kept; ++i) {
                if (i < entry || i >= entry + 8) {
                    ASSERT_EQ(after[i], map[i]) << "byte " << i << " of the map as it was";
                }
            }
            const auto packed = PackedIn(after, variant);
            for (const auto& [name, entryBytes] : packed) {
                EXPECT_TRUE(entryBytes.crcRight) << name;
            }
            EXPECT_EQ(packed.at("materials/sky.vtf").data, expected);
            EXPECT_EQ(packed.at("materials/a.vtf").data[8], std::byte{4});
            EXPECT_EQ(packed.at("materials/b.vmt").data, test::BytesOf("\"UnlitGeneric\" {}"));
        }
    }
}

// Two entries over the same bytes, as no packer writes them: lowering one
// would leave the other's CRC wrong.
TEST_F(BspRunTest, LeavesAVersionByteThatIsAlsoAnotherEntrysByte) {
    // Equal textures, so that b.vtf's CRC still fits once it points at a.vtf's bytes and the
    // sharing is the one thing wrong.
    Bytes zip = test::ZipArchive({{"a.vtf", VtfFile(5, 100)}, {"b.vtf", VtfFile(5, 100)}});
    ZipDirectory directory = *FindZipEnd(zip, zip.size()).directory;
    ReadZipEntries(std::span(zip).subspan(directory.centralOffset, directory.centralSize),
                   directory);
    // b.vtf's central entry points at a.vtf's local header, its name changed to match.
    const std::size_t second = directory.entries[1].centralOffset;
    for (std::size_t i = 0; i < 4; ++i) {
        // A central header has the offset of its local header at 42, in four bytes; zero is the
        // start of the ZIP, where a.vtf's local header stands.
        zip[second + 42 + i] = std::byte{0};
    }
    // The name follows the fixed part of the central header. Changing its first letter makes
    // "b.vtf" into "a.vtf", to agree with the local header it now points at.
    zip[second + ZipCentralHeaderSize] = std::byte{'a'};
    tree.WriteFile("de_test.bsp", test::BspFile({20, false, zip}));
    const Bytes before = tree.ReadFile("de_test.bsp");
    Recorder recorder;
    Run(recorder);
    const std::string reason = ": its bytes are also those of another entry of the map";
    // Both entries are called a.vtf by now, so the same line is expected twice.
    EXPECT_EQ(recorder.skipped,
              (std::vector<std::string>{Inner("a.vtf") + reason, Inner("a.vtf") + reason}));
    EXPECT_EQ(tree.ReadFile("de_test.bsp"), before);
}

// The swap refused as another program's change: the map is as it was.
TEST_F(BspRunTest, ARefusedSwapLeavesTheMapAsItWas) {
    tree.WriteFile("de_test.bsp",
                   test::BspFile({20, false, test::ZipArchive({{"a.vtf", VtfFile(5, 100)}})}));
    const Bytes before = tree.ReadFile("de_test.bsp");
    test::RefusedSwap refusing;
    Recorder recorder;
    const RunSummary totals = Run(recorder, PatchMode::Write, refusing);
    EXPECT_EQ(recorder.failed, std::vector<std::string>{"Another program changed file \"" +
                                                        ToUtf8(tree.PathOf("de_test.bsp")) + "\""});
    // A texture may be told as hexed only once the new map is in place, so a refused swap must
    // leave this list empty.
    EXPECT_TRUE(recorder.hexed.empty());
    EXPECT_EQ(totals.failed, 1);
    EXPECT_EQ(tree.ReadFile("de_test.bsp"), before);
    // The map must be the one name in the folder: whatever was written for the swap has to be gone
    // as well.
    EXPECT_EQ(test::NamesIn(tree.Root()), std::vector<PathString>{OSTREVEL_PATH("de_test.bsp")});
}

TEST_F(BspRunTest, AMapWhosePakfileIsCompressedIsSkippedWhole) {
    Bytes compressed = test::BytesOf("LZMA");
    // Pads the lump to 64 bytes with zeros. Its first four letters are what mark it as compressed,
    // and the reason is told for the map, as no entry can be read.
    compressed.resize(64);
    tree.WriteFile("de_test.bsp", test::BspFile({20, false, compressed}));
    Recorder recorder;
    Run(recorder);
    EXPECT_EQ(recorder.skipped,
              std::vector<std::string>{
                  ToUtf8(tree.PathOf("de_test.bsp")) +
                  ": its pakfile lump is itself compressed, which this program does not read"});
}

}  // namespace
}  // namespace ostrevel
