/*
 * Decodes a raw LZMA stream to a size known beforehand, using liblzma. DecodeLzma turns the
 * properties into coder options and runs Decode on them, first refusing an end marker and then, if
 * that fails, allowing one. Which attempt succeeds tells whether the stream has a marker. Both
 * attempts write from the start of the same output buffer, so a failed first one leaves nothing
 * that matters.
 */
#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "lzma_decode.h"

namespace ostrevel::test {
namespace {

struct Attempt {
    lzma_ret result = LZMA_PROG_ERROR;
    std::size_t produced = 0;
    std::size_t unused = 0;
};

// LZMA1EXT knows the size: without `allowMarker` a stream with an end marker
// fails, with it a marker after `size` bytes is read if present.
Attempt Decode(const lzma_options_lzma& options, std::span<const std::byte> stream, Bytes& out,
               bool allowMarker) {
    // A copy, because the flags and size set here differ between attempts while the caller's
    // options are shared.
    lzma_options_lzma extended = options;
    extended.ext_flags = allowMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_set_ext_size(extended, out.size());
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &extended}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream coder = LZMA_STREAM_INIT;
    Attempt attempt;
    attempt.result = lzma_raw_decoder(&coder, filters);
    if (attempt.result != LZMA_OK) {
        return attempt;
    }
    coder.next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    coder.avail_in = stream.size();
    coder.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    coder.avail_out = out.size();
    // With LZMA_FINISH and no more input, liblzma returns an error once it can make no progress,
    // so a truncated stream ends this loop too.
    do {
        attempt.result = lzma_code(&coder, LZMA_FINISH);
    } while (attempt.result == LZMA_OK);
    // With 100 bytes asked for and 40 still free in the output, 60 were produced.
    attempt.produced = out.size() - coder.avail_out;
    attempt.unused = coder.avail_in;
    lzma_end(&coder);
    return attempt;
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
    lzma_filter filter = {LZMA_FILTER_LZMA1, nullptr};
    // The length is tested first, so liblzma sees exactly five bytes.
    if (properties.size() != 5 ||
        lzma_properties_decode(&filter, nullptr,
                               reinterpret_cast<const std::uint8_t*>(properties.data()),
                               properties.size()) != LZMA_OK) {
        decoding.problem = "its LZMA properties are not valid";
        return decoding;
    }
    // liblzma allocated the options with malloc, as no allocator was passed; they are freed on
    // return.
    const std::unique_ptr<lzma_options_lzma, decltype(&std::free)> options(
        static_cast<lzma_options_lzma*>(filter.options), &std::free);
    // No match reaches before the output's start: a dictionary as large as
    // the output decodes the same, without allocating what the header asks.
    options->dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        options->dict_size, std::max<std::uint64_t>(size, LZMA_DICT_SIZE_MIN)));

    Bytes out(static_cast<std::size_t>(size));
    Attempt attempt = Decode(*options, stream, out, false);
    if (attempt.result != LZMA_STREAM_END) {
        attempt = Decode(*options, stream, out, true);
        decoding.endMarker = true;
    }
    if (attempt.result == LZMA_STREAM_END && attempt.produced == out.size()) {
        decoding.data = std::move(out);
        decoding.unused = attempt.unused;
        return decoding;
    }
    // Set before the second attempt, which failed as well, so it proves no marker.
    decoding.endMarker = false;
    decoding.problem = attempt.result == LZMA_DATA_ERROR
                           ? "its LZMA stream is damaged after " +
                                 std::to_string(attempt.produced) + " of its " +
                                 std::to_string(size) + " bytes"
                           : "its LZMA stream ends after " + std::to_string(attempt.produced) +
                                 " of its " + std::to_string(size) + " bytes";
    return decoding;
}

}  // namespace ostrevel::test
