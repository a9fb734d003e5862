#include <gtest/gtest.h>

#include <optional>

#include "patcher/run/file_errors.h"
#include "patcher/run/patch_file.h"
#include "support/file_holds.h"
#include "support/forwarding_file_system.h"
#include "support/patch_path.h"
#include "support/temp_tree.h"
#include "vtf_expectations.h"
#include "vtf_test_writer.h"

namespace ostrevel {
namespace {

using test::Bytes;
using test::TempTree;
using test::VtfFile;

Bytes WithByte(Bytes bytes, std::size_t offset, unsigned value) {
    bytes[offset] = static_cast<std::byte>(value);
    return bytes;
}

struct PatchCase {
    const char* name;
    Bytes content;
    bool expectHexed;
};

std::vector<PatchCase> PatchCases() {
    std::vector<PatchCase> cases;
    for (unsigned minor = 0; minor <= 4; ++minor) {
        cases.push_back({"minor_at_or_below_4", VtfFile(minor), false});
    }
    cases.push_back({"minor_5", VtfFile(5), true});
    cases.push_back({"byte_0x7F", VtfFile(0x7F), true});
    cases.push_back({"byte_0x80_is_negative", VtfFile(0x80), false});
    cases.push_back({"byte_0xFF_is_negative", VtfFile(0xFF), false});
    // Minor 0x105: only the byte at offset 8 counts and changes.
    cases.push_back({"offset_9_non_zero", VtfFile(0x105), true});
    cases.push_back({"offset_9_non_zero_low_byte_4", VtfFile(0x7704), false});
    cases.push_back({"exactly_12_bytes", VtfFile(5, 12), true});
    for (std::size_t size = 0; size < 12; ++size) {
        cases.push_back({"short_file", VtfFile(5, size), false});
    }
    cases.push_back({"text_file", test::BytesOf("just some text that is long enough"), false});
    cases.push_back({"signature_without_nul", WithByte(VtfFile(5), 3, ' '), false});
    cases.push_back({"major_6", WithByte(VtfFile(5), 4, 6), false});
    cases.push_back({"major_7_high_bytes_set", WithByte(VtfFile(5), 7, 1), false});
    return cases;
}

class HexFileTable : public ::testing::TestWithParam<PatchCase> {};

TEST_P(HexFileTable, ChangesOnlyTheVersionByteOfVersion7Files) {
    const PatchCase& testCase = GetParam();
    TempTree tree;
    tree.WriteFile("t.vtf", testCase.content);

    EXPECT_EQ(Hexed(tree.PathOf("t.vtf")), testCase.expectHexed);

    Bytes expected = testCase.content;
    if (testCase.expectHexed) {
        expected[8] = std::byte{4};
    }
    // Same length, the byte at offset 8 as expected and every other byte kept.
    EXPECT_EQ(tree.ReadFile("t.vtf"), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HexFileTable, ::testing::ValuesIn(PatchCases()),
                         [](const ::testing::TestParamInfo<PatchCase>& param) {
                             return std::string(param.param.name) + "_" +
                                    std::to_string(param.index);
                         });

// What failed names the path exactly as given, with the system's reason
// beside it; nothing is created, nothing written.
TEST(HexFile, AFailureNamesWhatFailedAndThePath) {
    TempTree tree;
    tree.WriteFile("held.vtf", VtfFile(5));
    auto hold = std::make_optional<test::ExclusiveHold>(tree.At("held.vtf"));
    const struct {
        const char* name;
        const char* message;
    } cases[] = {{"missing.vtf", "Unable to open file "}, {"held.vtf", "Unable to open file "}};
    for (const auto& testCase : cases) {
        const PathString path = tree.PathOf(testCase.name);
        const PatchOutcome outcome = HexFile(platform::NativeFileSystem(), path, PatchMode::Write);
        ASSERT_EQ(outcome.result, PatchResult::Failed) << testCase.name;
        EXPECT_EQ(outcome.failure.Message(),
                  std::string(testCase.message) + "\"" + ToUtf8(path) + "\"");
        EXPECT_EQ(outcome.failure.path, path);
        EXPECT_FALSE(outcome.failure.ReasonText().empty()) << testCase.name;
    }
    EXPECT_FALSE(std::filesystem::exists(tree.At("missing.vtf"))) << "the open created the file";
    hold.reset();  // Windows lets nobody read a file held without sharing
    EXPECT_EQ(tree.ReadFile("held.vtf"), VtfFile(5));
}

// Where a failure ends a run, the window raises it for the application's
// error report: the open failure as EFOpenError, any other as a FileError,
// each with the failure's message and nothing added.
TEST(RaiseFileError, RaisesTheExceptionOfTheFailuresKind) {
    const PathString path = OSTREVEL_PATH("dir/t.vtf");
    for (const FailureKind kind :
         {FailureKind::Open, FailureKind::Read, FailureKind::Write, FailureKind::Changed}) {
        const FileFailure failure(kind, path, std::make_error_code(std::errc::io_error));
        try {
            RaiseFileError(failure);
            FAIL() << "nothing raised";
        } catch (const EFOpenError& error) {
            EXPECT_EQ(kind, FailureKind::Open);
            EXPECT_EQ(std::string(error.what()), failure.Message());
        } catch (const FileError& error) {
            EXPECT_NE(kind, FailureKind::Open);
            EXPECT_EQ(std::string(error.what()), failure.Message());
            EXPECT_EQ(error.Failure().reason, failure.reason);
        }
    }
}

TEST(HexFile, DryRunReportsButWritesNothing) {
    TempTree tree;
    tree.WriteFile("t.vtf", VtfFile(5));
    const PatchOutcome outcome =
        HexFile(platform::NativeFileSystem(), tree.PathOf("t.vtf"), PatchMode::DryRun);
    EXPECT_EQ(outcome.result, PatchResult::Hexed);
    EXPECT_EQ(tree.ReadFile("t.vtf"), VtfFile(5));
}

// A file system whose writes fail, over the real one: the only way to make a
// one-byte write into an open regular file fail on demand.
class FailingWrites final : public test::ForwardingFileSystem {
private:
    std::unique_ptr<platform::OpenFile> WrapOpened(
        std::unique_ptr<platform::OpenFile> file) override {
        return std::make_unique<NoWrite>(std::move(file));
    }

    class NoWrite final : public test::ForwardingOpenFile {
    public:
        using ForwardingOpenFile::ForwardingOpenFile;
        platform::IoResult WriteAt(std::uint64_t, std::span<const std::byte>) override {
            return {0, std::make_error_code(std::errc::no_space_on_device)};
        }
    };
};

// A run whose version byte never reaches the disk, as when it is killed after
// writing the flags and the table: what it leaves is still a 7.5 file, and
// the next run lowers it to the very bytes one run would have written.
class StopsBeforeTheVersionByte final : public test::ForwardingFileSystem {
private:
    std::unique_ptr<platform::OpenFile> WrapOpened(
        std::unique_ptr<platform::OpenFile> file) override {
        return std::make_unique<NoVersionByte>(std::move(file));
    }

    class NoVersionByte final : public test::ForwardingOpenFile {
    public:
        using ForwardingOpenFile::ForwardingOpenFile;
        platform::IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
            if (offset <= VersionByteOffset && VersionByteOffset < offset + data.size()) {
                return {0, std::make_error_code(std::errc::interrupted)};
            }
            return inner_->WriteAt(offset, data);
        }
    };
};

TEST(HexFile, TheVersionByteCommitsARelabel) {
    // sRGB as the 7.5 writers number it, and the image data's entry where
    // the 7.4 engine reader's search cannot find it.
    test::TestVtf vtf;
    vtf.flags = 0x00080000 | 0x00002000;
    vtf.format = test::Dxt5;
    vtf.before = {test::KeyValueResource("kv"), test::ChecksumResource(7),
                  test::KeyValueResource("more")};
    const Bytes original = test::WriteTestVtf(vtf);
    TempTree tree;
    tree.WriteFile("whole.vtf", original);
    tree.WriteFile("stopped.vtf", original);
    ASSERT_EQ(
        HexFile(platform::NativeFileSystem(), tree.PathOf("whole.vtf"), PatchMode::Write).result,
        PatchResult::Hexed);

    StopsBeforeTheVersionByte stopping;
    const PatchOutcome stopped = HexFile(stopping, tree.PathOf("stopped.vtf"), PatchMode::Write);
    EXPECT_EQ(stopped.result, PatchResult::Failed);
    EXPECT_EQ(stopped.failure.kind, FailureKind::Write);
    const Bytes halfway = tree.ReadFile("stopped.vtf");
    EXPECT_EQ(halfway[VersionByteOffset], std::byte{5});
    EXPECT_NE(halfway, original);

    const PatchOutcome resumed =
        HexFile(platform::NativeFileSystem(), tree.PathOf("stopped.vtf"), PatchMode::Write);
    EXPECT_EQ(resumed.result, PatchResult::Hexed);
    EXPECT_EQ(tree.ReadFile("stopped.vtf"), tree.ReadFile("whole.vtf"));
    const test::Loaded74 loaded = test::ExpectLoadsIn74(tree.ReadFile("stopped.vtf"));
    EXPECT_EQ(loaded.flags, 0x00000040u | 0x00002000u);
}

TEST(HexFile, FailedWriteIsAFailureWithTheSystemsReason) {
    TempTree tree;
    tree.WriteFile("t.vtf", VtfFile(5));
    FailingWrites fileSystem;
    const PathString path = tree.PathOf("t.vtf");
    const PatchOutcome outcome = HexFile(fileSystem, path, PatchMode::Write);
    ASSERT_EQ(outcome.result, PatchResult::Failed);
    EXPECT_EQ(outcome.failure.Message(), "Unable to write file \"" + ToUtf8(path) + "\"");
    EXPECT_EQ(outcome.failure.reason, std::errc::no_space_on_device);
    EXPECT_EQ(outcome.failure.ReasonText(),
              platform::DescribeError(std::make_error_code(std::errc::no_space_on_device)));
    // Nothing to write means nothing to fail.
    tree.WriteFile("old.vtf", VtfFile(4));
    EXPECT_EQ(HexFile(fileSystem, tree.PathOf("old.vtf"), PatchMode::Write).result,
              PatchResult::Unchanged);
}

}  // namespace
}  // namespace ostrevel

