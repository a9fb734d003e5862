// The fuzz target's inputs, seeds and the inputs that once found faults, run
// through the decoders' checks as the fuzzer runs them, so that every build
// repeats them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_tree.h"
#include "tests/fuzz/bc_decoder_fuzz_check.h"

namespace ostrevel::test {
namespace {

TEST(BcDecoderFuzzInputs, KeepTheirPromises) {
    int checked = 0;
    for (const char* folder : {"vtf_seeds", "vtf_regressions"}) {
        const std::filesystem::path path = std::filesystem::path(OSTREVEL_FUZZ_INPUTS) / folder;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
            EXPECT_EQ(fuzz::CheckDecoderBytes(BytesOf(content)), "") << entry.path().string();
            ++checked;
        }
    }
    EXPECT_GT(checked, 0) << "no inputs found under " << OSTREVEL_FUZZ_INPUTS;
}

}  // namespace
}  // namespace ostrevel::test
