#include "vtf_conversion.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "chunk_decoder.h"
#include "lowered_format.h"
#include "vtf_format.h"

namespace ostrevel {
namespace {

using Status = ConversionResult::Status;

// Pieces of input and decompressed output handled at a time: the memory a
// file needs does not grow with its size.
constexpr std::uint64_t InputPiece = 1 << 20;
constexpr std::size_t OutputPiece = 1 << 20;
constexpr std::uint64_t SizesPerRead = 1 << 14;

ConversionResult ReadFailure(std::error_code error) {
    return {Status::ReadFailed, {}, error};
}

ConversionResult Bad(std::string text) {
    return ConversionResult::Bad("compressed image data " + std::move(text));
}

// The compression resource's list of chunk sizes, read a block at a time.
class ChunkSizeReader {
public:
    ChunkSizeReader(platform::OpenFile& source, std::uint64_t offset, std::uint64_t count)
        : source_(source), offset_(offset), left_(count) {}

    std::error_code Next(std::uint32_t& size) {
        if (position_ == buffer_.size()) {
            const std::uint64_t count = std::min(left_, SizesPerRead);
            if (count == 0) {
                return platform::Reason::EndedEarly;
            }
            buffer_.resize(static_cast<std::size_t>(4 * count));
            if (const std::error_code error = ReadFully(source_, offset_, buffer_)) {
                return error;
            }
            offset_ += 4 * count;
            left_ -= count;
            position_ = 0;
        }
        size = ReadLittleEndian32(buffer_, position_);
        position_ += 4;
        return {};
    }

private:
    platform::OpenFile& source_;
    std::uint64_t offset_;
    std::uint64_t left_;
    std::vector<std::byte> buffer_;
    std::size_t position_ = 0;
};

// Takes the faces' bytes in the original's format, in stored order, and
// writes them one after the other into the new file: as they are, or decoded
// into the format a 7.4 reader knows, a row of 4x4 blocks (or of pixels) at
// a time, so that no face is ever held whole.
class FaceWriter {
public:
    FaceWriter(ByteCopier& copier, std::uint64_t to, const ImageConversion& image)
        : copier_(copier),
          to_(to),
          format_(image.sourceFormat),
          lowered_(image.Transcoded() ? LoweredFormatOf(image.sourceFormat) : std::nullopt) {
        if (lowered_) {
            std::uint32_t widest = 1;
            for (const MipLevel& level : image.source.levels) {
                widest = std::max(widest, level.width);
            }
            unit_.resize(static_cast<std::size_t>(LoweredSourceBytes(*lowered_, widest, 4)));
            decoded_.resize(static_cast<std::size_t>(LoweredTargetBytes(*lowered_, widest, 4)));
        }
    }

    // The next face is one of `level`.
    void Begin(const MipLevel& level) {
        if (lowered_) {
            level_ = level;
            row_ = 0;
            NextUnit();
        }
    }

    bool Put(std::span<const std::byte> bytes) {
        if (!lowered_) {
            return Write(bytes);
        }
        while (!bytes.empty()) {
            const std::size_t take = std::min(unitBytes_ - filled_, bytes.size());
            std::copy_n(bytes.begin(), take, unit_.begin() + static_cast<std::ptrdiff_t>(filled_));
            filled_ += take;
            bytes = bytes.subspan(take);
            if (filled_ == unitBytes_ && !DecodeUnit()) {
                return false;
            }
        }
        return true;
    }

    bool Zeros(std::uint64_t count) {
        if (!copier_.Zeros(to_, count)) {
            return false;
        }
        to_ += count;
        return true;
    }

private:
    bool Write(std::span<const std::byte> bytes) {
        if (!copier_.Write(to_, bytes)) {
            return false;
        }
        to_ += bytes.size();
        return true;
    }

    // The rows of the current slice the next unit covers, and its size.
    void NextUnit() {
        unitRows_ = std::min<std::uint32_t>(4, level_.height - row_);
        unitBytes_ =
            static_cast<std::size_t>(LoweredSourceBytes(*lowered_, level_.width, unitRows_));
        filled_ = 0;
    }

    bool DecodeUnit() {
        const auto target = std::span(decoded_).first(
            static_cast<std::size_t>(LoweredTargetBytes(*lowered_, level_.width, unitRows_)));
        if (!DecodeRows(format_, level_.width, unitRows_, std::span(unit_).first(unitBytes_),
                        target)) {
            decodeFailed_ = true;
            return false;
        }
        if (!Write(target)) {
            return false;
        }
        row_ += unitRows_;
        if (row_ == level_.height) {
            row_ = 0;  // the next slice of the face, if any
        }
        NextUnit();
        return true;
    }

