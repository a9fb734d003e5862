#include "zip_lzma.h"

#include <LzmaDec.h>
#include <LzmaEnc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ostrevel {
namespace {

constexpr std::size_t Prologue = 4 + LZMA_PROPS_SIZE;

// Decoders read a smaller dictionary size as this one (the SDK's
// LZMA_DIC_MIN, private to LzmaDec.c); the encoder is documented from it up.
constexpr std::uint32_t SmallestDictionary = 1U << 12;
// The largest the SDK's encoder takes.
constexpr std::uint32_t LargestDictionary = 1U << 30;

const char* const NotZipHeader = "its LZMA header is not the one ZIP archives have";
const char* const NotProperties = "its LZMA properties are not valid";
const char* const WrongSize = "its LZMA data does not decode to the size its headers give";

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

const Byte* SdkBytes(std::span<const std::byte> bytes) {
    return reinterpret_cast<const Byte*>(bytes.data());
}

std::uint32_t DictionaryOf(std::span<const std::byte> compressed) {
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        size |= static_cast<std::uint32_t>(compressed[5 + i]) << (8 * i);
    }
    return size;
}

// The smallest of the sizes the SDK writes itself (2^n, 3 * 2^(n-1)) that
// holds `size` bytes, so that every distance in them can be reached.
std::uint32_t FittingDictionary(std::uint64_t size) {
    for (std::uint32_t i = 11; i < 29; ++i) {
        for (const std::uint32_t candidate : {2U << i, 3U << i}) {
            if (size <= candidate) {
                return candidate;
            }
        }
    }
    return LargestDictionary;
}

// The first `count` bytes of the entry, into a buffer of `count` bytes that
// is the decoder's whole window: a match can reach back no further than
// what was decoded, which the decoder checks, so no dictionary is needed.
// With count == size the stream must end there.
ZipLzmaDecoded Decode(std::span<const std::byte> compressed, std::uint64_t size, std::size_t count,
                      LzmaMemory& memory) {
    if (!HasPrologue(compressed)) {
        return Problem(NotZipHeader);
    }
    SdkMemory sdkMemory(memory);
    CLzmaDec state;
    LzmaDec_Construct(&state);
    const SRes allocated = LzmaDec_AllocateProbs(&state, SdkBytes(compressed.subspan(4)),
                                                 LZMA_PROPS_SIZE, &sdkMemory.functions);
    if (allocated == SZ_ERROR_MEM) {
        return OutOfMemory();
    }
    if (allocated != SZ_OK) {
        return Problem(NotProperties);
    }
    const auto freeProbs = [&](CLzmaDec* owned) { LzmaDec_FreeProbs(owned, &sdkMemory.functions); };
    const std::unique_ptr<CLzmaDec, decltype(freeProbs)> probs(&state, freeProbs);

    std::vector<std::byte> bytes(count);
    state.dic = reinterpret_cast<Byte*>(bytes.data());
    state.dicBufSize = count;
    LzmaDec_Init(&state);
    const bool whole = count == size;
    SizeT inSize = compressed.size() - Prologue;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes result =
        LzmaDec_DecodeToDic(&state, count, SdkBytes(compressed.subspan(Prologue)), &inSize,
                            whole ? LZMA_FINISH_END : LZMA_FINISH_ANY, &status);
    if (result != SZ_OK || state.dicPos != count) {
        return Problem(WrongSize);
    }
    // At the size the headers give the stream ends: with its end marker, or
    // without one where the range coder has nothing left (the SDK's "maybe
    // finished"). Otherwise an end marker is cut short.
    if (whole && status != LZMA_STATUS_FINISHED_WITH_MARK &&
        status != LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK) {
        return Problem(WrongSize);
    }
    return {std::move(bytes), {}, {}};
}

}  // namespace

LzmaMemory& HeapLzmaMemory() {
    static Heap heap;
    return heap;
}

ZipLzmaDecoded DecodeZipLzma(std::span<const std::byte> compressed, std::uint64_t size,
                             LzmaMemory& memory) {
    return Decode(compressed, size, static_cast<std::size_t>(size), memory);
}

ZipLzmaDecoded DecodeZipLzmaPrefix(std::span<const std::byte> compressed, std::uint64_t size,
                                   std::size_t want, LzmaMemory& memory) {
    return Decode(compressed, size, static_cast<std::size_t>(std::min<std::uint64_t>(want, size)),
                  memory);
}

ZipLzmaDecoded EncodeZipLzma(std::span<const std::byte> bytes, std::span<const std::byte> original,
                             bool endMarker, LzmaMemory& memory) {
    if (!HasPrologue(original)) {
        return Problem(NotZipHeader);
    }
    const auto properties = static_cast<unsigned>(original[4]);
    if (properties >= 9 * 5 * 5) {
        return Problem(NotProperties);
    }
    // The encoder's match finder takes about nine bytes per byte of
    // dictionary, and a dictionary larger than the bytes buys nothing.
    const std::uint32_t asked = DictionaryOf(original);
    const std::uint32_t fitting = FittingDictionary(bytes.size());
    const bool keep = asked <= fitting;
    const std::uint32_t dictionary = keep ? std::max(asked, SmallestDictionary) : fitting;

    CLzmaEncProps encoding;
    LzmaEncProps_Init(&encoding);
    encoding.lc = static_cast<int>(properties % 9);
    encoding.lp = static_cast<int>(properties / 9 % 5);
    encoding.pb = static_cast<int>(properties / 45);
    // reduceSize is left alone: it would round the window up to 64 KiB, away
    // from the size the properties give.
    encoding.dictSize = dictionary;
    encoding.writeEndMark = endMarker ? 1 : 0;
    encoding.numThreads = 1;

    std::vector<std::byte> out(Prologue + bytes.size() + bytes.size() / 3 + 128);
    std::memcpy(out.data(), original.data(), 4);
    out[4] = original[4];
    for (std::size_t i = 0; i < 4; ++i) {
        out[5 + i] = keep ? original[5 + i] : static_cast<std::byte>(dictionary >> (8 * i));
    }
    // The SDK writes its own rounding of the size (0x10001 as 0x18000);
    // the properties above are the ones the entry gets.
    std::array<Byte, LZMA_PROPS_SIZE> written{};
    SizeT writtenSize = written.size();
    SizeT outSize = out.size() - Prologue;
    SdkMemory sdkMemory(memory);
    const SRes result =
        LzmaEncode(reinterpret_cast<Byte*>(out.data() + Prologue), &outSize, SdkBytes(bytes),
                   bytes.size(), &encoding, written.data(), &writtenSize, endMarker ? 1 : 0,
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
