#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/file_system.h"

namespace ostrevel {

// Where a conversion's bytes go besides the new file of a loose texture.

// A conversion's bytes, in memory: one texture at a time.
class MemoryTarget final : public platform::ReplacementFile {
public:
    explicit MemoryTarget(std::uint64_t size) : bytes(static_cast<std::size_t>(size)) {}
    platform::IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        if (offset > bytes.size() || data.size() > bytes.size() - offset) {
            return {0, std::make_error_code(std::errc::file_too_large)};
        }
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return {data.size(), {}};
    }
    platform::CommitResult Commit(std::unique_ptr<platform::OpenFile>) override { return {}; }

    std::vector<std::byte> bytes;
};

// Takes in nothing and reports nothing wrong: a dry run converts as a real
// run does, to meet the same skips, and writes into this.
class DiscardedFile final : public platform::ReplacementFile {
public:
    platform::IoResult WriteAt(std::uint64_t, std::span<const std::byte> data) override {
        return {data.size(), {}};
    }
    platform::CommitResult Commit(std::unique_ptr<platform::OpenFile>) override { return {}; }
};

// Writes at `base` and after of a file of our own (a scratch file).
class OffsetTarget final : public platform::ReplacementFile {
public:
    OffsetTarget(platform::OpenFile& file, std::uint64_t base) : file_(file), base_(base) {}
    platform::IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        return file_.WriteAt(base_ + offset, data);
    }
    platform::CommitResult Commit(std::unique_ptr<platform::OpenFile>) override { return {}; }

private:
    platform::OpenFile& file_;
    std::uint64_t base_;
};

}  // namespace ostrevel