    ByteCopier& copier_;
    std::uint64_t to_;
    std::int32_t format_;
    std::optional<LoweredFormat> lowered_;
    MipLevel level_;
    std::uint32_t row_ = 0;  // the next pixel row of the current slice
    std::uint32_t unitRows_ = 0;
    std::size_t unitBytes_ = 0;
    std::size_t filled_ = 0;
    std::vector<std::byte> unit_;
    std::vector<std::byte> decoded_;
    bool decodeFailed_ = false;

public:
    // Why the last Put was false: the new file, or a row the decoder refused.
    ConversionResult Failure() const {
        return decodeFailed_ ? ConversionResult::Bad("image data that cannot be decoded")
                             : copier_.Failure();
    }
};

class ImageWriter {
public:
    ImageWriter(const ConversionPlan& plan, platform::OpenFile& source, ByteCopier& copier,
                ChunkDecoder* decoder)
        : plan_(plan),
          image_(plan.image),
          source_(source),
          copier_(copier),
          decoder_(decoder),
          input_(static_cast<std::size_t>(
              std::clamp<std::uint64_t>(plan.imageEnd - plan.imageStart, 1, InputPiece))),
          output_(decoder != nullptr ? OutputPiece : 0) {}

    ConversionResult Write(std::uint64_t to) {
        FaceWriter faces(copier_, to, image_);
        ChunkSizeReader sizes(source_, image_.sizesOffset, image_.ChunkCount());
        std::uint64_t from = plan_.imageStart;
        for (std::size_t index = 0; index < image_.source.levels.size(); ++index) {
            const MipLevel& level = image_.source.levels[index];
            for (std::uint32_t frame = 0; frame < image_.source.frames; ++frame) {
                for (std::uint32_t side = 0; side < image_.source.faces; ++side) {
                    faces.Begin(level);
                    ConversionResult result = decoder_ != nullptr
                                                  ? Chunk(sizes, from, level.faceBytes, faces)
                                                  : Stored(from, level.faceBytes, faces);
                    if (!result.Done()) {
                        return result;
                    }
                }
                if (image_.seventhFace && !faces.Zeros(image_.targetFaceBytes[index])) {
                    return copier_.Failure();
                }
            }
        }
        if (decoder_ != nullptr && from != plan_.imageEnd) {
            return Bad("whose chunk sizes do not add up to the image data");
        }
        return {};
    }

private:
    // A face stored as it is.
    ConversionResult Stored(std::uint64_t& from, std::uint64_t left, FaceWriter& faces) {
        while (left > 0) {
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, input_.size()));
            const std::span<std::byte> piece(input_.data(), count);
            if (!copier_.Read(from, piece)) {
                return copier_.Failure();
            }
            if (!faces.Put(piece)) {
                return faces.Failure();
            }
            from += count;
            left -= count;
        }
        return {};
    }

    // A chunk's compressed bytes in the original, read a piece at a time as
    // the decoder takes them.
    struct ChunkInput {
        std::uint64_t at = 0;
        std::uint64_t left = 0;
        std::span<const std::byte> pending;

        bool Exhausted() const { return pending.empty() && left == 0; }
    };

