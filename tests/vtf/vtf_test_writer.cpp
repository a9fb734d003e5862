#include "vtf_test_writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

// For the frame header, which zstd still calls experimental.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace ostrevel::test {
namespace {

constexpr std::uint8_t LowResSide = 8;

void Put(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        bytes[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    }
}

void Append(Bytes& bytes, const Bytes& more) {
    const std::size_t at = bytes.size();
    bytes.resize(at + more.size());
    std::copy(more.begin(), more.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

std::uint32_t MipSide(std::uint32_t side, unsigned mip) {
    return std::max<std::uint32_t>(1, side >> mip);
}

Bytes ResourceChunk(const TestResource& resource) {
    Bytes chunk(4 + resource.data.size());
    Put(chunk, 0, resource.data.size(), 4);
    std::copy(resource.data.begin(), resource.data.end(), chunk.begin() + 4);
    return chunk;
}

// A frame as a streaming compressor writes it: the input handed over with
// no word of its size, so the frame declares the window it was told and no
// content size.
Bytes CompressStreaming(const Bytes& raw, int windowLog) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    Bytes out(ZSTD_compressBound(raw.size()) + 64);
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    ZSTD_inBuffer input{raw.data(), raw.size(), 0};
    std::size_t left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
    ZSTD_inBuffer none{nullptr, 0, 0};
    while (!ZSTD_isError(left)) {
        left = ZSTD_compressStream2(context, &output, &none, ZSTD_e_end);
        if (left == 0) {
            break;
        }
    }
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(left) || input.pos != input.size) {
        throw std::runtime_error("ZSTD_compressStream2 failed");
    }
    out.resize(output.pos);
    // The fixture is what it claims to be, or the tests using it prove nothing.
    ZSTD_frameHeader header{};
    if (ZSTD_getFrameHeader(&header, out.data(), out.size()) != 0 ||
        header.windowSize != std::uint64_t{1} << windowLog ||
        header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN) {
        throw std::runtime_error("the streamed frame does not declare the window asked for");
    }
    return out;
}

Bytes Compress(const Bytes& raw, std::uint16_t method, int streamWindowLog) {
    if (method == Zstandard && streamWindowLog != 0) {
        return CompressStreaming(raw, streamWindowLog);
    }
    if (method == Zstandard) {
        Bytes out(ZSTD_compressBound(raw.size()));
        const std::size_t size = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
        if (ZSTD_isError(size) != 0) {
            throw std::runtime_error("ZSTD_compress failed");
        }
        out.resize(size);
        return out;
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  6) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

// The resources and image data in the order the file holds them.
struct Body {
    std::vector<TestResource> before;
    Bytes image;
    std::vector<TestResource> after;
};

Body BodyOf(const TestVtf& vtf) {
    Body body{vtf.before, {}, vtf.after};
    std::vector<Bytes> chunks;
    for (unsigned mip = vtf.mips; mip-- > 0;) {
        const std::uint64_t face =
            TestImageBytes(vtf.format, MipSide(vtf.width, mip), MipSide(vtf.height, mip),
                           MipSide(vtf.depth, mip), vtf.numbered74);
        for (unsigned frame = 0; frame < vtf.frames; ++frame) {
            for (unsigned side = 0; side < vtf.Faces(); ++side) {
                chunks.push_back(FaceContent(face, mip, frame, side));
            }
        }
    }
    if (!vtf.compression) {
        for (const Bytes& chunk : chunks) {
            Append(body.image, chunk);
        }
        return body;
    }
    const TestCompression& compression = *vtf.compression;
    if (compression.alterRaw) {
        compression.alterRaw(chunks);
    }
    if (compression.strength != 0) {
        for (Bytes& chunk : chunks) {
            chunk = Compress(chunk, compression.method, compression.streamWindowLog);
        }
    }
    if (compression.alterCompressed) {
        compression.alterCompressed(chunks);
    }
    std::vector<std::uint32_t> sizes;
    for (const Bytes& chunk : chunks) {
        sizes.push_back(static_cast<std::uint32_t>(chunk.size()));
        Append(body.image, chunk);
    }
    if (compression.alterSizes) {
        compression.alterSizes(sizes);
    }
    TestResource info{{'A', 'X', 'C'}, 0, 0, Bytes(4 + 4 * sizes.size())};
    if (compression.firstVersion) {
        Put(info.data, 0, 0xFFFFFFFF, 4);
    } else {
        Put(info.data, 0, compression.strength, 2);
        Put(info.data, 2, compression.method, 2);
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        Put(info.data, 4 + 4 * i, sizes[i], 4);
    }
    if (compression.beforeImage) {
        body.before.push_back(info);
    } else {
        body.after.insert(body.after.begin(), info);
    }
    return body;
}

}  // namespace

TestVtf With(TestVtf vtf, std::vector<TestResource> before, std::vector<TestResource> after) {
    vtf.before = std::move(before);
    vtf.after = std::move(after);
    return vtf;
}

TestVtf Compressed(TestVtf vtf, TestCompression compression) {
    vtf.compression = std::move(compression);
    return vtf;
}

TestVtf Compressed(TestVtf vtf, std::uint16_t method) {
    return Compressed(std::move(vtf), TestCompression{.method = method});
}

TestVtf Volume(TestVtf vtf, std::uint16_t depth) {
    vtf.depth = depth;
    return vtf;
}

Bytes FaceContent(std::uint64_t size, unsigned mip, unsigned frame, unsigned face) {
    Bytes bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::byte>(1 + (mip * 37 + frame * 11 + face * 5 + i * 3) % 251);
    }
    return bytes;
}

