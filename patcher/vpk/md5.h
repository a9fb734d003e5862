#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrevel {

using Md5Digest = std::array<std::byte, 16>;

// MD5 (RFC 1321), fed in pieces: what version 2 VPK directories keep of their
// tree, their archives' chunks and themselves.
class Md5 {
public:
    Md5();
    void Add(std::span<const std::byte> data);
    Md5Digest Finish();

private:
    void Block(const std::byte* block);

    std::array<std::uint32_t, 4> state_;
    std::array<std::byte, 64> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t length_ = 0;
};

Md5Digest Md5Of(std::span<const std::byte> data);

}  // namespace ostrevel
