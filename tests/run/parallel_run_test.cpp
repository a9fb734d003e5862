#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "patcher/run/parallel_run.h"
#include "support/file_holds.h"
#include "support/forwarding_file_system.h"
#include "support/temp_tree.h"
#include "archive_test_support.h"
#include "bsp/bsp_test_writer.h"
#include "vpk/vpk_test_writer.h"
#include "vtf_test_writer.h"

namespace ostrevel {
namespace {

using test::TempTree;
using test::VtfFile;

// Everything the observer hears, with the tree's root replaced, so that runs
// over two copies of a tree can be compared.
class EventLog final : public RunObserver {
public:
    explicit EventLog(std::string root) : root_(std::move(root)) {}

    void OnHexed(const RunItem& item) override {
        ++hexed;
        events.push_back("hexed " + Relative(ToUtf8(item.Display())));
    }
    void OnSkipped(const RunItem& item, const std::string& reason) override {
        events.push_back("skipped " + Relative(ToUtf8(item.Display())) + " " + reason);
    }
    void OnFailed(const FileFailure& failure) override {
        events.push_back((failure.kind == FailureKind::Folder ? "unreadable " : "failed ") +
                         Relative(failure.Message()) + ": " + failure.ReasonText());
    }
    // Asked on every thread of the run.
    bool StopRequested() override {
        return stop.load() || (stopAfterHexed >= 0 && hexed.load() >= stopAfterHexed);
    }
    void OnLeftover(const PathString& path, const std::string& holds) override {
        events.push_back("leftover " + Relative(ToUtf8(path)) + " " + holds);
    }
    void OnArchiveBegin(const PathString& archive) override {
        events.push_back("archive " + Relative(ToUtf8(archive)));
    }
    void OnChecked(const RunSummary& soFar) override {
        events.push_back("checked " + std::to_string(soFar.checked) + " " +
                         std::to_string(soFar.HexedCount) + " " + std::to_string(soFar.failed));
    }

