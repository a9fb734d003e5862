#pragma once

#include <gtest/gtest.h>

#include <algorithm>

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

}  // namespace ostrevel::test
