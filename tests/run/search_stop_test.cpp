#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "patcher/run/parallel_run.h"
#include "support/case_name.h"
#include "support/forwarding_file_system.h"

namespace ostrevel {
namespace {

// A made-up tree with nothing to find, as a drive picked by mistake may be:
// folders that hold nothing, or one folder of many entries that are not
// textures. Nothing is on disk; folders are reached by their paths. Every
// folder opened and every entry read is counted, and the run's stop is
// requested once `stopAt` of them have been.
class MadeUpTree final : public test::ForwardingFileSystem {
public:
    enum class Shape { ManyEmptyFolders, OneFolderOfManyEntries };

    MadeUpTree(Shape shape, int size, int stopAt) : shape_(shape), size_(size), stopAt_(stopAt) {}

    platform::FolderOpening ListFolder(const PathString& path) override {
        Count();
        const bool root = path == Root();
        std::vector<platform::FolderEntry> entries;
        if (root) {
            for (int i = 0; i < size_; ++i) {
                platform::FolderEntry entry;
                if (shape_ == Shape::ManyEmptyFolders) {
                    entry.name = FromUtf8("folder" + std::to_string(i));
                    entry.kind = platform::EntryKind::Folder;
                } else {
                    entry.name = FromUtf8("note" + std::to_string(i) + ".txt");
                    entry.kind = platform::EntryKind::File;
                }
                entries.push_back(std::move(entry));
            }
        }
        return {std::make_unique<Listing>(*this, std::move(entries), ++folders_), {}};
    }

    static PathString Root() { return OSTREVEL_PATH("made-up"); }

    std::atomic<bool> stop{false};
    // Folders opened and entries read: in all, and once the stop was requested.
    std::atomic<int> done{0};
    std::atomic<int> afterStop{0};

private:
    class Listing final : public platform::FolderReader {
    public:
        Listing(MadeUpTree& tree, std::vector<platform::FolderEntry> entries, std::uint64_t id)
            : tree_(tree), entries_(std::move(entries)), id_(id) {}
        bool Next(platform::FolderEntry& entry) override {
            if (next_ == entries_.size()) {
                return false;
            }
            tree_.Count();
            entry = entries_[next_++];
            return true;
        }
        platform::FileIdentity Identity() const override { return {1, id_}; }

    private:
        MadeUpTree& tree_;
        std::vector<platform::FolderEntry> entries_;
        std::size_t next_ = 0;
        std::uint64_t id_;
    };

    void Count() {
        if (stop.load()) {
            ++afterStop;
        }
        if (++done == stopAt_) {
            stop = true;
        }
    }

    Shape shape_;
    int size_;
    int stopAt_;
    std::atomic<std::uint64_t> folders_{0};
};

class StopOf final : public RunObserver {
public:
    explicit StopOf(const MadeUpTree& tree) : tree_(tree) {}
    bool StopRequested() override { return tree_.stop.load(); }

private:
    const MadeUpTree& tree_;
};

struct StopCase {
    const char* name;
    MadeUpTree::Shape shape;
    unsigned workers;  // 1: the single-threaded run
};

class SearchStop : public ::testing::TestWithParam<StopCase> {};

// The search asks for the stop between folders and between the entries it
// passes over, not only when it hands over a file: a run over a tree with
// nothing to find ends at once, on the single-threaded and the parallel path.
TEST_P(SearchStop, NoFolderIsOpenedAndNoEntryReadOnceTheStopIsRequested) {
    constexpr int Size = 20000;
    constexpr int StopAt = 100;
    MadeUpTree tree(GetParam().shape, Size, StopAt);
    StopOf observer(tree);
    RunSummary totals;
    const RunOptions options{PatchMode::Write, true};
    if (GetParam().workers == 1) {
        RunFolder(tree, MadeUpTree::Root(), options, observer, totals);
    } else {
        RunFolderInParallel(tree, MadeUpTree::Root(), options, observer, totals,
                            GetParam().workers);
    }
    EXPECT_TRUE(tree.stop.load());
    EXPECT_EQ(tree.afterStop.load(), 0) << "of " << tree.done.load() << " in all";
    EXPECT_EQ(totals.checked, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, SearchStop,
    ::testing::Values(StopCase{"EmptyFolders", MadeUpTree::Shape::ManyEmptyFolders, 1},
                      StopCase{"EmptyFoldersInParallel", MadeUpTree::Shape::ManyEmptyFolders, 4},
                      StopCase{"LargeFolder", MadeUpTree::Shape::OneFolderOfManyEntries, 1},
                      StopCase{"LargeFolderInParallel", MadeUpTree::Shape::OneFolderOfManyEntries,
                               4}),
    test::CaseName<StopCase>);

}  // namespace
}  // namespace ostrevel
