/*
 * Rebuilds a file with compressed image data as an uncompressed one, piece by piece in the order
 * the layout lists. Copied stretches go straight through ByteCopier; for the image piece,
 * ImageWriter takes one chunk size after another from ChunkSizeReader, streams that chunk through
 * the decoder and writes the result at a running target offset. Header patches come last, over
 * bytes already copied. The first problem stops the work and is returned as a status.
 * CheckChunkSizes tests the size list alone and writes nothing.
 */
#include "decompressing_conversion.h"

#include <algorithm>
#include <vector>

#include "byte_copier.h"
#include "chunk_decoder.h"
#include "vtf_format.h"

namespace ostrevel {
namespace {

using Status = DecompressionResult::Status;

// Pieces of compressed input and decompressed output handled at a time: the
// memory a file needs does not grow with its size.
constexpr std::uint64_t InputPiece = 1 << 20;
constexpr std::size_t OutputPiece = 1 << 20;
// 16,384 sizes of four bytes each, so at most 64 KiB a read.
constexpr std::uint64_t SizesPerRead = 1 << 14;

DecompressionResult Bad(std::string text) {
    return {Status::BadData, "compressed image data " + std::move(text)};
}

// The compression resource's list of chunk sizes, read a block at a time.
class ChunkSizeReader {
public:
    ChunkSizeReader(platform::OpenFile& source, std::uint64_t offset, std::uint64_t count)
        : source_(source), offset_(offset), left_(count) {}

    // Refills the buffer when it is used up, which is also its state before the first call. False
    // means that the list is finished or that a read failed; callers stop at the first false.
    bool Next(std::uint32_t& size) {
        if (position_ == buffer_.size()) {
            const std::uint64_t count = std::min(left_, SizesPerRead);
            if (count == 0) {
                return false;
            }
            buffer_.resize(static_cast<std::size_t>(4 * count));
            if (!ReadFully(source_, offset_, buffer_)) {
                return false;
            }
            offset_ += 4 * count;
            left_ -= count;
            position_ = 0;
        }
        size = ReadLittleEndian32(buffer_, position_);
        position_ += 4;
        return true;
    }

private:
    platform::OpenFile& source_;
    std::uint64_t offset_;
    std::uint64_t left_;
    std::vector<std::byte> buffer_;
    std::size_t position_ = 0;
};

// Layout, source, copier and decoder are held by reference and must outlive the writer. The chunk
// count is not reset, so one writer serves one Write.
class ImageWriter {
public:
    ImageWriter(const DecompressionLayout& layout, platform::OpenFile& source, ByteCopier& copier,
                ChunkDecoder& decoder)
        : layout_(layout),
          source_(source),
          copier_(copier),
          decoder_(decoder),
          input_(static_cast<std::size_t>(
              std::clamp<std::uint64_t>(layout.imageEnd - layout.imageStart, 1, InputPiece))),
          output_(OutputPiece) {}

