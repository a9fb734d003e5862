#pragma once

#include <gtest/gtest.h>

#include <string>

namespace ostrevel::test {

// Names a table-driven test after its case's `name`.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

}  // namespace ostrevel::test
