// libFuzzer entry: any bytes, as a whole file, through the header reader, the
// decision and the conversion. A broken promise aborts with its description.
#include <cstdio>
#include <cstdlib>

#include "vtf_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string problem =
        ostrevel::fuzz::CheckVtfBytes({reinterpret_cast<const std::byte*>(data), size});
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
