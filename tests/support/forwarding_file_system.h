#pragma once

#include <memory>

#include "platform/file_system.h"

namespace ostrevel::test {

// An open file that passes every call on to the one it wraps.
class ForwardingOpenFile : public platform::OpenFile {
public:
    explicit ForwardingOpenFile(std::unique_ptr<platform::OpenFile> inner)
        : inner_(std::move(inner)) {}
    platform::IoResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override {
        return inner_->ReadAt(offset, buffer);
    }
    platform::IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        return inner_->WriteAt(offset, data);
    }
    platform::FactsResult Facts() override { return inner_->Facts(); }
    platform::SharingGuard GuardAgainstSharing() override { return inner_->GuardAgainstSharing(); }
    std::string InPlaceObstacle() override { return inner_->InPlaceObstacle(); }
    std::error_code Flush() override { return inner_->Flush(); }
    std::error_code Truncate(std::uint64_t size) override { return inner_->Truncate(size); }
    bool GuardIntact() override { return inner_->GuardIntact(); }
    // WriteInPlace is the base's: through this double's WriteAt.

    // The file wrapped, which the native file system's replacement needs.
    std::unique_ptr<platform::OpenFile> Release() { return std::move(inner_); }
    platform::OpenFile& Inner() { return *inner_; }

protected:
    std::unique_ptr<platform::OpenFile> inner_;
};

// The native file system, for a test double that changes one or two of its
// behaviours and passes the rest on. The opener stays the one-by-one default,
// so that every open goes through the double's OpenExclusive. Open files that
// a double wraps in a ForwardingOpenFile reach the native replacement as
// the files they wrap.
class ForwardingFileSystem : public platform::FileSystem {
public:
    platform::FolderOpening ListFolder(const PathString& path) override {
        return native_.ListFolder(path);
    }
    platform::FolderOpening ListSubfolder(const platform::OpenFolder& parent, const PathChar* name,
                                          const PathString& path) override {
        return native_.ListSubfolder(parent, name, path);
    }
    platform::OpenResult OpenExclusive(const platform::FileRef& file) override {
        platform::OpenResult result = native_.OpenExclusive(file);
        if (result.file) {
            result.file = WrapOpened(std::move(result.file));
        }
        return result;
    }
    platform::PathLookup KindOfPath(const PathString& path) override {
        return native_.KindOfPath(path);
    }
    bool IsSymbolicLink(const platform::FileRef& file) override {
        return native_.IsSymbolicLink(file);
    }
    platform::NameFacts LookAtName(const platform::FileRef& file) override {
        return native_.LookAtName(file);
    }
    platform::OpenResult CreateScratchFile(const platform::FileRef& beside) override {
        return native_.CreateScratchFile(beside);
    }
    platform::ReplacementCheck CheckReplacement(const platform::FileRef& file,
                                                platform::OpenFile& original) override {
        return native_.CheckReplacement(file, Unwrapped(original));
    }
    platform::ReplacementStart CreateReplacement(const platform::FileRef& file,
                                                 platform::OpenFile& original) override {
        return native_.CreateReplacement(file, Unwrapped(original));
    }
    std::error_code SizeLimitError(std::uint64_t size) override {
        return native_.SizeLimitError(size);
    }

protected:
    // What the double puts around each file it opens: the file itself unless
    // a double plays through the opened file.
    virtual std::unique_ptr<platform::OpenFile> WrapOpened(
        std::unique_ptr<platform::OpenFile> file) {
        return file;
    }

    static platform::OpenFile& Unwrapped(platform::OpenFile& file) {
        auto* wrapper = dynamic_cast<ForwardingOpenFile*>(&file);
        return wrapper != nullptr ? wrapper->Inner() : file;
    }

    platform::FileSystem& native_ = platform::NativeFileSystem();
};

}  // namespace ostrevel::test
