// The fuzz target's inputs, seeds and the inputs that once found faults, run
// through the same checks as the fuzzer (the VTF reader and conversions, the
// block decoders), so that every build repeats them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_tree.h"
#include "tests/fuzz/bc_decoder_fuzz_check.h"
#include "tests/fuzz/vtf_fuzz_check.h"

namespace ostrevel::test {
namespace {

// Each of the fuzz target's checks, on every input.
struct FuzzCheck {
    const char* name;
    std::string (*check)(std::span<const std::byte>);
};

const FuzzCheck FuzzChecks[] = {
    {"Vtf", fuzz::CheckVtfBytes},
    {"BlockDecoders", fuzz::CheckDecoderBytes},
};

class FuzzInputs : public testing::TestWithParam<FuzzCheck> {};

TEST_P(FuzzInputs, KeepTheirPromises) {
    int checked = 0;
    for (const char* folder : {"vtf_seeds", "vtf_regressions"}) {
        const std::filesystem::path path = std::filesystem::path(OSTREVEL_FUZZ_INPUTS) / folder;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
            EXPECT_EQ(GetParam().check(BytesOf(content)), "") << entry.path().string();
            ++checked;
        }
    }
    EXPECT_GT(checked, 0) << "no inputs found under " << OSTREVEL_FUZZ_INPUTS;
}

INSTANTIATE_TEST_SUITE_P(Checks, FuzzInputs, testing::ValuesIn(FuzzChecks),
                         [](const testing::TestParamInfo<FuzzCheck>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace ostrevel::test
