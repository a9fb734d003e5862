// libFuzzer entry: any bytes, as a whole file, through the header reader, the
// decision and the conversion, and through the decoders of the formats
// rewritten in one 7.4 reads. A broken promise aborts with its description.
#include <cstdio>
#include <cstdlib>

#include "bc_decoder_fuzz_check.h"
#include "vtf_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::span<const std::byte> bytes{reinterpret_cast<const std::byte*>(data), size};
    for (const std::string& problem :
         {ostrevel::fuzz::CheckVtfBytes(bytes), ostrevel::fuzz::CheckDecoderBytes(bytes)}) {
        if (!problem.empty()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            std::abort();
        }
    }
    return 0;
}