    // The two offsets advance separately: a 300-byte chunk holding a 4096-byte face moves the
    // source offset by 300 and the target offset by 4096.
    DecompressionResult Write(std::uint64_t to) {
        ChunkSizeReader sizes(source_, layout_.sizesOffset, layout_.ChunkCount());
        std::uint64_t from = layout_.imageStart;
        for (const std::uint64_t face : layout_.faceBytes) {
            for (std::uint32_t frame = 0; frame < layout_.frames; ++frame) {
                for (std::uint32_t side = 0; side < layout_.faces; ++side) {
                    std::uint32_t size = 0;
                    if (!sizes.Next(size)) {
                        return {Status::ReadFailed, {}};
                    }
                    ++chunk_;
                    // The source offset never passes imageEnd, because each chunk must fit here
                    // before it is added, so the difference cannot wrap.
                    if (size > layout_.imageEnd - from) {
                        return Bad("whose chunk " + std::to_string(chunk_) +
                                   " runs past the end of the image data");
                    }
                    DecompressionResult result = Chunk(from, size, face, to);
                    if (result.status != Status::Done) {
                        return result;
                    }
                    from += size;
                    to += face;
                }
                // The seventh face has no chunk in the source, so only the target offset moves.
                if (layout_.seventhFace) {
                    if (!copier_.Zeros(to, face)) {
                        return {Status::WriteFailed, {}};
                    }
                    to += face;
                }
            }
        }
        if (from != layout_.imageEnd) {
            return Bad("whose chunk sizes do not add up to the image data");
        }
        return {};
    }

private:
    // Streams one chunk to the target in a loop of refill, decode, check and write. It succeeds
    // only when the stream ends exactly where the chunk does and has produced exactly the expected
    // bytes.
    DecompressionResult Chunk(std::uint64_t from, std::uint64_t left, std::uint64_t expected,
                              std::uint64_t to) {
        const std::string name = "whose chunk " + std::to_string(chunk_);
        decoder_.Begin();
        std::span<const std::byte> pending;
        std::uint64_t produced = 0;
        for (;;) {
            // The pending bytes lie in input_ itself, so a refill must wait until the decoder has
            // used them all.
            if (pending.empty() && left > 0) {
                const auto count =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, input_.size()));
                const std::span<std::byte> piece(input_.data(), count);
                if (!ReadFully(source_, from, piece)) {
                    return {Status::ReadFailed, {}};
                }
                from += count;
                left -= count;
                pending = piece;
            }
            // Also reached with no input left, since the decoder may still hold output that did
            // not fit the buffer before.
            const ChunkDecoder::Step step = decoder_.Decode(pending, output_);
            pending = pending.subspan(step.read);
            if (step.failed) {
                return Bad(name + " is damaged and cannot be decompressed");
            }
            // Checked before writing: a chunk that would decompress to more
            // than its image is stopped here, however much more it holds.
            if (step.written > expected - produced) {
                // With 4096 bytes expected and 4000 produced, a step of 200 exceeds the 96 that
                // remain. Stopping here keeps produced at or below expected, so that subtraction
                // cannot wrap.
                return Bad(name + " decompresses to more than the " + std::to_string(expected) +
                           " bytes its image takes");
            }
            if (step.written > 0 &&
                !copier_.Write(to + produced, std::span(output_).first(step.written))) {
                return {Status::WriteFailed, {}};
            }
            produced += step.written;
            // Tested after the write, because the step that ends the stream can also carry its
            // last bytes.
            if (step.ended) {
                break;
            }
            // Without this test, a step that neither reads nor writes could repeat forever.
            if (step.read == 0 && step.written == 0) {
                if (pending.empty() && left == 0) {
                    return Bad(name + " ends before its compressed stream does");
                }
                return Bad(name + " is damaged and cannot be decompressed");
            }
        }
        if (produced != expected) {
            return Bad(name + " decompresses to " + std::to_string(produced) + " bytes, not the " +
                       std::to_string(expected) + " bytes its image takes");
        }
        // Leftovers can be in two places: read but unused by the decoder, or not yet read from the
        // source.
        if (!pending.empty() || left > 0) {
            return Bad(name + " holds bytes after the end of its compressed stream");
        }
        return {};
    }

    const DecompressionLayout& layout_;
    platform::OpenFile& source_;
    ByteCopier& copier_;
    ChunkDecoder& decoder_;
    std::vector<std::byte> input_;
    std::vector<std::byte> output_;
    std::uint64_t chunk_ = 0;  // counted from 1 in stored order, for messages
};

}  // namespace

DecompressionResult CheckChunkSizes(const DecompressionLayout& layout, platform::OpenFile& source) {
    ChunkSizeReader sizes(source, layout.sizesOffset, layout.ChunkCount());
    // Summed in 64 bits, since two sizes of 3,000,000,000 already pass what 32 bits hold.
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < layout.ChunkCount(); ++i) {
        std::uint32_t size = 0;
        // The loop asks for exactly as many sizes as the reader was given, so false here means a
        // failed read.
        if (!sizes.Next(size)) {
            return {Status::ReadFailed, {}};
        }
        total += size;
    }
    const std::uint64_t stored = layout.imageEnd - layout.imageStart;
    if (total != stored) {
        return Bad("whose chunk sizes add up to " + std::to_string(total) + " bytes, not the " +
                   std::to_string(stored) + " bytes stored");
    }
    return {};
}

DecompressionResult WriteDecompressedVtf(const DecompressionLayout& layout,
                                         platform::OpenFile& source,
                                         platform::ReplacementFile& target) {
    const std::unique_ptr<ChunkDecoder> decoder = MakeChunkDecoder(layout.method);
    // Tested before the first copy, so this failure leaves the target unwritten.
    if (!decoder) {
        return {Status::BadData, "Zstandard compression is not supported by this build"};
    }
    ByteCopier copier(source, target, layout.targetSize);
    ImageWriter image(layout, source, copier, *decoder);
    std::uint64_t to = 0;
    for (const LayoutPiece& piece : layout.pieces) {
        if (piece.kind == LayoutPiece::Kind::Image) {
            DecompressionResult result = image.Write(to);
            if (result.status != Status::Done) {
                return result;
            }
        } else if (!copier.Copy(piece.from, to, piece.size)) {
            return {Status::WriteFailed, {}};
        }
        // The image piece's size must equal what the writer produced, seventh faces included, or
        // every later piece lands at the wrong offset.
        to += piece.size;
    }
    for (const FieldPatch& patch : layout.patches) {
        // The low byte comes first, so a value of 4 with size 1 writes the single byte 4. A
        // patch's size must not exceed four.
        const std::array<std::byte, 4> bytes = LittleEndian32(patch.value);
        if (!copier.Write(patch.offset, std::span(bytes).first(patch.size))) {
            return {Status::WriteFailed, {}};
        }
    }
    return {};
}

}  // namespace ostrevel
