#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "file_failure.h"
#include "platform/file_system.h"

namespace ostrevel {

// A file of an archive's set (a VPK's directory file or one of its numbered
// archives, a map) held as a loose texture is: opened with no sharing,
// guarded against other programs in a real run before anything that decides
// a change is read, and looked at again, by its name, before anything that
// depends on it is committed.
class HeldFile {
public:
    struct Opening {
        std::unique_ptr<HeldFile> file;
        bool notRegular = false;  // a device, a pipe: never opened as a file
        FileFailure failure;      // when neither
    };
    // `guard`: a real run, which holds other programs off; a dry run only
    // reads.
    static Opening Open(platform::FileSystem& fileSystem, PathString path, bool guard);

    HeldFile(platform::FileSystem& fileSystem, platform::FileRef ref,
             std::unique_ptr<platform::OpenFile> file, platform::FileFacts facts);

    const PathString& Path() const { return ref_.path; }
    const platform::FileRef& Ref() const { return ref_; }
    platform::OpenFile& File() { return *file_; }
    // The open file, for a replacement's commit, which closes it at the
    // moment the system needs.
    std::unique_ptr<platform::OpenFile> Release() { return std::move(file_); }
    const platform::FileFacts& Facts() const { return facts_; }

    // Its size as this run left it: as it was opened, and whatever the run
    // appended or cut since.
    std::uint64_t Size() const { return size_; }
    void SetSize(std::uint64_t size) { size_ = size; }

    // Why the rule of loose files forbids changing it, said of the file
    // ("has other hard links, ..."): a name that is a symbolic link (the file
    // lives elsewhere, perhaps outside what was given to the run), or a
    // second hard link (another set, another map, would be split from it by a
    // new file, or changed with it in place). Empty when nothing does.
    enum class Change { Replaced, InPlace };
    std::string ChangeObstacle(Change change) const;

    // Whether it is still the file this run holds, as the run left it: its
    // guard whole (nobody opened it since), no name gained or lost, its name
    // still leading to it, its size what the run left. No error when it is;
    // otherwise why not, as another program's change.
    std::error_code CheckAsLeft();

private:
    platform::FileSystem& fileSystem_;
    platform::FileRef ref_;
    std::unique_ptr<platform::OpenFile> file_;
    platform::FileFacts facts_;
    std::uint64_t size_;
};

// What forbids replacing a file by a new one, by the rule every file of a
// run follows, loose or in an archive: "it has other hard links, ...", or
// empty. `viaLink`: the search reached it through a symbolic link.
std::string ReplacementObstacle(platform::FileSystem& fileSystem, const platform::FileRef& file,
                                const platform::FileFacts& facts);

}  // namespace ostrevel
