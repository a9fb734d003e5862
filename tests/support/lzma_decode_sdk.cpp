/*
 * Decodes a raw LZMA stream to a known size with the LZMA SDK's one-call decoder. DecodeLzma
 * refuses oversized requests and wrongly sized properties, decodes in one pass, and then derives
 * the data, the marker flag and the count of unused bytes from the decoder's status and updated
 * lengths.
 */
#include <LzmaDec.h>

#include <cstdlib>

#include "lzma_decode.h"

namespace ostrevel::test {
namespace {

void* Allocate(void*, std::size_t size) {
    return std::malloc(size);
}
void Release(void*, void* address) {
    std::free(address);
}

}  // namespace

LzmaDecoding DecodeLzma(std::span<const std::byte> properties, std::span<const std::byte> stream,
                        std::uint64_t size) {
    LzmaDecoding decoding;
    if (size > LzmaDecodeLimit) {
        decoding.problem =
            "its " + std::to_string(size) + " bytes are more than this reader decodes";
        return decoding;
    }
    if (properties.size() != LZMA_PROPS_SIZE) {
        decoding.problem = "its LZMA properties are not valid";
        return decoding;
    }
    Bytes out(static_cast<std::size_t>(size));
    // Both lengths go in as capacities and come back as the amounts written and read, so 60 of 100
    // output bytes filled leaves 60 here.
    SizeT produced = out.size();
    SizeT consumed = stream.size();
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    ISzAlloc allocator = {&Allocate, &Release};
    // The one-call decoder uses the output as its dictionary. LZMA_FINISH_END
    // reads an end marker that follows the last byte, if there is one.
    const SRes result = LzmaDecode(reinterpret_cast<Byte*>(out.data()), &produced,
                                   reinterpret_cast<const Byte*>(stream.data()), &consumed,
                                   reinterpret_cast<const Byte*>(properties.data()),
                                   LZMA_PROPS_SIZE, LZMA_FINISH_END, &status, &allocator);
    // SZ_OK alone is not enough: the stream must also be at a point where it can end, with a
    // marker or without.
    const bool finished = status == LZMA_STATUS_FINISHED_WITH_MARK ||
                          status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK;
    if (result == SZ_OK && finished && produced == out.size()) {
        decoding.data = std::move(out);
        decoding.endMarker = status == LZMA_STATUS_FINISHED_WITH_MARK;
        decoding.unused = stream.size() - consumed;
        return decoding;
    }
    // The properties had the right length, but the decoder rejected their content.
    if (result == SZ_ERROR_UNSUPPORTED) {
        decoding.problem = "its LZMA properties are not valid";
    } else if (result == SZ_ERROR_DATA) {
        decoding.problem = "its LZMA stream is damaged after " + std::to_string(produced) +
                           " of its " + std::to_string(size) + " bytes";
    } else {
        decoding.problem = "its LZMA stream ends after " + std::to_string(produced) + " of its " +
                           std::to_string(size) + " bytes";
    }
    return decoding;
}

}  // namespace ostrevel::test