    std::vector<std::string> events;
    std::atomic<int> hexed{0};
    int stopAfterHexed = -1;
    std::atomic<bool> stop{false};

private:
    // Also with '/' between names on every system, to compare with the tree.
    std::string Relative(std::string text) const {
        for (std::size_t at = text.find(root_); at != std::string::npos; at = text.find(root_)) {
            text.replace(at, root_.size(), "<root>");
        }
        std::replace(text.begin(), text.end(), '\\', '/');
        return text;
    }
    std::string root_;
};

struct TreeCase {
    const char* name;
    // Fills the tree; returns the holds that must stay alive during the run.
    std::function<std::vector<std::unique_ptr<test::ExclusiveHold>>(const TempTree&)> build;
    // Whether the run takes archives.
    bool archives = false;
};

std::vector<std::unique_ptr<test::ExclusiveHold>> NoHolds() {
    return {};
}

std::vector<TreeCase> TreeCases() {
    return {
        {"empty", [](const TempTree&) { return NoHolds(); }},
        {"archives_among_files",
         [](const TempTree& tree) {
             // VPK sets of both versions (one with a texture written anew), a
             // map with stored and LZMA textures, a numbered archive a game
             // holds, what a killed run left, and loose files around them.
             for (const std::uint32_t version : {1U, 2U}) {
                 test::VpkTestSet set;
                 set.version = version;
                 set.chunkSize = 64;
                 set.entries = {{"materials/a.vtf", test::SrgbTexture(), false, 0, 0},
                                {"materials/sky.vtf", test::CubeMapTexture(), false, 1, 0},
                                {"materials/b.vtf", test::PlainTexture(), true, 0, 8}};
                 tree.MakeFolder("v" + std::to_string(version));
                 test::WriteVpk(tree, "v" + std::to_string(version) + "/pak01_dir.vpk", set);
             }
             tree.WriteFile(
                 "maps/de_test.bsp",
                 test::BspFile(
                     {20, false,
                      test::ZipArchive({
                          {"materials/a.vtf", test::PlainTexture()},
                          test::LzmaZipEntry("materials/c.vtf", test::SrgbTexture(), true),
                      })}));
             tree.WriteFile("maps/other_000.vpk", test::BytesOf("an archive's data"));
             tree.WriteFile("v1/.ostrevel-0123456789abcdef.tmp", VtfFile(4));
             for (int i = 0; i < 200; ++i) {
                 tree.WriteFile("loose/t" + std::to_string(i) + ".vtf", VtfFile(5));
             }
             std::vector<std::unique_ptr<test::ExclusiveHold>> holds;
             holds.push_back(std::make_unique<test::ExclusiveHold>(tree.At("maps/other_000.vpk")));
             return holds;
         },
         true},
        {"many_files_over_many_batches",
         [](const TempTree& tree) {
             for (int i = 0; i < 1500; ++i) {
                 const std::string folder =
                     "f" + std::to_string(i % 7) + "/g" + std::to_string(i % 3);
                 const std::string name = folder + "/t" + std::to_string(i) + ".vtf";
                 tree.WriteFile(name, i % 5 == 0 ? test::BytesOf("text, not a texture")
                                                 : VtfFile(i % 2 == 0 ? 5 : 4));
             }
             return NoHolds();
         }},
        {"failing_files",
         [](const TempTree& tree) {
             std::vector<std::unique_ptr<test::ExclusiveHold>> holds;
             for (int i = 0; i < 600; ++i) {
                 const std::string name =
                     "d" + std::to_string(i % 4) + "/t" + std::to_string(i) + ".vtf";
                 tree.WriteFile(name, VtfFile(5));
                 if (i % 97 == 0) {
                     holds.push_back(std::make_unique<test::ExclusiveHold>(tree.At(name)));
                 }
             }
             return holds;
         }},
        {"hidden_folders",
         [](const TempTree& tree) {
             tree.WriteFile("a.vtf", VtfFile(5));
             tree.WriteFile(".hidden/b.vtf", VtfFile(5));
             tree.WriteFile("shown/.c.vtf", VtfFile(5));
             tree.WriteFile("shown/.deeper/d.vtf", VtfFile(5));
             test::MarkHidden(tree.At(".hidden"));
             test::MarkHidden(tree.At("shown/.deeper"));
             return NoHolds();
         }},
        {"several_names_of_one_file",
         [](const TempTree& tree) {
             // Hard links and links to files: the single-threaded run changes
             // such a file under its first name and finds it done under the
             // others; the parallel run must not trip over its own lock.
             for (int i = 0; i < 300; ++i) {
                 const std::string name = "a/t" + std::to_string(i) + ".vtf";
                 tree.WriteFile(name, VtfFile(5));
                 std::error_code ignored;
                 if (i % 3 == 0) {
                     std::filesystem::create_hard_link(
                         tree.At(name), tree.At("a/h" + std::to_string(i) + ".vtf"), ignored);
                 }
                 if (i % 5 == 0) {
                     tree.MakeFolder("b");
                     std::filesystem::create_hard_link(
                         tree.At(name), tree.At("b/h" + std::to_string(i) + ".vtf"), ignored);
                     std::filesystem::create_symlink(
                         tree.At(name), tree.At("b/s" + std::to_string(i) + ".vtf"), ignored);
                 }
             }
             return NoHolds();
         }},
        {"link_cycles",
         [](const TempTree& tree) {
             tree.WriteFile("A/a.vtf", VtfFile(5));
             tree.WriteFile("B/b.vtf", VtfFile(5));
             std::error_code ignored;
             std::filesystem::create_directory_symlink(tree.Root(), tree.At("A/up"), ignored);
             std::filesystem::create_directory_symlink(tree.At("A"), tree.At("B/toA"), ignored);
             return NoHolds();
         }},
    };
}

std::vector<std::string> AllFiles(const TempTree& tree) {
    std::vector<std::string> files;
    for (auto it = std::filesystem::recursive_directory_iterator(tree.Root());
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file() && !it->is_symlink()) {
            files.push_back(std::filesystem::relative(it->path(), tree.Root()).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class ParallelRunTable : public ::testing::TestWithParam<TreeCase> {};

void RunOver(const TempTree& tree, PatchMode mode, unsigned workers,
             platform::FileSystem& fileSystem, EventLog& log, bool archives = false) {
    RunSummary totals;
    RunOptions options{mode, true};
    options.archives = archives;
    if (workers == 1) {
        RunFolder(fileSystem, tree.RootPath(), options, log, totals);
    } else {
        RunFolderInParallel(fileSystem, tree.RootPath(), options, log, totals, workers);
    }
}

std::vector<std::string> RunOver(const TempTree& tree, PatchMode mode, unsigned workers,
                                 platform::FileSystem& fileSystem = platform::NativeFileSystem(),
                                 bool archives = false) {
    EventLog log(ToUtf8(tree.RootPath()));
    RunOver(tree, mode, workers, fileSystem, log, archives);
    return log.events;
}

TEST_P(ParallelRunTable, HearsExactlyWhatTheSingleThreadedRunHears) {
    TempTree tree;
    const auto holds = GetParam().build(tree);
    const bool archives = GetParam().archives;
    platform::FileSystem& native = platform::NativeFileSystem();
    const std::vector<std::string> expected = RunOver(tree, PatchMode::DryRun, 1, native, archives);
    if (archives) {
        for (const char* heard :
             {"hexed <root>/v2/pak01_dir.vpk:materials/sky.vtf",
              "hexed <root>/maps/de_test.bsp:materials/c.vtf",
              "leftover <root>/v1/.ostrevel-0123456789abcdef.tmp a VTF 7.4 texture"}) {
            EXPECT_NE(std::find(expected.begin(), expected.end(), heard), expected.end()) << heard;
        }
    }
    for (const unsigned workers : {2u, 3u, 8u}) {
        EXPECT_EQ(RunOver(tree, PatchMode::DryRun, workers, native, archives), expected)
            << workers << " workers";
    }
}

TEST_P(ParallelRunTable, ChangesExactlyWhatTheSingleThreadedRunChanges) {
    TempTree single;
    TempTree parallel;
    {
        const auto singleHolds = GetParam().build(single);
        const auto parallelHolds = GetParam().build(parallel);
        // Two copies with the same names list in the same order on one file system.
        const bool archives = GetParam().archives;
        platform::FileSystem& native = platform::NativeFileSystem();
        EXPECT_EQ(RunOver(parallel, PatchMode::Write, 2, native, archives),
                  RunOver(single, PatchMode::Write, 1, native, archives));
    }
    // The holds are gone: on Windows a held file cannot even be read.
    const std::vector<std::string> files = AllFiles(single);
    ASSERT_EQ(AllFiles(parallel), files);
    for (const std::string& file : files) {
        EXPECT_EQ(parallel.ReadFile(file), single.ReadFile(file)) << file;
    }
}

// One texture in each format number from 0 to 72, flat and as a cube map,
// and the formats 37 and 38 as writers that keep the 7.4 readers' numbers
// write them: relabelled, renumbered, rewritten and skipped alike.
void WriteEveryFormat(const TempTree& tree) {
    for (std::int32_t format = 0; format <= 72; ++format) {
        for (const bool cubeMap : {false, true}) {
            test::TestVtf vtf;
            vtf.flags = cubeMap ? 0x4000 : 0x2000;
            vtf.format = format;
            vtf.mips = 3;
            const std::string name = (cubeMap ? "cube/" : "flat/") + std::to_string(format);
            tree.WriteFile(name + ".vtf", test::WriteTestVtf(vtf));
            if (format == 37 || format == 38) {
                vtf.numbered74 = true;
                tree.WriteFile(name + "_numbered_as_74.vtf", test::WriteTestVtf(vtf));
            }
        }
    }
}

// A dry run decides many files from their header alone; what it predicts
// must be what the run does, whatever the format, on one thread or several.
TEST(RunFolder, ADryRunPredictsWhatTheRunDoesInEveryFormat) {
    TempTree written;
    TempTree predicted;
    WriteEveryFormat(written);
    WriteEveryFormat(predicted);

    const std::vector<std::string> events = RunOver(written, PatchMode::Write, 1);

    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.starts_with("hexed"); }),
              2 * (30 + 8 + 2 + 3) - 1)
        << "0 to 29, 30 to 38 but 33, 37 and 38 numbered as 7.4 numbers them, 69 to 71; "
           "flat and as cube maps, but a cube map in P8, a palette that no VTF stores";
    for (const unsigned workers : {1u, 2u}) {
        EXPECT_EQ(RunOver(predicted, PatchMode::DryRun, workers), events) << workers << " workers";
    }
}

// The native file system, with folders that cannot be opened ("unreadable*")
// and listings that break off after a few entries ("broken*"): failures that
// root, whom permissions do not stop, cannot otherwise meet.
class FailingFolders final : public test::ForwardingFileSystem {
public:
    platform::FolderOpening ListFolder(const PathString& path) override {
        return Wrap(path, native_.ListFolder(path));
    }
    platform::FolderOpening ListSubfolder(const platform::OpenFolder& parent, const PathChar* name,
                                          const PathString& path) override {
        return Wrap(path, native_.ListSubfolder(parent, name, path));
    }
    // Opens are not changed: the batched opener is the native one.
    std::unique_ptr<platform::FileOpener> CreateFileOpener() override {
        return native_.CreateFileOpener();
    }

private:
    class BrokenListing final : public platform::FolderReader {
    public:
        explicit BrokenListing(std::unique_ptr<platform::FolderReader> inner)
            : inner_(std::move(inner)) {}
        bool Next(platform::FolderEntry& entry) override {
            return ++listed_ <= 4 && inner_->Next(entry);
        }
        std::error_code Error() const override { return std::make_error_code(std::errc::io_error); }
        platform::FileIdentity Identity() const override { return inner_->Identity(); }
        std::shared_ptr<const platform::OpenFolder> Folder() const override {
            return inner_->Folder();
        }

