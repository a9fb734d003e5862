#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "patcher/run/patch_file.h"
#include "platform/failure_reason.h"
#include "support/forwarding_file_system.h"
#include "support/temp_tree.h"
#include "vpk/vpk_test_writer.h"
#include "vtf/vtf_test_writer.h"

namespace ostrevel {
namespace {

using test::Bytes;
using test::TempTree;

// Another program, acting on one file of the run at one moment: the first
// time the run writes to it (after that write), or when the run flushes it
// before the swap. Its guard is never taken from the system, so that this
// process's own acts are not held off; it reads as broken once the act is
// done when `breakGuard` says so, as a lease the kernel broke would.
class Acting final : public test::ForwardingFileSystem {
public:
    enum class When { AfterFirstWrite, AtFlush };
    struct Act {
        When when = When::AtFlush;
        std::function<void()> act;
        bool breakGuard = false;
        // The write that meets the act: what it does instead of writing
        // whole (the disk fills half-way); empty to write as usual.
        std::error_code failWrite;
    };

    Acting(std::filesystem::path target, Act act)
        : target_(std::move(target)), act_(std::move(act)) {}

    platform::OpenResult OpenExclusive(const platform::FileRef& file) override {
        platform::OpenResult result = native_.OpenExclusive(file);
        if (result.file && std::filesystem::path(file.path) == target_) {
            result.file = std::make_unique<Hooked>(std::move(result.file), *this);
        }
        return result;
    }

    bool acted = false;

private:
    class Hooked final : public test::ForwardingOpenFile {
    public:
        Hooked(std::unique_ptr<platform::OpenFile> inner, Acting& owner)
            : ForwardingOpenFile(std::move(inner)), owner_(owner) {}
        platform::SharingGuard GuardAgainstSharing() override {
            return platform::SharingGuard::Unknown;
        }
        bool GuardIntact() override { return !(owner_.acted && owner_.act_.breakGuard); }
        platform::InPlaceResult WriteInPlace(std::uint64_t offset,
                                             std::span<const std::byte> data) override {
            if (owner_.act_.when != When::AfterFirstWrite || owner_.acted) {
                return inner_->WriteInPlace(offset, data);
            }
            owner_.acted = true;
            if (owner_.act_.failWrite) {
                inner_->WriteInPlace(offset, data.first(data.size() / 2));
                return {{}, owner_.act_.failWrite};
            }
            const platform::InPlaceResult written = inner_->WriteInPlace(offset, data);
            owner_.act_.act();
            return written;
        }
        std::error_code Flush() override {
            if (owner_.act_.when == When::AtFlush && !owner_.acted) {
                owner_.acted = true;
                owner_.act_.act();
            }
            return inner_->Flush();
        }

    private:
        Acting& owner_;
    };

