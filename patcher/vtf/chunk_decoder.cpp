#include "chunk_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <utility>

// For the stable output buffer, a parameter zstd still calls experimental.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

namespace ostrevel {
namespace {

// Deflate with the zlib framing (a 2-byte header and an Adler-32 trailer),
// which is what zlib's compress functions write.
class DeflateDecoder final : public ChunkDecoder {
public:
    DeflateDecoder() {
        const int status = inflateInit(&stream_);
        if (status == Z_MEM_ERROR) {
            throw std::bad_alloc();
        }
        ready_ = status == Z_OK;
        if (!ready_) {
            problem_ = "zlib could not start its decoder (" + std::string(zError(status)) + ")";
        }
    }
    ~DeflateDecoder() override {
        if (ready_) {
            inflateEnd(&stream_);
        }
    }
    DeflateDecoder(const DeflateDecoder&) = delete;
    DeflateDecoder& operator=(const DeflateDecoder&) = delete;

    // Deflate's window is 32 KB whatever the stream says.
    std::string Begin(std::uint64_t /*expectedBytes*/) override {
        if (ready_) {
            if (const int status = inflateReset(&stream_); status != Z_OK) {
                ready_ = false;
                problem_ = "zlib could not reset its decoder (" + std::string(zError(status)) + ")";
            }
        }
        return problem_;
    }

    Step Decode(std::span<const std::byte> input, std::span<std::byte> output) override {
        if (!ready_) {
            return {0, 0, false, true};
        }
        // zlib counts in unsigned int; callers pass pieces far below that.
        constexpr std::size_t Most = std::numeric_limits<uInt>::max();
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(input.data()));
        stream_.avail_in = static_cast<uInt>(std::min(input.size(), Most));
        stream_.next_out = reinterpret_cast<Bytef*>(output.data());
        stream_.avail_out = static_cast<uInt>(std::min(output.size(), Most));
        const uInt inBefore = stream_.avail_in;
        const uInt outBefore = stream_.avail_out;
        const int status = inflate(&stream_, Z_NO_FLUSH);
        Step step;
        step.read = inBefore - stream_.avail_in;
        step.written = outBefore - stream_.avail_out;
        step.ended = status == Z_STREAM_END;
        // Z_BUF_ERROR only says that no progress was possible: input ran out.
        step.failed = status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR;
        return step;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
    std::string problem_;
};

// One Zstandard frame a chunk, decoded into a buffer the size of the chunk's
// image. That buffer is all the history the frame can refer to, so zstd is
// told to keep it in place (a stable output buffer) and takes no window of
// its own: whatever window a frame declares, even one written for a far
// larger input, the memory a chunk takes is its own image's size.
class ZstandardDecoder final : public ChunkDecoder {
public:
    ZstandardDecoder() : context_(ZSTD_createDCtx()) {
        if (context_ == nullptr) {
            throw std::bad_alloc();
        }
        // Without a stable output buffer zstd would take the window the frame
        // declares: a decoder that cannot have it does not start.
        for (const auto& [parameter, value] :
             {std::pair{ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX}, {ZSTD_d_stableOutBuffer, 1}}) {
            if (const std::size_t status = ZSTD_DCtx_setParameter(context_, parameter, value);
                ZSTD_isError(status) != 0 && problem_.empty()) {
                problem_ = "Zstandard could not set up its decoder (" +
                           std::string(ZSTD_getErrorName(status)) + ")";
            }
        }
    }
    ~ZstandardDecoder() override { ZSTD_freeDCtx(context_); }
    ZstandardDecoder(const ZstandardDecoder&) = delete;
    ZstandardDecoder& operator=(const ZstandardDecoder&) = delete;

    std::string Begin(std::uint64_t expectedBytes) override {
        if (!problem_.empty()) {
            return problem_;
        }
        if (const std::size_t status = ZSTD_DCtx_reset(context_, ZSTD_reset_session_only);
            ZSTD_isError(status) != 0) {
            return "Zstandard could not reset its decoder (" +
                   std::string(ZSTD_getErrorName(status)) + ")";
        }
        // One byte more than the image takes: a stream that would produce
        // more shows as such.
        if (expectedBytes >= std::numeric_limits<std::size_t>::max()) {
            throw std::bad_alloc();
        }
        const std::size_t size = static_cast<std::size_t>(expectedBytes) + 1;
        if (size > capacity_) {
            image_.reset();
            image_ = std::make_unique_for_overwrite<std::byte[]>(size);
            capacity_ = size;
        }
        size_ = size;
        produced_ = 0;
        handed_ = 0;
        ended_ = false;
        return {};
    }

    Step Decode(std::span<const std::byte> input, std::span<std::byte> output) override {
        Step step;
        if (handed_ == produced_ && !ended_) {
            ZSTD_inBuffer in{input.data(), input.size(), 0};
            ZSTD_outBuffer out{image_.get(), size_, produced_};
            const std::size_t status = ZSTD_decompressStream(context_, &out, &in);
            step.read = in.pos;
            if (ZSTD_isError(status) != 0) {
                if (ZSTD_getErrorCode(status) == ZSTD_error_memory_allocation) {
                    throw std::bad_alloc();
                }
                step.failed = true;
                return step;
            }
            produced_ = out.pos;
            // 0: the frame is complete and all of it has been flushed.
            ended_ = status == 0;
        }
        const std::size_t count = std::min(produced_ - handed_, output.size());
        std::copy_n(image_.get() + handed_, count, output.data());
        handed_ += count;
        step.written = count;
        step.ended = ended_ && handed_ == produced_;
        return step;
    }

private:
    ZSTD_DCtx* context_;
    std::unique_ptr<std::byte[]> image_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::size_t produced_ = 0;  // by zstd, into image_
    std::size_t handed_ = 0;    // to the caller, from image_
    bool ended_ = false;
    std::string problem_;
};

}  // namespace

std::unique_ptr<ChunkDecoder> MakeChunkDecoder(CompressionMethod method) {
    switch (method) {
        case CompressionMethod::Deflate:
            return std::make_unique<DeflateDecoder>();
        case CompressionMethod::Zstandard:
            return std::make_unique<ZstandardDecoder>();
    }
    return nullptr;
}

}  // namespace ostrevel