    private:
        std::unique_ptr<platform::FolderReader> inner_;
        int listed_ = 0;
    };

    static platform::FolderOpening Wrap(const PathString& path, platform::FolderOpening opened) {
        const std::string name = std::filesystem::path(path).filename().string();
        if (name.starts_with("unreadable")) {
            return {nullptr, std::make_error_code(std::errc::permission_denied)};
        }
        if (opened.reader && name.starts_with("broken")) {
            opened.reader = std::make_unique<BrokenListing>(std::move(opened.reader));
        }
        return opened;
    }
};

TEST(RunFolder, ReportsUnreadableFoldersWhereTheyAreMetAndGoesOn) {
    TempTree tree;
    for (int i = 0; i < 400; ++i) {
        tree.WriteFile("a/t" + std::to_string(i) + ".vtf", VtfFile(5));
    }
    tree.WriteFile("a/unreadable/lost.vtf", VtfFile(5));
    for (int i = 0; i < 10; ++i) {
        tree.WriteFile("broken/t" + std::to_string(i) + ".vtf", VtfFile(5));
    }
    tree.WriteFile("z/last.vtf", VtfFile(5));
    FailingFolders fileSystem;

    const std::vector<std::string> events = RunOver(tree, PatchMode::DryRun, 1, fileSystem);

    const auto count = [&](const std::string& event) {
        return std::count(events.begin(), events.end(), event);
    };
    const std::string denied =
        platform::DescribeError(std::make_error_code(std::errc::permission_denied));
    const std::string broken = platform::DescribeError(std::make_error_code(std::errc::io_error));
    EXPECT_EQ(count("unreadable Unable to read folder \"<root>/a/unreadable\": " + denied), 1);
    EXPECT_EQ(count("unreadable Unable to read folder \"<root>/broken\": " + broken), 1);
    EXPECT_EQ(count("hexed <root>/z/last.vtf"), 1) << "the run did not go on";
    for (const unsigned workers : {2u, 8u}) {
        EXPECT_EQ(RunOver(tree, PatchMode::DryRun, workers, fileSystem), events)
            << workers << " workers";
    }
}

// A stop (Ctrl-C) ends the run soon, yet every file that was changed by then
// is reported, so that nobody is left with changes they were not told of.
TEST(RunFolderInParallel, AfterAStopReportsEveryFileChangedAndNothingElse) {
    TempTree tree;
    for (int i = 0; i < 3000; ++i) {
        tree.WriteFile("d" + std::to_string(i % 30) + "/t" + std::to_string(i) + ".vtf",
                       VtfFile(5));
    }
    EventLog log(ToUtf8(tree.RootPath()));
    log.stopAfterHexed = 50;
    RunOver(tree, PatchMode::Write, 4, platform::NativeFileSystem(), log);

    std::set<std::string> reported;
    for (const std::string& event : log.events) {
        if (event.starts_with("hexed <root>/")) {
            reported.insert(event.substr(13));
        }
    }
    std::set<std::string> changed;
    for (const std::string& file : AllFiles(tree)) {
        if (tree.ReadFile(file)[8] == std::byte{4}) {
            changed.insert(file);
        }
    }
    EXPECT_EQ(reported, changed);
    EXPECT_GE(changed.size(), 50u);
    EXPECT_LT(changed.size(), 3000u) << "the stop was not heard";
}

// Counts the writes that start, and asks the run to stop at the first: each
// thread may finish the file it has in hand, no other write may start.
class StopAtFirstWrite final : public test::ForwardingFileSystem {
public:
    explicit StopAtFirstWrite(EventLog& log) : log_(log) {}