    std::filesystem::path target_;
    Act act_;
};

#ifndef _WIN32
void Append(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void WriteNew(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}
#endif

std::string ReasonOf(std::error_code error) {
    return FileFailure({}, {}, error).ReasonText();
}

// A set whose one archive gets a texture lowered in place and a converted
// texture after what it holds.
class ArchiveRace : public ::testing::Test {
protected:
    void SetUp() override {
        test::VpkTestSet set;
        set.entries = {{"materials/a.vtf", test::SrgbTexture(), false, 0, 0},
                       {"materials/sky.vtf", test::CubeMapTexture(), false, 0, 0}};
        test::WriteVpk(tree, "pak01_dir.vpk", set);
        before = test::FilesIn(tree);
    }

    RunSummary Run(Acting& acting, test::ArchiveRecorder& recorder) {
        return test::RunNamedArchive(acting, tree.PathOf("pak01_dir.vpk"), PatchMode::Write,
                                     recorder);
    }

    std::string ChangedLine(const std::error_code& reason) const {
        return "failed Another program changed file \"" + ToUtf8(tree.PathOf("pak01_000.vpk")) +
               "\": " + ReasonOf(reason);
    }

    TempTree tree;
    std::map<std::string, Bytes> before;
    const Bytes theirs = test::BytesOf("another program's bytes");
};

#ifndef _WIN32
// An updater saves the archive by writing a new file and renaming it over the
// name while the run has written to the old one: right before the swap the
// name leads elsewhere, the directory stays as it was, their file is theirs.
TEST_F(ArchiveRace, AnArchiveSavedByRenameMeanwhileIsNoticedAndLeftToItsSaver) {
    const std::filesystem::path archive = tree.At("pak01_000.vpk");
    Acting acting(archive, {Acting::When::AtFlush,
                            [&] {
                                WriteNew(tree.At("incoming.part"), theirs);
                                std::filesystem::rename(tree.At("incoming.part"), archive);
                            },
                            false,
                            {}});
    test::ArchiveRecorder recorder;
    Run(acting, recorder);
    ASSERT_TRUE(acting.acted);
    EXPECT_EQ(recorder.Said(),
              std::vector<std::string>{ChangedLine(platform::Reason::ReplacedDuringChange)});
    EXPECT_EQ(tree.ReadFile("pak01_dir.vpk"), before.at("pak01_dir.vpk"));
    EXPECT_EQ(tree.ReadFile("pak01_000.vpk"), theirs);
}

// A deduplicating tool links the archive into another set meanwhile: the run
// gives up, and what it wrote goes back, so that both sets hold their bytes
// as they were.
TEST_F(ArchiveRace, AnArchiveThatGainsASecondNameMeanwhileIsPutBack) {
    const std::filesystem::path archive = tree.At("pak01_000.vpk");
    Acting acting(archive,
                  {Acting::When::AtFlush,
                   [&] { std::filesystem::create_hard_link(archive, tree.At("other_000.vpk")); },
                   false,
                   {}});
    test::ArchiveRecorder recorder;
    Run(acting, recorder);
    EXPECT_EQ(recorder.Said(),
              std::vector<std::string>{ChangedLine(platform::Reason::LinkedDuringChange)});
    std::map<std::string, Bytes> expected = before;
    expected["other_000.vpk"] = before.at("pak01_000.vpk");
    EXPECT_EQ(test::FilesIn(tree), expected);
}

// The archive's name swapped for a link to it: not the file the run holds.
TEST_F(ArchiveRace, AnArchiveWhoseNameBecomesALinkMeanwhileIsNoticed) {
    const std::filesystem::path archive = tree.At("pak01_000.vpk");
    Acting acting(archive, {Acting::When::AtFlush,
                            [&] {
                                std::filesystem::rename(archive, tree.At("moved.vpk"));
                                std::filesystem::create_symlink(tree.At("moved.vpk"), archive);
                            },
                            false,
                            {}});
    test::ArchiveRecorder recorder;
    Run(acting, recorder);
    EXPECT_EQ(recorder.Said(),
              std::vector<std::string>{ChangedLine(platform::Reason::ReplacedDuringChange)});
    EXPECT_EQ(tree.ReadFile("pak01_dir.vpk"), before.at("pak01_dir.vpk"));
    EXPECT_EQ(tree.ReadFile("moved.vpk"), before.at("pak01_000.vpk")) << "put back where it is";
}

// A packer appends to the archive while the run adds a converted texture to
// it: with the guard broken (the kernel took the lease back) or with no guard
// at all (not the owner, a network file system), the next check sees it; the
// run's bytes stay before theirs, unused, and no byte of theirs is cut.
TEST_F(ArchiveRace, BytesAnotherProgramAppendedAreNeverCut) {
    for (const bool breakGuard : {true, false}) {
        SCOPED_TRACE(breakGuard ? "the guard broken" : "no guard");
        SetUp();
        const std::filesystem::path archive = tree.At("pak01_000.vpk");
        Acting acting(
            archive,
            {Acting::When::AfterFirstWrite, [&] { Append(archive, theirs); }, breakGuard, {}});
        test::ArchiveRecorder recorder;
        const RunSummary totals = Run(acting, recorder);
        EXPECT_EQ(recorder.Said(), std::vector<std::string>{ChangedLine(
                                       breakGuard ? platform::Reason::OpenedDuringChange
                                                  : platform::Reason::ModifiedDuringChange)});
        EXPECT_EQ(tree.ReadFile("pak01_dir.vpk"), before.at("pak01_dir.vpk"));
        const Bytes now = tree.ReadFile("pak01_000.vpk");
        const Bytes& was = before.at("pak01_000.vpk");
        ASSERT_GT(now.size(), was.size() + theirs.size());
        EXPECT_TRUE(std::equal(was.begin(), was.end(), now.begin()))
            << "the set's bytes as they were";
        EXPECT_TRUE(std::equal(theirs.rbegin(), theirs.rend(), now.rbegin())) << "theirs, whole";
        EXPECT_EQ(totals.unusedArchiveBytes, now.size() - was.size() - theirs.size());
        EXPECT_EQ(test::VpkProblems(tree, "pak01_dir.vpk"), std::vector<std::string>{});
    }
}
#endif

// The disk fills while a converted texture is added: the system's reason,
// not another, and what was added is cut off again.
TEST_F(ArchiveRace, AFullDiskIsToldAsSuchAndWhatWasAddedIsCut) {
#ifdef _WIN32
    const std::error_code full = platform::SystemError(112);  // ERROR_DISK_FULL
#else
    const std::error_code full = platform::SystemError(ENOSPC);
#endif
    Acting acting(tree.At("pak01_000.vpk"), {Acting::When::AfterFirstWrite, [] {}, false, full});
    test::ArchiveRecorder recorder;
    Run(acting, recorder);
    EXPECT_EQ(recorder.Said(), std::vector<std::string>{"failed Unable to write file \"" +
                                                        ToUtf8(tree.PathOf("pak01_000.vpk")) +
                                                        "\": " + ReasonOf(full)});
    EXPECT_EQ(test::FilesIn(tree), before);
}

#ifndef _WIN32
// An editor saves a loose texture by renaming a new file over it while it is
// converted: the texture lost its one name, which is another program's
// change, not a link gained.
TEST(LooseRace, ATextureSavedByRenameDuringItsConversionIsLeftToItsSaver) {
    TempTree tree;
    tree.WriteFile("sky.vtf", test::CubeMapTexture());
    const Bytes theirs = test::PlainTexture(9);
    class SavingDuringWrite final : public test::ForwardingFileSystem {
    public:
        explicit SavingDuringWrite(std::function<void()> save) : save_(std::move(save)) {}
        platform::ReplacementStart CreateReplacement(const platform::FileRef& file,
                                                     platform::OpenFile& original) override {
            platform::ReplacementStart start =
                ForwardingFileSystem::CreateReplacement(file, original);
            save_();
            return start;
        }

    private:
        std::function<void()> save_;
    } saving([&] {
        WriteNew(tree.At("sky.vtf.part"), theirs);
        std::filesystem::rename(tree.At("sky.vtf.part"), tree.At("sky.vtf"));
    });
    const PatchOutcome outcome =
        HexFile(saving, platform::FileRef::AtPath(tree.PathOf("sky.vtf")), {});
    EXPECT_EQ(outcome.result, PatchResult::Failed);
    EXPECT_EQ(outcome.failure.kind, FailureKind::Changed);
    EXPECT_EQ(outcome.failure.reason, platform::Reason::ReplacedDuringChange)
        << outcome.failure.ReasonText();
    EXPECT_EQ(tree.ReadFile("sky.vtf"), theirs);
}
#endif

}  // namespace
}  // namespace ostrevel
