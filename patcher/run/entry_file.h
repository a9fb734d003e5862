#pragma once

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/file_system.h"

namespace ostrevel {

// A file inside an archive, as one file for the texture decision: the bytes
// kept apart from it first (a VPK's preload bytes, none for a map's), then
// `dataLength` bytes of the archive from `dataOffset`. Read only.
class EntryFile final : public platform::OpenFile {
public:
    EntryFile(std::span<const std::byte> preload, platform::OpenFile& data,
              std::uint64_t dataOffset, std::uint64_t dataLength)
        : preload_(preload), data_(data), dataOffset_(dataOffset), dataLength_(dataLength) {}

    platform::IoResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override {
        std::size_t done = 0;
        if (offset < preload_.size()) {
            done = std::min<std::size_t>(buffer.size(), preload_.size() - offset);
            std::memcpy(buffer.data(), preload_.data() + offset, done);
        }
        const std::uint64_t at = offset + done;
        const std::uint64_t end = preload_.size() + dataLength_;
        if (done == buffer.size() || at >= end) {
            return {done, {}};
        }
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - done, end - at));
        platform::IoResult read =
            data_.ReadAt(dataOffset_ + (at - preload_.size()), buffer.subspan(done, want));
        read.bytes += done;
        return read;
    }
    platform::IoResult WriteAt(std::uint64_t, std::span<const std::byte>) override {
        return {0, std::make_error_code(std::errc::read_only_file_system)};
    }
    platform::FactsResult Facts() override {
        platform::FileFacts facts;
        facts.size = preload_.size() + dataLength_;
        return {facts, {}};
    }

private:
    std::span<const std::byte> preload_;
    platform::OpenFile& data_;
    std::uint64_t dataOffset_;
    std::uint64_t dataLength_;
};

}  // namespace ostrevel
