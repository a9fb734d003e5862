#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/file_system.h"

namespace ostrevel {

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

}  // namespace ostrevel