    std::atomic<int> writes{0};

private:
    std::unique_ptr<platform::OpenFile> WrapOpened(
        std::unique_ptr<platform::OpenFile> file) override {
        return std::make_unique<Counted>(*this, std::move(file));
    }

    class Counted final : public test::ForwardingOpenFile {
    public:
        Counted(StopAtFirstWrite& owner, std::unique_ptr<platform::OpenFile> inner)
            : ForwardingOpenFile(std::move(inner)), owner_(owner) {}
        platform::InPlaceResult WriteInPlace(std::uint64_t offset,
                                             std::span<const std::byte> data) override {
            ++owner_.writes;
            owner_.log_.stop = true;
            return inner_->WriteInPlace(offset, data);
        }

    private:
        StopAtFirstWrite& owner_;
    };

    EventLog& log_;
};

TEST(RunFolderInParallel, AfterAStopNoWriteStartsButThoseInHand) {
    TempTree tree;
    for (int i = 0; i < 2000; ++i) {
        tree.WriteFile("d" + std::to_string(i % 20) + "/t" + std::to_string(i) + ".vtf",
                       VtfFile(5));
    }
    constexpr unsigned Workers = 4;
    EventLog log(ToUtf8(tree.RootPath()));
    StopAtFirstWrite fileSystem(log);
    RunOver(tree, PatchMode::Write, Workers, fileSystem, log);

    int changed = 0;
    for (const std::string& file : AllFiles(tree)) {
        changed += tree.ReadFile(file)[8] == std::byte{4} ? 1 : 0;
    }
    EXPECT_GE(fileSystem.writes.load(), 1);
    EXPECT_LE(fileSystem.writes.load(), static_cast<int>(Workers));
    EXPECT_EQ(changed, fileSystem.writes.load());
    EXPECT_EQ(log.hexed.load(), changed) << "every file changed is reported";
}

// Counts the files open at once through the one-by-one opener, the opener of
// every system without batched opens.
class OpenFilesCount final : public test::ForwardingFileSystem {
public:
    std::atomic<int> most{0};

private:
    std::unique_ptr<platform::OpenFile> WrapOpened(
        std::unique_ptr<platform::OpenFile> file) override {
        return std::make_unique<Counted>(*this, std::move(file));
    }

