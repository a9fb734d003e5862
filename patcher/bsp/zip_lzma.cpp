#include "zip_lzma.h"

#include <LzmaDec.h>
#include <LzmaEnc.h>

#include <cstdlib>
#include <cstring>

namespace ostrevel {
namespace {

constexpr std::size_t Prologue = 4 + LZMA_PROPS_SIZE;

// The SDK of 9.22 asks for a mutable allocator of its own struct.
void* Allocate(void*, size_t size) {
    return std::malloc(size);
}
void Free(void*, void* address) {
    std::free(address);
}
ISzAlloc Allocator = {Allocate, Free};

bool HasPrologue(std::span<const std::byte> compressed) {
    return compressed.size() >= Prologue && compressed[2] == std::byte{LZMA_PROPS_SIZE} &&
           compressed[3] == std::byte{0};
}

}  // namespace

ZipLzmaDecoded DecodeZipLzma(std::span<const std::byte> compressed, std::uint64_t size) {
    if (!HasPrologue(compressed)) {
        return {std::nullopt, "its LZMA header is not the one ZIP archives have"};
    }
    std::vector<std::byte> bytes(static_cast<std::size_t>(size));
    SizeT outSize = bytes.size();
    SizeT inSize = compressed.size() - Prologue;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes result = LzmaDecode(reinterpret_cast<Byte*>(bytes.data()), &outSize,
                                   reinterpret_cast<const Byte*>(compressed.data() + Prologue),
                                   &inSize, reinterpret_cast<const Byte*>(compressed.data() + 4),
                                   LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &Allocator);
    if (result == SZ_ERROR_MEM) {
        return {std::nullopt, "not enough memory to decode its LZMA data"};
    }
    if (result != SZ_OK || outSize != bytes.size()) {
        return {std::nullopt, "its LZMA data does not decode to the size its headers give"};
    }
    return {std::move(bytes), {}};
}

ZipLzmaDecoded EncodeZipLzma(std::span<const std::byte> bytes, std::span<const std::byte> original,
                             bool endMarker) {
    if (!HasPrologue(original)) {
        return {std::nullopt, "its LZMA header is not the one ZIP archives have"};
    }
    const auto properties = static_cast<int>(original[4]);
    CLzmaEncProps encoding;
    LzmaEncProps_Init(&encoding);
    encoding.lc = properties % 9;
    encoding.lp = properties / 9 % 5;
    encoding.pb = properties / 45;
    encoding.dictSize = static_cast<UInt32>(original[5]) | static_cast<UInt32>(original[6]) << 8 |
                        static_cast<UInt32>(original[7]) << 16 |
                        static_cast<UInt32>(original[8]) << 24;
    encoding.writeEndMark = endMarker ? 1 : 0;
    std::vector<std::byte> out(Prologue + bytes.size() + bytes.size() / 3 + 128);
    std::memcpy(out.data(), original.data(), 4);
    SizeT outSize = out.size() - Prologue;
    SizeT propertiesSize = LZMA_PROPS_SIZE;
    const SRes result =
        LzmaEncode(reinterpret_cast<Byte*>(out.data() + Prologue), &outSize,
                   reinterpret_cast<const Byte*>(bytes.data()), bytes.size(), &encoding,
                   reinterpret_cast<Byte*>(out.data() + 4), &propertiesSize, endMarker ? 1 : 0,
                   nullptr, &Allocator, &Allocator);
    if (result != SZ_OK) {
        return {std::nullopt, "its LZMA data could not be made again"};
    }
    out.resize(Prologue + outSize);
    return {std::move(out), {}};
}

}  // namespace ostrevel
