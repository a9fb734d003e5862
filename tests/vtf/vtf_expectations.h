#pragma once

#include <gtest/gtest.h>

#include "vtf_test_reader.h"

namespace ostrevel::test {

// The same resources in table order: tag, flags and data, and the value of
// each that holds it in its entry. Offsets may differ: a rewrite moves them.
inline void ExpectSameResources(const ReadVtf& after, const ReadVtf& expected) {
    ASSERT_EQ(after.resources.size(), expected.resources.size());
    for (std::size_t i = 0; i < after.resources.size(); ++i) {
        EXPECT_EQ(after.resources[i].tag, expected.resources[i].tag);
        EXPECT_EQ(after.resources[i].flags, expected.resources[i].flags);
        EXPECT_EQ(after.resources[i].data, expected.resources[i].data);
        if ((expected.resources[i].flags & 0x02) != 0) {
            EXPECT_EQ(after.resources[i].value, expected.resources[i].value);
        }
    }
}

}  // namespace ostrevel::test