    class Counted final : public test::ForwardingOpenFile {
    public:
        Counted(OpenFilesCount& owner, std::unique_ptr<platform::OpenFile> inner)
            : ForwardingOpenFile(std::move(inner)), owner_(owner) {
            const int now = ++owner_.open_;
            int most = owner_.most.load();
            while (now > most && !owner_.most.compare_exchange_weak(most, now)) {
            }
        }
        ~Counted() override { --owner_.open_; }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;

    private:
        OpenFilesCount& owner_;
    };

    std::atomic<int> open_{0};
};

// Opened one at a time, a file is handled and closed before the next is
// opened: a worker holds one descriptor, not a batch of them.
TEST(RunFolderInParallel, HoldsOneFileOpenPerWorkerWithoutBatchedOpens) {
    TempTree tree;
    for (int i = 0; i < 600; ++i) {
        tree.WriteFile("d" + std::to_string(i % 3) + "/t" + std::to_string(i) + ".vtf", VtfFile(5));
    }
    constexpr unsigned Workers = 3;
    OpenFilesCount fileSystem;
    EventLog log(ToUtf8(tree.RootPath()));
    RunOver(tree, PatchMode::DryRun, Workers, fileSystem, log);

    EXPECT_EQ(log.hexed.load(), 600);
    EXPECT_GE(fileSystem.most.load(), 1);
    EXPECT_LE(fileSystem.most.load(), static_cast<int>(Workers));
}

// Notes the thread that opens each file: with the one-by-one opener, workers
// and the reporting thread alike open through OpenExclusive.
class OpeningThreads final : public test::ForwardingFileSystem {
public:
    platform::OpenResult OpenExclusive(const platform::FileRef& file) override {
        {
            const std::lock_guard lock(mutex_);
            threads_[file.path] = std::this_thread::get_id();
        }
        return native_.OpenExclusive(file);
    }

