#pragma once

#include <memory>

#include "platform/file_system.h"

namespace ostrevel::test {

// The native file system, for a test double that changes one or two of its
// behaviours and passes the rest on. The opener stays the one-by-one default,
// so that every open goes through the double's OpenExclusive.
class ForwardingFileSystem : public platform::FileSystem {
public:
    std::unique_ptr<platform::DirectoryReader> OpenDirectory(const PathString& path) override {
        return native_.OpenDirectory(path);
    }
    std::unique_ptr<platform::DirectoryReader> OpenSubdirectory(const platform::OpenFolder& parent,
                                                                const PathChar* name,
                                                                const PathString& path) override {
        return native_.OpenSubdirectory(parent, name, path);
    }
    using platform::FileSystem::OpenExclusive;
    platform::OpenResult OpenExclusive(const platform::FileRef& file) override {
        return native_.OpenExclusive(file);
    }
    platform::PathKind KindOfPath(const PathString& path) override {
        return native_.KindOfPath(path);
    }
    std::string ReplacementObstacle(const platform::FileRef& file,
                                    platform::OpenFile& original) override {
        return native_.ReplacementObstacle(file, original);
    }
    platform::ReplacementStart CreateReplacement(const platform::FileRef& file,
                                                 platform::OpenFile& original) override {
        return native_.CreateReplacement(file, original);
    }
    bool IsTemporaryName(PathView name) const override { return native_.IsTemporaryName(name); }
    void RemoveStaleTemporary(const platform::FileRef& temporary) override {
        native_.RemoveStaleTemporary(temporary);
    }

protected:
    platform::FileSystem& native_ = platform::NativeFileSystem();
};

// An open file that passes every call on to the one it wraps.
class ForwardingOpenFile : public platform::OpenFile {
public:
    explicit ForwardingOpenFile(std::unique_ptr<platform::OpenFile> inner)
        : inner_(std::move(inner)) {}
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override {
        return inner_->ReadAt(offset, buffer);
    }
    std::size_t WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        return inner_->WriteAt(offset, data);
    }
    std::optional<platform::FileFacts> Facts() override { return inner_->Facts(); }
    platform::SharingGuard GuardAgainstSharing() override { return inner_->GuardAgainstSharing(); }

protected:
    std::unique_ptr<platform::OpenFile> inner_;
};

}  // namespace ostrevel::test
