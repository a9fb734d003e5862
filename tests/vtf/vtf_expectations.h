#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "vtf_74_reader.h"
#include "vtf_test_reader.h"

namespace ostrevel::test {

// The order 7.4 engine readers search the resource table in: ascending tags
// read as little-endian numbers.
inline std::uint32_t SearchKey(const std::array<std::uint8_t, 3>& tag) {
    return std::uint32_t{tag[0]} | (std::uint32_t{tag[1]} << 8) | (std::uint32_t{tag[2]} << 16);
}

inline std::vector<ReadResource> InSearchOrder(std::vector<ReadResource> resources) {
    std::stable_sort(resources.begin(), resources.end(),
                     [](const ReadResource& a, const ReadResource& b) {
                         return SearchKey(a.tag) < SearchKey(b.tag);
                     });
    return resources;
}

// The same resources, `after` listing them in search order: tag, flags and
// data, and the value of each that holds it in its entry. Offsets may differ:
// a rewrite moves them.
inline void ExpectSameResources(const ReadVtf& after, const ReadVtf& expected) {
    const std::vector<ReadResource> sorted = InSearchOrder(expected.resources);
    ASSERT_EQ(after.resources.size(), sorted.size());
    for (std::size_t i = 0; i < after.resources.size(); ++i) {
        EXPECT_EQ(after.resources[i].tag, sorted[i].tag) << "entry " << i;
        EXPECT_EQ(after.resources[i].flags, sorted[i].flags) << "entry " << i;
        EXPECT_EQ(after.resources[i].data, sorted[i].data) << "entry " << i;
        if ((sorted[i].flags & 0x02) != 0) {
            EXPECT_EQ(after.resources[i].value, sorted[i].value) << "entry " << i;
        }
    }
}

// A lowered texture as the 7.4 engine reader loads it: loaded, every entry
// of its table found by the reader's search, and its images, low-resolution
// image and resources those the tests' reader of the file sees. Returns what
// the engine reader loaded, for the checks a test adds.
inline Loaded74 ExpectLoadsIn74(const Bytes& lowered) {
    const Read74Result read = Read74(lowered);
    EXPECT_TRUE(read.loaded) << "a 7.4 engine reader refuses it: " << read.refusal;
    if (!read.loaded) {
        return {};
    }
    const Loaded74& engine = read.texture;
    for (const Loaded74::Entry& entry : engine.dictionary) {
        EXPECT_TRUE(engine.Finds(entry.tag))
            << "a 7.4 engine reader's search misses the entry of tag " << int{entry.tag[0]} << ","
            << int{entry.tag[1]} << "," << int{entry.tag[2]};
    }
    ReadVtf peer;
    try {
        peer = ReadTestVtf(lowered);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the tests' reader refuses it: " << error.what();
        return engine;
    }
    EXPECT_EQ(engine.facesRead, peer.faces);
    EXPECT_EQ(engine.lowRes, peer.lowRes);
    for (std::size_t mip = 0; mip < peer.images.size() && mip < engine.images.size(); ++mip) {
        if (mip < engine.finestMip || mip > engine.coarsestMip) {
            continue;
        }
        for (std::size_t frame = 0; frame < peer.images[mip].size(); ++frame) {
            for (std::size_t face = 0; face < peer.images[mip][frame].size(); ++face) {
                EXPECT_EQ(engine.images[mip][frame][face], peer.images[mip][frame][face])
                    << "mip " << mip << " frame " << frame << " face " << face;
            }
        }
    }
    // Every other chunk, in table order: the engine reader loads those, the
    // tests' reader lists them among the rest.
    std::vector<Bytes> chunks;
    for (const ReadResource& resource : peer.resources) {
        const bool image = resource.tag == std::array<std::uint8_t, 3>{0x01, 0, 0} ||
                           resource.tag == std::array<std::uint8_t, 3>{0x30, 0, 0};
        if ((resource.flags & 0x02) == 0 && !image) {
            chunks.push_back(resource.data);
        }
    }
    EXPECT_EQ(engine.resources.size(), chunks.size());
    for (std::size_t i = 0; i < engine.resources.size() && i < chunks.size(); ++i) {
        EXPECT_EQ(engine.resources[i].data, chunks[i]) << "chunk " << i;
    }
    return engine;
}

}  // namespace ostrevel::test
