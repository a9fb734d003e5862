#include "zip_lzma.h"

#include <LzmaDec.h>
#include <LzmaEnc.h>

#include <cstdlib>
#include <cstring>

namespace ostrevel {
namespace {

constexpr std::size_t Prologue = 4 + LZMA_PROPS_SIZE;

const char* const NotZipHeader = "its LZMA header is not the one ZIP archives have";

class Heap final : public LzmaMemory {
public:
    void* Allocate(std::size_t size) noexcept override { return std::malloc(size); }
    void Release(void* address) noexcept override { std::free(address); }
};

// The SDK's allocator interface, handed the LzmaMemory the caller chose. The
// SDK passes the ISzAlloc itself back, so it comes first.
struct SdkMemory {
    explicit SdkMemory(LzmaMemory& chosen) : memory(&chosen) {}
    ISzAlloc functions{Allocate, Release};
    LzmaMemory* memory;

    static void* Allocate(void* self, size_t size) {
        return reinterpret_cast<SdkMemory*>(self)->memory->Allocate(size);
    }
    static void Release(void* self, void* address) {
        reinterpret_cast<SdkMemory*>(self)->memory->Release(address);
    }
};

ZipLzmaDecoded Problem(const char* problem) {
    return {std::nullopt, problem, {}};
}

ZipLzmaDecoded OutOfMemory() {
    return {std::nullopt, {}, std::make_error_code(std::errc::not_enough_memory)};
}

bool HasPrologue(std::span<const std::byte> compressed) {
    return compressed.size() >= Prologue && compressed[2] == std::byte{LZMA_PROPS_SIZE} &&
           compressed[3] == std::byte{0};
}

}  // namespace

LzmaMemory& HeapLzmaMemory() {
    static Heap heap;
    return heap;
}

ZipLzmaDecoded DecodeZipLzma(std::span<const std::byte> compressed, std::uint64_t size,
                             LzmaMemory& memory) {
    if (!HasPrologue(compressed)) {
        return Problem(NotZipHeader);
    }
    std::vector<std::byte> bytes(static_cast<std::size_t>(size));
    SizeT outSize = bytes.size();
    SizeT inSize = compressed.size() - Prologue;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    SdkMemory sdkMemory(memory);
    const SRes result = LzmaDecode(reinterpret_cast<Byte*>(bytes.data()), &outSize,
                                   reinterpret_cast<const Byte*>(compressed.data() + Prologue),
                                   &inSize, reinterpret_cast<const Byte*>(compressed.data() + 4),
                                   LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &sdkMemory.functions);
    if (result == SZ_ERROR_MEM) {
        return OutOfMemory();
    }
    if (result != SZ_OK || outSize != bytes.size()) {
        return Problem("its LZMA data does not decode to the size its headers give");
    }
    return {std::move(bytes), {}, {}};
}

ZipLzmaDecoded EncodeZipLzma(std::span<const std::byte> bytes, std::span<const std::byte> original,
                             bool endMarker, LzmaMemory& memory) {
    if (!HasPrologue(original)) {
        return Problem(NotZipHeader);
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
    SdkMemory sdkMemory(memory);
    const SRes result =
        LzmaEncode(reinterpret_cast<Byte*>(out.data() + Prologue), &outSize,
                   reinterpret_cast<const Byte*>(bytes.data()), bytes.size(), &encoding,
                   reinterpret_cast<Byte*>(out.data() + 4), &propertiesSize, endMarker ? 1 : 0,
                   nullptr, &sdkMemory.functions, &sdkMemory.functions);
    if (result == SZ_ERROR_MEM) {
        return OutOfMemory();
    }
    if (result != SZ_OK) {
        return Problem("its LZMA data could not be made again");
    }
    out.resize(Prologue + outSize);
    return {std::move(out), {}, {}};
}

}  // namespace ostrevel
