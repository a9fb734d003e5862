#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "patcher/run/folder_run.h"
#include "patcher/run/parallel_run.h"
#include "patcher/run/run_targets.h"
#include "support/temp_tree.h"
#include "vpk/vpk_test_writer.h"

namespace ostrevel {
namespace {

using test::Bytes;
using test::TempTree;

class LeftoverRecorder final : public RunObserver {
public:
    void OnLeftover(const PathString& path, const std::string& holds) override {
        told.push_back(ToUtf8(path) + ": " + holds);
    }
    std::vector<std::string> told;
};

// What a run killed at the instant of a swap leaves beside the file it
// swapped, under the temporary names of either system: told with what it
// holds, left as it is, not counted; a name that only looks like one is
// nothing of ours.
TEST(Leftovers, AreToldWithWhatTheyHoldAndLeftAsTheyAre) {
    TempTree tree;
    const Bytes texture = test::LoweredLoose(test::PlainTexture());
    tree.WriteFile("materials/.ostrevel-0123456789abcdef.tmp", texture);
    tree.WriteFile("materials/~ostrevel-fedcba9876543210.tmp", test::BytesOf("VBSP\x14\0\0\0"));
    tree.WriteFile("materials/.ostrevel-0123456789ABCDEF.tmp", texture);  // not a name we make
    tree.WriteFile("materials/a.vtf", texture);
    const auto before = test::FilesIn(tree);
    const std::vector<std::string> expected = {
        ToUtf8(tree.PathOf("materials/.ostrevel-0123456789abcdef.tmp")) + ": a VTF 7.4 texture",
        ToUtf8(tree.PathOf("materials/~ostrevel-fedcba9876543210.tmp")) + ": a map",
    };
    for (const unsigned workers : {1U, 3U}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        LeftoverRecorder recorder;
        RunSummary totals;
        RunOptions options;
        options.workerCount = workers;
        const std::vector<PathString> paths{tree.RootPath()};
        RunTargets(platform::NativeFileSystem(), LookUpTargets(platform::NativeFileSystem(), paths),
                   options, recorder, totals);
        std::vector<std::string> told = recorder.told;
        std::sort(told.begin(), told.end());
        EXPECT_EQ(told, expected);
        EXPECT_EQ(totals.checked, 1) << "only the texture is counted";
        EXPECT_EQ(test::FilesIn(tree), before);
    }
    // A texture named on its own: those beside it are told too, once.
    LeftoverRecorder recorder;
    RunSummary totals;
    const std::vector<PathString> paths{tree.PathOf("materials/a.vtf"),
                                        tree.PathOf("materials/a.vtf")};
    RunTargets(platform::NativeFileSystem(), LookUpTargets(platform::NativeFileSystem(), paths), {},
               recorder, totals);
    std::sort(recorder.told.begin(), recorder.told.end());
    EXPECT_EQ(recorder.told, expected);
}

}  // namespace
}  // namespace ostrevel