    // Reads the next piece once the decoder has taken all of the last one;
    // false when the read failed.
    bool Refill(ChunkInput& input) {
        if (!input.pending.empty() || input.left == 0) {
            return true;
        }
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(input.left, input_.size()));
        const std::span<std::byte> piece(input_.data(), count);
        if (!copier_.Read(input.at, piece)) {
            return false;
        }
        input.at += count;
        input.left -= count;
        input.pending = piece;
        return true;
    }

    // Why a decoder's step cannot stand, checked before anything it produced
    // is written: a damaged stream, one that would decompress to more than
    // its image however much more it holds, one that stalls. Empty when it
    // can.
    static std::string StepProblem(const ChunkDecoder::Step& step, const ChunkInput& input,
                                   std::uint64_t expected, std::uint64_t produced) {
        if (step.failed) {
            return " is damaged and cannot be decompressed";
        }
        if (step.written > expected - produced) {
            return " decompresses to more than the " + std::to_string(expected) +
                   " bytes its image takes";
        }
        if (!step.ended && step.read == 0 && step.written == 0) {
            return input.Exhausted() ? " ends before its compressed stream does"
                                     : " is damaged and cannot be decompressed";
        }
        return {};
    }

    // A chunk whose stream has ended must have filled its image exactly, and
    // hold nothing after its stream.
    static std::string EndProblem(const ChunkInput& input, std::uint64_t expected,
                                  std::uint64_t produced) {
        if (produced != expected) {
            return " decompresses to " + std::to_string(produced) + " bytes, not the " +
                   std::to_string(expected) + " bytes its image takes";
        }
        if (!input.Exhausted()) {
            return " holds bytes after the end of its compressed stream";
        }
        return {};
    }

    // A compressed face: its chunk, decompressed piece by piece.
    ConversionResult Chunk(ChunkSizeReader& sizes, std::uint64_t& from, std::uint64_t expected,
                           FaceWriter& faces) {
        std::uint32_t size = 0;
        if (const std::error_code error = sizes.Next(size)) {
            return ReadFailure(error);
        }
        ++chunk_;
        const std::string name = "whose chunk " + std::to_string(chunk_);
        if (size > plan_.imageEnd - from) {
            return Bad(name + " runs past the end of the image data");
        }
        ChunkInput input{from, size, {}};
        from += size;
        if (std::string problem = decoder_->Begin(expected); !problem.empty()) {
            return ConversionResult::Bad(std::move(problem));
        }
        std::uint64_t produced = 0;
        for (;;) {
            if (!Refill(input)) {
                return copier_.Failure();
            }
            const ChunkDecoder::Step step = decoder_->Decode(input.pending, output_);
            input.pending = input.pending.subspan(step.read);
            if (const std::string problem = StepProblem(step, input, expected, produced);
                !problem.empty()) {
                return Bad(name + problem);
            }
            if (step.written > 0 && !faces.Put(std::span(output_).first(step.written))) {
                return faces.Failure();
            }
            produced += step.written;
            if (step.ended) {
                break;
            }
        }
        if (const std::string problem = EndProblem(input, expected, produced); !problem.empty()) {
            return Bad(name + problem);
        }
        return {};
    }

    const ConversionPlan& plan_;
    const ImageConversion& image_;
    platform::OpenFile& source_;
    ByteCopier& copier_;
    ChunkDecoder* decoder_;
    std::vector<std::byte> input_;
    std::vector<std::byte> output_;
    std::uint64_t chunk_ = 0;  // counted from 1 in stored order, for messages
};

}  // namespace

ConversionResult CheckChunkSizes(const ConversionPlan& plan, platform::OpenFile& source) {
    if (!plan.image.method) {
        return {};
    }
    ChunkSizeReader sizes(source, plan.image.sizesOffset, plan.image.ChunkCount());
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < plan.image.ChunkCount(); ++i) {
        std::uint32_t size = 0;
        if (const std::error_code error = sizes.Next(size)) {
            return ReadFailure(error);
        }
        total += size;
    }
    const std::uint64_t stored = plan.imageEnd - plan.imageStart;
    if (total != stored) {
        return Bad("whose chunk sizes add up to " + std::to_string(total) + " bytes, not the " +
                   std::to_string(stored) + " bytes stored");
    }
    return {};
}

ConversionResult WriteConversion(const ConversionPlan& plan, platform::OpenFile& source,
                                 platform::ReplacementFile& target) {
    std::unique_ptr<ChunkDecoder> decoder;
    if (plan.image.method) {
        decoder = MakeChunkDecoder(*plan.image.method);
    }
    ByteCopier copier(source, target, plan.targetSize);
    ImageWriter image(plan, source, copier, decoder.get());
    std::uint64_t to = 0;
    for (const LayoutPiece& piece : plan.pieces) {
        if (piece.kind == LayoutPiece::Kind::Image) {
            ConversionResult result = image.Write(to);
            if (!result.Done()) {
                return result;
            }
        } else if (!copier.Copy(piece.from, to, piece.size)) {
            return copier.Failure();
        }
        to += piece.size;
    }
    for (const FieldPatch& patch : plan.patches) {
        const std::array<std::byte, 4> bytes = LittleEndian32(patch.value);
        if (!copier.Write(patch.offset, std::span(bytes).first(patch.size))) {
            return copier.Failure();
        }
    }
    return {};
}

}  // namespace ostrevel
