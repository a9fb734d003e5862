// The replacement of a file on POSIX, against what other programs do while
// it is being written: nothing they write is lost, nothing the file carries
// is dropped, and what cannot be carried is found before anything is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/file_system.h"
#include "platform/posix/posix_open_file.h"
#include "support/temp_tree.h"

namespace ostrevel::test {
namespace {

using platform::CommitStatus;
using platform::Reason;

const Bytes OldContent = BytesOf("the texture as it was");
const Bytes NewContent = BytesOf("the texture as the run writes it");

// A file opened as a run opens it, guarded as a run guards it before a
// change, and its replacement written in full.
struct Started {
    std::unique_ptr<platform::OpenFile> original;
    std::unique_ptr<platform::ReplacementFile> replacement;
    platform::SharingGuard guard = platform::SharingGuard::Unknown;

    int OriginalFd() const { return dynamic_cast<platform::PosixOpenFile&>(*original).Fd(); }
};

Started Start(const TempTree& tree, const std::string& name) {
    // As the programs do at start: a broken lease is announced with SIGIO,
    // whose default would end the process.
    std::signal(SIGIO, SIG_IGN);
    platform::FileSystem& fileSystem = platform::NativeFileSystem();
    const platform::FileRef file = platform::FileRef::AtPath(tree.PathOf(name));
    Started started;
    started.original = fileSystem.OpenExclusive(file).file;
    if (!started.original) {
        ADD_FAILURE() << "cannot open " << name;
        return started;
    }
    started.guard = started.original->GuardAgainstSharing();
    platform::ReplacementStart replacement = fileSystem.CreateReplacement(file, *started.original);
    EXPECT_TRUE(replacement.file) << replacement.obstacle << replacement.error.message();
    if (replacement.file) {
        EXPECT_EQ(replacement.file->WriteAt(0, NewContent).bytes, NewContent.size());
    }
    started.replacement = std::move(replacement.file);
    return started;
}

// Waits until an open by another thread has begun breaking the lease.
void AwaitLeaseBreak(int fd) {
    while (::fcntl(fd, F_GETLEASE) == F_WRLCK) {
        std::this_thread::yield();
    }
}

// What another program does between the new file's last write and the swap.
struct Meanwhile {
    const char* name;
    bool needsLease;
    // Does it; returns what it still has to do once the swap is over.
    std::function<std::function<void()>(const TempTree&, const Started&)> act;
    Reason reason;
    Bytes (*expected)();
};

const Meanwhile MeanwhileCases[] = {
    // An editor's save: its open waits on the lease, and once let in it
    // writes into the file it found under the name, which must still be the
    // texture under that name.
    {"OpenedForWriting", true,
     [](const TempTree& tree, const Started& started) -> std::function<void()> {
         const std::string path = tree.At("t.vtf").string();
         auto editor = std::make_shared<std::thread>([path] {
             const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
             const Bytes theirs = BytesOf("the editor's save");
             EXPECT_EQ(::write(fd, theirs.data(), theirs.size()),
                       static_cast<ssize_t>(theirs.size()));
             ::close(fd);
         });
         AwaitLeaseBreak(started.OriginalFd());
         return [editor] { editor->join(); };
     },
     Reason::OpenedDuringChange, [] { return BytesOf("the editor's save"); }},
    // A program that does not wait is refused, but the lease breaks all the same.
    {"OpenedWithoutWaiting", true,
     [](const TempTree& tree, const Started&) -> std::function<void()> {
         const int fd = ::open(tree.At("t.vtf").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         EXPECT_EQ(fd, -1);
         EXPECT_EQ(errno, EWOULDBLOCK);
         return [] {};
     },
     Reason::OpenedDuringChange, [] { return OldContent; }},
    {"HardLinkAdded", false,
     [](const TempTree& tree, const Started&) -> std::function<void()> {
         std::filesystem::create_hard_link(tree.At("t.vtf"), tree.At("second.bin"));
         return [] {};
     },
     Reason::LinkedDuringChange, [] { return OldContent; }},
    {"ModeChanged", false,
     [](const TempTree& tree, const Started&) -> std::function<void()> {
         EXPECT_EQ(::chmod(tree.At("t.vtf").c_str(), 0600), 0);
         return [] {};
     },
     Reason::AttributesChanged, [] { return OldContent; }},
    {"AttributeAdded", false,
     [](const TempTree& tree, const Started&) -> std::function<void()> {
         const char value[] = "added";
         if (::setxattr(tree.At("t.vtf").c_str(), "user.added", value, sizeof value, 0) != 0) {
             ADD_FAILURE() << "no user extended attributes here";
         }
         return [] {};
     },
     Reason::ModifiedDuringChange, [] { return OldContent; }},
};

void PrintTo(const Meanwhile& testCase, std::ostream* out) {
    *out << testCase.name;
}

class ChangeBeforeTheSwap : public testing::TestWithParam<Meanwhile> {};

TEST_P(ChangeBeforeTheSwap, IsNoticedAndNothingIsSwapped) {
    TempTree tree;
    tree.WriteFile("t.vtf", OldContent);
    ASSERT_EQ(::chmod(tree.At("t.vtf").c_str(), 0644), 0);
    Started started = Start(tree, "t.vtf");
    ASSERT_TRUE(started.replacement);
    if (GetParam().needsLease && started.guard != platform::SharingGuard::Exclusive) {
        GTEST_SKIP() << "no write leases for this user or file system";
    }

    const std::function<void()> finish = GetParam().act(tree, started);
    const platform::CommitResult committed =
        started.replacement->Commit(std::move(started.original));
    started.replacement.reset();
    finish();

    EXPECT_EQ(committed.status, CommitStatus::ChangedByOthers);
    EXPECT_EQ(committed.error, GetParam().reason) << committed.error.message();
    EXPECT_EQ(tree.ReadFile("t.vtf"), GetParam().expected());
    for (const std::string& name : NamesIn(tree.Root())) {
        EXPECT_TRUE(name == "t.vtf" || name == "second.bin") << "left behind: " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangeBeforeTheSwap, testing::ValuesIn(MeanwhileCases),
                         [](const testing::TestParamInfo<Meanwhile>& param) {
                             return std::string(param.param.name);
                         });

// File capabilities as setcap writes them (revision 2, CAP_NET_BIND_SERVICE
// permitted and effective): the kernel drops them from a file on any write.
std::vector<char> CapabilityValue() {
    std::vector<char> value(20, 0);
    value[0] = 0x01;  // effective
    value[3] = 0x02;  // revision 2
    value[5] = 0x04;  // permitted: bit 10
    return value;
}

std::vector<char> CapabilitiesOf(const std::filesystem::path& path) {
    std::vector<char> value(64);
    const ssize_t size =
        ::getxattr(path.c_str(), "security.capability", value.data(), value.size());
    value.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    return value;
}

// What the kernel strips from a file on a write, and what a process without
// privilege loses on one, are put back, after the last write: the new file
// of a conversion and the file relabelled in place both keep them.
struct Stripped {
    const char* name;
    bool needsRoot;
    void (*give)(const std::filesystem::path& path);
    bool (*kept)(const std::filesystem::path& path);
};

const Stripped StrippedCases[] = {
    {"FileCapabilities", true,
     [](const std::filesystem::path& path) {
         const std::vector<char> capabilities = CapabilityValue();
         ASSERT_EQ(::setxattr(path.c_str(), "security.capability", capabilities.data(),
                              capabilities.size(), 0),
                   0);
     },
     [](const std::filesystem::path& path) { return CapabilitiesOf(path) == CapabilityValue(); }},
    // Kept by the owner, who lacks the privilege that keeps them on a write.
    {"SetIdBits", false,
     [](const std::filesystem::path& path) { ASSERT_EQ(::chmod(path.c_str(), 06755), 0); },
     [](const std::filesystem::path& path) {
         struct stat status {};
         return ::stat(path.c_str(), &status) == 0 && (status.st_mode & 07777) == 06755;
     }},
};

void PrintTo(const Stripped& testCase, std::ostream* out) {
    *out << testCase.name;
}

class WhatAWriteStrips : public testing::TestWithParam<Stripped> {};

TEST_P(WhatAWriteStrips, IsKeptByAConversionAndByARelabel) {
    if (GetParam().needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "only a privileged process may give a file capabilities";
    }
    TempTree tree;
    for (const char* name : {"converted.vtf", "relabelled.vtf"}) {
        tree.WriteFile(name, OldContent);
        GetParam().give(tree.At(name));
    }
    Started started = Start(tree, "converted.vtf");
    ASSERT_TRUE(started.replacement);
    EXPECT_EQ(started.replacement->Commit(std::move(started.original)).status,
              CommitStatus::Committed);
    EXPECT_EQ(tree.ReadFile("converted.vtf"), NewContent);
    EXPECT_TRUE(GetParam().kept(tree.At("converted.vtf")));

    auto relabelled = platform::NativeFileSystem()
                          .OpenExclusive(platform::FileRef::AtPath(tree.PathOf("relabelled.vtf")))
                          .file;
    const std::byte four{4};
    const platform::InPlaceResult written = relabelled->WriteInPlace(0, {&four, 1});
    EXPECT_TRUE(written.obstacle.empty() && !written.error) << written.obstacle;
    EXPECT_EQ(tree.ReadFile("relabelled.vtf")[0], four);
    EXPECT_TRUE(GetParam().kept(tree.At("relabelled.vtf")));
}

INSTANTIATE_TEST_SUITE_P(Attributes, WhatAWriteStrips, testing::ValuesIn(StrippedCases),
                         [](const testing::TestParamInfo<Stripped>& param) {
                             return std::string(param.param.name);
                         });

// Someone else's set-id file that this process may write but whose bits it
// could not set again: the prediction (a dry run's, from what Facts read) and
// the write itself both stop at it, in a child that changed its user after
// its parent had asked as root.
TEST(MetadataAfterTheContent, SetIdBitsThatCouldNotBeKeptStopTheWrite) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to change to another user";
    }
    TempTree tree;
    tree.WriteFile("t.vtf", OldContent);
    ASSERT_EQ(::chmod(tree.At("t.vtf").c_str(), 06777), 0);
    ASSERT_EQ(::chmod(tree.Root().c_str(), 0777), 0);
    platform::FileSystem& fileSystem = platform::NativeFileSystem();
    const platform::FileRef file = platform::FileRef::AtPath(tree.PathOf("t.vtf"));
    {
        auto asRoot = fileSystem.OpenExclusive(file).file;
        ASSERT_TRUE(asRoot);
        ASSERT_TRUE(asRoot->Facts().facts);
        EXPECT_EQ(asRoot->InPlaceObstacle(), "");
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65533) != 0 || ::setuid(65533) != 0) {
            std::_Exit(3);
        }
        auto opened = fileSystem.OpenExclusive(file).file;
        if (!opened || !opened->Facts().facts) {
            std::_Exit(4);
        }
        const std::string predicted = opened->InPlaceObstacle();
        const std::byte four{4};
        const platform::InPlaceResult written = opened->WriteInPlace(0, {&four, 1});
        std::_Exit(predicted.find("set-user-ID") != std::string::npos &&
                           written.obstacle == predicted && !written.error
                       ? 0
                       : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(tree.ReadFile("t.vtf"), OldContent);
    struct stat after {};
    ASSERT_EQ(::stat(tree.At("t.vtf").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 06777u);
}

// A folder that lets files be added but not renamed or removed (append-only,
// or immutable): found before the new file is made, so nothing is left in it.
TEST(AppendOnlyFolder, IsFoundBeforeAnythingIsWritten) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may make a folder append-only";
    }
    TempTree tree;
    tree.WriteFile("locked/t.vtf", OldContent);
    const int folder = ::open(tree.At("locked").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    int flags = 0;
    if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0) {
        ::close(folder);
        GTEST_SKIP() << "this file system has no append-only flag";
    }
    flags |= FS_APPEND_FL;
    ASSERT_EQ(::ioctl(folder, FS_IOC_SETFLAGS, &flags), 0);

    platform::FileSystem& fileSystem = platform::NativeFileSystem();
    const platform::FileRef file = platform::FileRef::AtPath(tree.PathOf("locked/t.vtf"));
    auto original = fileSystem.OpenExclusive(file).file;
    ASSERT_TRUE(original);
    const platform::ReplacementCheck check = fileSystem.CheckReplacement(file, *original);
    const platform::ReplacementStart start = fileSystem.CreateReplacement(file, *original);
    const std::vector<std::string> names = NamesIn(tree.At("locked"));

    flags &= ~FS_APPEND_FL;
    ::ioctl(folder, FS_IOC_SETFLAGS, &flags);
    ::close(folder);
    EXPECT_EQ(check.error, Reason::FolderAppendOnly);
    EXPECT_EQ(start.error, Reason::FolderAppendOnly);
    EXPECT_FALSE(start.file);
    EXPECT_EQ(names, std::vector<std::string>{"t.vtf"});
}

}  // namespace
}  // namespace ostrevel::test
