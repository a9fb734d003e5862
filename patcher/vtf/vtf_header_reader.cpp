#include "vtf_header_reader.h"

#include <algorithm>

#include "vtf_format.h"

namespace ostrevel {
namespace {

// Little-endian fields that read as zero where the bytes end.
class FieldReader {
public:
    explicit FieldReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    std::uint32_t Read(std::size_t offset, std::size_t size) const {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size && offset + i < bytes_.size(); ++i) {
            value |= static_cast<std::uint32_t>(bytes_[offset + i]) << (8 * i);
        }
        return value;
    }
    std::uint8_t U8(std::size_t offset) const { return static_cast<std::uint8_t>(Read(offset, 1)); }
    std::uint16_t U16(std::size_t offset) const {
        return static_cast<std::uint16_t>(Read(offset, 2));
    }
    std::uint32_t U32(std::size_t offset) const { return Read(offset, 4); }
    std::int32_t I32(std::size_t offset) const { return static_cast<std::int32_t>(U32(offset)); }

private:
    std::span<const std::byte> bytes_;
};

}  // namespace

std::optional<VtfHeader> ReadVtfHeader(std::span<const std::byte> prefix, std::uint64_t fileSize) {
    prefix = prefix.first(std::min(prefix.size(), MaxHeaderPrefix));
    if (!IsVtfVersion7(prefix)) {
        return std::nullopt;
    }
    const FieldReader field(prefix);
    VtfHeader header;
    header.versionByte = static_cast<std::int8_t>(field.U8(VersionByteOffset));
    header.bytesRead = prefix.size();
    header.fieldsComplete = prefix.size() >= ResourceTableOffset;
    header.headerSize = field.U32(HeaderSizeOffset);
    header.width = field.U16(WidthOffset);
    header.height = field.U16(HeightOffset);
    header.flags = field.U32(FlagsOffset);
    header.frames = field.U16(FramesOffset);
    header.firstFrame = field.U16(FirstFrameOffset);
    header.format = field.I32(FormatOffset);
    header.mipCount = field.U8(MipCountOffset);
    header.lowResFormat = field.I32(LowResFormatOffset);
    header.lowResWidth = field.U8(LowResWidthOffset);
    header.lowResHeight = field.U8(LowResHeightOffset);
    header.depth = field.U16(DepthOffset);
    header.resourceCount = field.U32(ResourceCountOffset);

    const std::uint32_t listed = std::min(header.resourceCount, MaxResources);
    for (std::uint32_t i = 0; i < listed; ++i) {
        const std::size_t entry = ResourceTableOffset + i * ResourceEntrySize;
        if (entry + ResourceEntrySize > prefix.size()) {
            break;
        }
        header.resources.push_back(
            VtfResource{{field.U8(entry), field.U8(entry + 1), field.U8(entry + 2)},
                        field.U8(entry + 3),
                        field.U32(entry + 4),
                        entry});
    }
    const std::uint64_t tableEnd =
        ResourceTableOffset + std::uint64_t{header.resourceCount} * ResourceEntrySize;
    header.tableValid = header.fieldsComplete && header.resourceCount <= MaxResources &&
                        tableEnd <= header.headerSize && header.headerSize <= fileSize &&
                        header.resources.size() == header.resourceCount;
    return header;
}

std::optional<VtfResource> FindSingleImage(const VtfHeader& header) {
    const auto isImage = [](const VtfResource& resource) {
        return resource.tag == HighResImageTag;
    };
    const auto image = std::find_if(header.resources.begin(), header.resources.end(), isImage);
    if (image == header.resources.end() || !image->HasData() ||
        std::count_if(header.resources.begin(), header.resources.end(), isImage) != 1) {
        return std::nullopt;
    }
    return *image;
}

std::optional<std::uint64_t> StoredImageBytes(const VtfHeader& header, std::uint64_t fileSize) {
    const std::optional<VtfResource> image = FindSingleImage(header);
    if (!header.tableValid || !image || image->value < header.headerSize ||
        image->value > fileSize) {
        return std::nullopt;
    }
    std::uint64_t end = fileSize;
    for (const VtfResource& resource : header.resources) {
        if (resource.HasData() && resource.value > image->value) {
            end = std::min<std::uint64_t>(end, resource.value);
        }
    }
    return end - image->value;
}

}  // namespace ostrevel