    std::optional<std::thread::id> OpenerOf(const PathString& path) {
        const std::lock_guard lock(mutex_);
        const auto found = threads_.find(path);
        return found == threads_.end() ? std::nullopt : std::optional(found->second);
    }

private:
    std::mutex mutex_;
    std::map<PathString, std::thread::id> threads_;
};

// A file met again under another name while the first may still be in a
// worker's hands is opened by the reporting thread, in its turn; a file with
// one name never is, however long the run: the identities remembered come
// and go many times over.
TEST(RunFolderInParallel, LeavesToTheReportingThreadOnlyFilesWithAnotherNameInHand) {
    TempTree tree;
    int secondNames = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string folder = "d" + std::to_string(i % 30) + "/";
        tree.WriteFile(folder + "t" + std::to_string(i) + ".vtf", VtfFile(5));
        std::error_code error;
        if (i % 40 == 0) {
            // In the same folder: found within a hundred files of the first name.
            std::filesystem::create_hard_link(tree.At(folder + "t" + std::to_string(i) + ".vtf"),
                                              tree.At(folder + "h" + std::to_string(i) + ".vtf"),
                                              error);
            secondNames += error ? 0 : 1;
        }
    }
    if (secondNames == 0) {
        GTEST_SKIP() << "no hard links on this file system";
    }
    OpeningThreads fileSystem;
    EventLog log(ToUtf8(tree.RootPath()));
    RunOver(tree, PatchMode::DryRun, 2, fileSystem, log);

    RunObserver unheard;
    FolderSearch search(platform::NativeFileSystem(), tree.RootPath(), SearchOptionsFor(unheard));
    std::set<std::uint64_t> seen;
    int laterNames = 0;
    SearchItem item;
    while (search.Next(item)) {
        ASSERT_TRUE(item.file.identity) << ToUtf8(item.file.path);
        const bool laterName = !seen.insert(item.file.identity->object).second;
        laterNames += laterName ? 1 : 0;
        const std::optional<std::thread::id> opener = fileSystem.OpenerOf(item.file.path);
        ASSERT_TRUE(opener) << ToUtf8(item.file.path);
        EXPECT_EQ(*opener == std::this_thread::get_id(), laterName) << ToUtf8(item.file.path);
    }
    EXPECT_EQ(laterNames, secondNames);
}

INSTANTIATE_TEST_SUITE_P(Trees, ParallelRunTable, ::testing::ValuesIn(TreeCases()),
                         [](const ::testing::TestParamInfo<TreeCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace ostrevel