namespace ostrevel {
namespace {

// What another program may do between the run's open and its guard, played
// through the opened file: the run must not write where it cannot know what
// it writes over, and decides from what the file holds once guarded.
enum class Interference { BecameADevice, OpenedElsewhere, RewrittenAs74, RewrittenAs76 };

class InterferingFileSystem final : public test::ForwardingFileSystem {
public:
    explicit InterferingFileSystem(Interference interference) : interference_(interference) {}

private:
    std::unique_ptr<platform::OpenFile> WrapOpened(
        std::unique_ptr<platform::OpenFile> file) override {
        return std::make_unique<Interfered>(*this, std::move(file));
    }

    class Interfered final : public test::ForwardingOpenFile {
    public:
        Interfered(InterferingFileSystem& owner, std::unique_ptr<platform::OpenFile> inner)
            : ForwardingOpenFile(std::move(inner)), owner_(owner) {}
        platform::FactsResult Facts() override {
            platform::FactsResult facts = inner_->Facts();
            if (facts.facts && owner_.interference_ == Interference::BecameADevice) {
                facts.facts->regular = false;
            }
            return facts;
        }
        platform::SharingGuard GuardAgainstSharing() override {
            switch (owner_.interference_) {
                case Interference::OpenedElsewhere:
                    return platform::SharingGuard::InUse;
                case Interference::RewrittenAs74:
                case Interference::RewrittenAs76: {
                    // A writer that ignores locks got in before the guard.
                    const Bytes theirs =
                        VtfFile(owner_.interference_ == Interference::RewrittenAs74 ? 4 : 6);
                    inner_->WriteAt(0, theirs);
                    return platform::SharingGuard::Exclusive;
                }
                case Interference::BecameADevice:
                    break;
            }
            return inner_->GuardAgainstSharing();
        }