std::uint64_t TestImageStart(const TestVtf& vtf) {
    const Body body = BodyOf(vtf);
    const std::size_t entries = 1 + (vtf.lowRes ? 1 : 0) + body.before.size() + body.after.size();
    std::uint64_t offset = 80 + 8 * entries;
    if (vtf.lowRes) {
        offset += TestImageBytes(Dxt1, LowResSide, LowResSide);
    }
    for (const TestResource& resource : body.before) {
        offset += (resource.flags & 0x02) != 0 ? 0 : 4 + resource.data.size();
    }
    return offset;
}

Bytes WriteTestVtf(const TestVtf& vtf) {
    struct Entry {
        const TestResource* resource;  // null for the two images
        std::array<std::uint8_t, 3> tag;
        std::uint64_t offset;
    };
    std::vector<Entry> entries;
    const Body body = BodyOf(vtf);
    const std::size_t count = 1 + (vtf.lowRes ? 1 : 0) + body.before.size() + body.after.size();
    Bytes file(80 + 8 * count);

    Put(file, 0, 0x00465456, 4);  // "VTF\0"
    Put(file, 4, 7, 4);
    Put(file, 8, vtf.minor, 4);
    Put(file, 12, file.size(), 4);
    Put(file, 16, vtf.width, 2);
    Put(file, 18, vtf.height, 2);
    Put(file, 20, vtf.flags, 4);
    Put(file, 24, vtf.frames, 2);
    Put(file, 26, vtf.firstFrame, 2);
    Put(file, 40, 0x3F000000, 4);  // reflectivity, bump scale: anything recognisable
    Put(file, 48, 0x3F800000, 4);
    Put(file, 52, static_cast<std::uint32_t>(vtf.format), 4);
    Put(file, 56, vtf.mips, 1);
    Put(file, 57, static_cast<std::uint32_t>(vtf.lowRes ? Dxt1 : NoFormat), 4);
    Put(file, 61, vtf.lowRes ? LowResSide : 0, 1);
    Put(file, 62, vtf.lowRes ? LowResSide : 0, 1);
    Put(file, 63, vtf.depth, 2);
    Put(file, 68, count, 4);

    if (vtf.lowRes) {
        entries.push_back({nullptr, {0x01, 0, 0}, file.size()});
        Append(file, FaceContent(TestImageBytes(Dxt1, LowResSide, LowResSide), 99, 0, 0));
    }
    for (const TestResource& resource : body.before) {
        entries.push_back({&resource, resource.tag, file.size()});
        if ((resource.flags & 0x02) == 0) {
            Append(file, ResourceChunk(resource));
        }
    }
    entries.push_back({nullptr, {0x30, 0, 0}, file.size()});
    Append(file, body.image);
    for (const TestResource& resource : body.after) {
        entries.push_back({&resource, resource.tag, file.size()});
        if ((resource.flags & 0x02) == 0) {
            Append(file, ResourceChunk(resource));
        }
    }

    if (vtf.tableInSearchOrder) {
        const auto key = [](const Entry& entry) {
            return entry.tag[0] | (entry.tag[1] << 8) | (entry.tag[2] << 16);
        };
        std::stable_sort(entries.begin(), entries.end(),
                         [&](const Entry& a, const Entry& b) { return key(a) < key(b); });
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = 80 + 8 * i;
        const Entry& entry = entries[i];
        for (std::size_t k = 0; k < 3; ++k) {
            file[at + k] = static_cast<std::byte>(entry.tag[k]);
        }
        const bool holdsValue = entry.resource != nullptr && (entry.resource->flags & 0x02) != 0;
        Put(file, at + 3, entry.resource != nullptr ? entry.resource->flags : 0, 1);
        Put(file, at + 4, holdsValue ? entry.resource->inlineValue : entry.offset, 4);
    }
    return file;
}

TestResource KeyValueResource(std::string_view text) {
    return {{'K', 'V', 'D'}, 0, 0, BytesOf(text)};
}

TestResource CompressionResource(std::uint16_t strength, std::uint16_t method) {
    Bytes data(4 + 4 * 6);
    Put(data, 0, strength, 2);
    Put(data, 2, method, 2);
    return {{'A', 'X', 'C'}, 0, 0, data};
}

TestResource ChecksumResource(std::uint32_t value) {
    return {{'C', 'R', 'C'}, 0x02, value, {}};
}

}  // namespace ostrevel::test
