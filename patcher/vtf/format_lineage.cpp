#include "format_lineage.h"

#include <limits>

#include "image_geometry.h"

namespace ostrevel {
namespace {

constexpr std::uint32_t StoredCubeFaces = 6;

// The bytes the header's image data takes in a format, if it can be known.
std::optional<std::uint64_t> ExpectedBytes(const VtfHeader& header, ImageFormatSize size) {
    const GeometryPlan plan =
        PlanImageGeometry(header, size, header.IsEnvironmentMap() ? StoredCubeFaces : 1,
                          std::numeric_limits<std::uint64_t>::max());
    if (!plan.geometry) {
        return std::nullopt;
    }
    return plan.geometry->Bytes();
}

}  // namespace

FormatReading ReadFormat(const VtfHeader& header, std::uint64_t fileSize, bool compressed) {
    const FormatMeaning* writers = WritersMeaning(header.format);
    if (writers == nullptr) {
        return {nullptr, DescribeFormat("image format", header.format)};
    }
    const FormatMeaning* readers = ReadersMeaning(header.format);
    const auto cannotTell = [&](const std::string& why) {
        return FormatReading{nullptr, DescribeFormat("image format", header.format) + "; " + why};
    };
    if (!LayoutDecides(header.format)) {
        // A number 7.4 readers take for a format of no certain size (a depth
        // or an empty one): data of another size than the writers' format is
        // no texture of theirs. Where the data cannot be located, the plan
        // says why.
        if (readers != nullptr && readers != writers && !compressed) {
            const std::optional<std::uint64_t> stored = StoredImageBytes(header, fileSize);
            const std::optional<std::uint64_t> asWritten = ExpectedBytes(header, writers->size);
            if (stored && asWritten && *stored != *asWritten) {
                return cannotTell("the image data does not have the size of " +
                                  std::string(writers->name));
            }
        }
        return {writers, {}};
    }
    const std::optional<std::uint64_t> asWritten = ExpectedBytes(header, writers->size);
    const std::optional<std::uint64_t> asRead = ExpectedBytes(header, readers->size);
    if (!asWritten || !asRead) {
        return cannotTell("the header gives no image whose size could tell which one it is");
    }
    if (*asWritten == *asRead) {
        return cannotTell(
            "the image data would take as many bytes as either, so which one it "
            "is cannot be told");
    }
    if (compressed) {
        return {writers, {}};
    }
    const std::optional<std::uint64_t> stored = StoredImageBytes(header, fileSize);
    if (!stored) {
        return cannotTell("the image data cannot be located to tell which one it is");
    }
    if (*stored == *asWritten) {
        return {writers, {}};
    }
    if (*stored == *asRead) {
        return {readers, {}};
    }
    return cannotTell("the image data has the size of neither");
}

}  // namespace ostrevel