    private:
        InterferingFileSystem& owner_;
    };

    Interference interference_;
};

struct InterferenceCase {
    const char* name;
    Interference interference;
    PatchResult result;
    unsigned versionAfter;
};

const InterferenceCase InterferenceCases[] = {
    {"BecameADevice", Interference::BecameADevice, PatchResult::Unchanged, 5},
    {"OpenedElsewhere", Interference::OpenedElsewhere, PatchResult::Failed, 5},
    // Their 7.4 is left alone: what was read before the guard decides nothing.
    {"RewrittenAs74", Interference::RewrittenAs74, PatchResult::Unchanged, 4},
    {"RewrittenAs76", Interference::RewrittenAs76, PatchResult::Hexed, 4},
};

class InterferenceBeforeTheWrite : public ::testing::TestWithParam<InterferenceCase> {};

TEST_P(InterferenceBeforeTheWrite, LeavesTheFileAsTheOtherProgramLeftIt) {
    TempTree tree;
    InterferingFileSystem fileSystem(GetParam().interference);
    for (const PatchMode mode : {PatchMode::DryRun, PatchMode::Write}) {
        tree.WriteFile("t.vtf", VtfFile(5));
        const PatchOutcome outcome = HexFile(fileSystem, tree.PathOf("t.vtf"), mode);
        if (mode == PatchMode::DryRun && GetParam().interference != Interference::BecameADevice) {
            // A dry run writes nothing, so it holds nobody off and looks no further.
            EXPECT_EQ(outcome.result, PatchResult::Hexed);
            continue;
        }
        EXPECT_EQ(outcome.result, GetParam().result);
        if (outcome.result == PatchResult::Failed) {
            EXPECT_EQ(outcome.failure.kind, FailureKind::Open);
            EXPECT_TRUE(platform::IsInUse(outcome.failure.reason));
        }
        EXPECT_EQ(tree.ReadFile("t.vtf"), VtfFile(GetParam().versionAfter));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InterferenceBeforeTheWrite, ::testing::ValuesIn(InterferenceCases),
                         [](const ::testing::TestParamInfo<InterferenceCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace ostrevel
