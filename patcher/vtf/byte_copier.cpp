#include "byte_copier.h"

#include <algorithm>

namespace ostrevel {
namespace {

constexpr std::uint64_t ChunkSize = 1 << 20;

}  // namespace

std::error_code ReadFully(platform::OpenFile& source, std::uint64_t from,
                          std::span<std::byte> data) {
    while (!data.empty()) {
        const platform::IoResult read = source.ReadAt(from, data);
        if (read.error) {
            return read.error;
        }
        if (read.bytes == 0) {
            return platform::Reason::EndedEarly;
        }
        from += read.bytes;
        data = data.subspan(read.bytes);
    }
    return {};
}

ByteCopier::ByteCopier(platform::OpenFile& source, platform::ReplacementFile& target,
                       std::uint64_t sourceSize)
    : source_(source),
      target_(target),
      buffer_(static_cast<std::size_t>(std::clamp<std::uint64_t>(sourceSize, 1, ChunkSize))) {}

bool ByteCopier::Copy(std::uint64_t from, std::uint64_t to, std::uint64_t count) {
    while (count > 0) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_.size()));
        const std::span<std::byte> chunk(buffer_.data(), size);
        if (!Read(from, chunk) || !Write(to, chunk)) {
            return false;
        }
        from += size;
        to += size;
        count -= size;
    }
    return true;
}

bool ByteCopier::Zeros(std::uint64_t to, std::uint64_t count) {
    std::fill(buffer_.begin(), buffer_.end(), std::byte{0});
    while (count > 0) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_.size()));
        if (!Write(to, {buffer_.data(), size})) {
            return false;
        }
        to += size;
        count -= size;
    }
    return true;
}

bool ByteCopier::Write(std::uint64_t to, std::span<const std::byte> data) {
    while (!data.empty()) {
        const platform::IoResult written = target_.WriteAt(to, data);
        if (written.error || written.bytes == 0) {
            failure_ = {ConversionResult::Status::WriteFailed,
                        {},
                        written.error ? written.error : std::make_error_code(std::errc::io_error)};
            return false;
        }
        to += written.bytes;
        data = data.subspan(written.bytes);
    }
    return true;
}

bool ByteCopier::Read(std::uint64_t from, std::span<std::byte> data) {
    if (const std::error_code error = ReadFully(source_, from, data)) {
        failure_ = {ConversionResult::Status::ReadFailed, {}, error};
        return false;
    }
    return true;
}

}  // namespace ostrevel
