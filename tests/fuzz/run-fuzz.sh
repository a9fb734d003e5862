#!/usr/bin/env bash
# A short fuzzing run of the VTF header reader and the decisions and the
# conversion built on it, of the R8, BC7 and BC6H decoders, of the VPK
# directory reader, of the BSP map reader and of the pakfile's LZMA entries.
# Builds the libFuzzer target with clang, replays the
# seeds and the inputs that once found faults, then fuzzes for FUZZ_SECONDS
# (60 by default), in FUZZ_BUILD (build/vtf-fuzz by default). New inputs stay
# in its corpus/; an input that finds a fault is written to its findings/ and,
# once fixed, belongs in tests/fuzz/vtf_regressions/.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${FUZZ_SECONDS:-60}"
build="${FUZZ_BUILD:-build/vtf-fuzz}"
fuzzer="$build/vtf_header_fuzzer"

cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2

mkdir -p "$build/corpus" "$build/findings"
options=(-artifact_prefix="$build/findings/" -dict=tests/fuzz/vtf.dict -max_len=8192)

echo "replaying the kept inputs"
"$fuzzer" "${options[@]}" -runs=0 tests/fuzz/vtf_seeds tests/fuzz/vtf_regressions

echo "fuzzing for ${seconds} s"
"$fuzzer" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    "$build/corpus" tests/fuzz/vtf_seeds tests/fuzz/vtf_regressions

# The VPK directory reader, from small sets the tests' writer made.
vpk_fuzzer="$build/vpk_directory_fuzzer"
mkdir -p "$build/vpk_corpus"
echo "replaying the kept VPK inputs"
"$vpk_fuzzer" -artifact_prefix="$build/findings/" -runs=0 tests/fuzz/vpk_seeds
echo "fuzzing the VPK directory reader for $((seconds / 2)) s"
"$vpk_fuzzer" -artifact_prefix="$build/findings/" -max_len=4096 \
    -max_total_time="$((seconds / 2))" -print_final_stats=1 "$build/vpk_corpus" tests/fuzz/vpk_seeds

# The BSP lump table and the pakfile's ZIP directory, from a small map.
bsp_fuzzer="$build/bsp_map_fuzzer"
mkdir -p "$build/bsp_corpus"
echo "replaying the kept BSP inputs"
"$bsp_fuzzer" -artifact_prefix="$build/findings/" -runs=0 tests/fuzz/bsp_seeds
echo "fuzzing the BSP reader for $((seconds / 2)) s"
"$bsp_fuzzer" -artifact_prefix="$build/findings/" -max_len=4096 \
    -max_total_time="$((seconds / 2))" -print_final_stats=1 "$build/bsp_corpus" tests/fuzz/bsp_seeds

# A pakfile's LZMA entry decoded, in part and whole, and encoded again, from
# small entries our encoder and liblzma wrote (the layout: zip_lzma_fuzzer.cpp).
lzma_fuzzer="$build/zip_lzma_fuzzer"
mkdir -p "$build/lzma_corpus"
echo "replaying the kept LZMA inputs"
"$lzma_fuzzer" -artifact_prefix="$build/findings/" -runs=0 tests/fuzz/lzma_seeds
echo "fuzzing the LZMA entries for $((seconds / 2)) s"
"$lzma_fuzzer" -artifact_prefix="$build/findings/" -max_len=8192 \
    -max_total_time="$((seconds / 2))" -print_final_stats=1 "$build/lzma_corpus" tests/fuzz/lzma_seeds
