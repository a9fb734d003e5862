/*
 * Helpers for the archive tests: textures built in memory, a run of one archive by path, and two
 * ways to see what came of it, the lines told and the bytes on disk. A test would build a tree,
 * take a snapshot with FilesIn, run the archive with a recorder, and compare both afterwards.
 */
#include "archive_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "patcher/run/archive_run.h"
#include "patcher/run/patch_file.h"
#include "vtf/vtf_test_writer.h"

namespace ostrevel::test {

// Lines are grouped by kind (hexed, skipped, left, failed) and keep the order told only within a
// kind, so a skip told before a hexed line still comes after it here.
std::vector<std::string> ArchiveRecorder::Said() const {
    std::vector<std::string> said;
    for (const std::string& line : hexed) {
        said.push_back("hexed " + line);
    }
    for (const std::string& line : skipped) {
        said.push_back("skipped " + line);
    }
    for (const std::string& line : leftAlone) {
        said.push_back("left " + line);
    }
    for (const std::string& line : failed) {
        said.push_back("failed " + line);
    }
    return said;
}

Bytes LoweredLoose(const Bytes& texture) {
    TempTree loose;
    loose.WriteFile("t.vtf", texture);
    const PatchOutcome outcome =
        HexFile(platform::NativeFileSystem(), platform::FileRef::AtPath(loose.PathOf("t.vtf")), {});
    EXPECT_EQ(outcome.result, PatchResult::Hexed) << outcome.skipReason;
    return loose.ReadFile("t.vtf");
}

Bytes PlainTexture(std::uint8_t fill) {
    TestVtf vtf;
    // The fill is combined with the flag 0x0004, so a fill of 4 changes nothing; use other bits to
    // get textures that differ.
    vtf.flags = 0x0004 | fill;  // clamped, and a bit of its own
    vtf.width = 16;
    vtf.height = 16;
    vtf.mips = 2;
    return WriteTestVtf(vtf);
}

Bytes SrgbTexture() {
    TestVtf vtf;
    vtf.flags = 0x00080000 | 0x0004;
    vtf.width = 16;
    vtf.height = 16;
    return WriteTestVtf(vtf);
}

Bytes CubeMapTexture() {
    TestVtf vtf;
    vtf.format = Dxt1;
    vtf.width = 64;
    vtf.height = 64;
    vtf.mips = 7;
    vtf.after = {KeyValueResource("after")};
    return WriteTestVtf(vtf);
}

std::map<std::string, Bytes> FilesIn(const TempTree& tree) {
    std::map<std::string, Bytes> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(tree.Root())) {
        // is_regular_file follows links, so without the second test a linked file would be listed
        // twice, under both names.
        if (item.is_regular_file() && !item.is_symlink()) {
            const std::string name =
                std::filesystem::relative(item.path(), tree.Root()).generic_string();
            files[name] = tree.ReadFile(name);
        }
    }
    return files;
}

RunSummary RunNamedArchive(platform::FileSystem& fileSystem, const PathString& path, PatchMode mode,
                           RunObserver& observer) {
    RunSummary totals;
    RunOptions options;
    options.mode = mode;
    options.workerCount = 2;
    RunArchive(fileSystem, path, options, observer, totals, true);
    return totals;
}

}  // namespace ostrevel::test
