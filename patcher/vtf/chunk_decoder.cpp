#include "chunk_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include <zstd.h>

namespace ostrevel {
namespace {

// Deflate with the zlib framing (a 2-byte header and an Adler-32 trailer),
// which is what zlib's compress functions write.
class DeflateDecoder final : public ChunkDecoder {
public:
    DeflateDecoder() { ready_ = inflateInit(&stream_) == Z_OK; }
    ~DeflateDecoder() override {
        if (ready_) {
            inflateEnd(&stream_);
        }
    }
    DeflateDecoder(const DeflateDecoder&) = delete;
    DeflateDecoder& operator=(const DeflateDecoder&) = delete;

    // Deflate's window is 32 KB whatever the stream says.
    void Begin(std::uint64_t /*expectedBytes*/) override {
        if (ready_) {
            ready_ = inflateReset(&stream_) == Z_OK;
        }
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
};

// One Zstandard frame a chunk. The window a frame may ask for, which is the
// memory the decoder takes, is capped at what the chunk's own image needs
// (and a small floor, for streams written without their size): a small file
// claiming a huge window cannot make the run take that memory.
class ZstandardDecoder final : public ChunkDecoder {
public:
    ZstandardDecoder() : context_(ZSTD_createDCtx()) {}
    ~ZstandardDecoder() override { ZSTD_freeDCtx(context_); }
    ZstandardDecoder(const ZstandardDecoder&) = delete;
    ZstandardDecoder& operator=(const ZstandardDecoder&) = delete;

    void Begin(std::uint64_t expectedBytes) override {
        if (context_ != nullptr) {
            ZSTD_DCtx_reset(context_, ZSTD_reset_session_only);
            int windowLog = MinWindowLog;
            while (windowLog < MaxWindowLog && (std::uint64_t{1} << windowLog) < expectedBytes) {
                ++windowLog;
            }
            ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, windowLog);
        }
    }

    Step Decode(std::span<const std::byte> input, std::span<std::byte> output) override {
        if (context_ == nullptr) {
            return {0, 0, false, true};
        }
        ZSTD_inBuffer in{input.data(), input.size(), 0};
        ZSTD_outBuffer out{output.data(), output.size(), 0};
        const std::size_t status = ZSTD_decompressStream(context_, &out, &in);
        Step step;
        step.read = in.pos;
        step.written = out.pos;
        step.failed = ZSTD_isError(status) != 0;
        // 0: the frame is complete and all of it has been flushed.
        step.ended = !step.failed && status == 0;
        return step;
    }

private:
    static constexpr int MinWindowLog = 20;  // 1 MB
    static constexpr int MaxWindowLog = 31;
    ZSTD_DCtx* context_;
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
