// Our LZMA entries, handed to and taken from zip_lzma_python_test.py:
//   zip_lzma_tool cases FOLDER
//     writes each round-trip case's input (NAME.raw) and its entry encoded
//     without and with an end marker (NAME.plain, NAME.marker), and prints
//     the FNV-1a of each entry;
//   zip_lzma_tool reencode ENTRY SIZE MARKER OUT
//     decodes ENTRY (SIZE bytes) and writes it encoded again with the same
//     properties, with an end marker if MARKER is 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "lzma_test_cases.h"
#include "patcher/bsp/zip_lzma.h"

namespace {

using ostrevel::test::LzmaBytes;

LzmaBytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    LzmaBytes bytes(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[i] = static_cast<std::byte>(text[i]);
    }
    return bytes;
}

bool WriteAll(const std::string& path, const LzmaBytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "zip_lzma_tool: %s\n", why.c_str());
    return 1;
}

int WriteCases(const std::string& folder) {
    for (const auto& testCase : ostrevel::test::LzmaRoundTripCases()) {
        const LzmaBytes original =
            ostrevel::test::LzmaPrologue(testCase.properties, testCase.dictionary);
        std::printf("%s", testCase.name.c_str());
        if (!WriteAll(folder + "/" + testCase.name + ".raw", testCase.input)) {
            return Fail("cannot write " + testCase.name);
        }
        for (const bool endMarker : {false, true}) {
            const ostrevel::ZipLzmaDecoded entry =
                ostrevel::EncodeZipLzma(testCase.input, original, endMarker);
            const std::string path =
                folder + "/" + testCase.name + (endMarker ? ".marker" : ".plain");
            if (!entry.bytes || !WriteAll(path, *entry.bytes)) {
                return Fail("cannot encode or write " + path);
            }
            std::printf(" 0x%016llXULL",
                        static_cast<unsigned long long>(ostrevel::test::Fnv1a(*entry.bytes)));
        }
        std::printf("\n");
    }
    return 0;
}

int Reencode(const std::string& entryPath, const std::string& size, const std::string& marker,
             const std::string& outPath) {
    const LzmaBytes entry = ReadAll(entryPath);
    const ostrevel::ZipLzmaDecoded decoded =
        ostrevel::DecodeZipLzma(entry, std::strtoull(size.c_str(), nullptr, 10));
    if (!decoded.bytes) {
        return Fail(decoded.problem + decoded.error.message());
    }
    const ostrevel::ZipLzmaDecoded encoded =
        ostrevel::EncodeZipLzma(*decoded.bytes, entry, marker == "1");
    if (!encoded.bytes) {
        return Fail(encoded.problem + encoded.error.message());
    }
    return WriteAll(outPath, *encoded.bytes) ? 0 : Fail("cannot write " + outPath);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "cases" && argc == 3) {
        return WriteCases(argv[2]);
    }
    if (command == "reencode" && argc == 6) {
        return Reencode(argv[2], argv[3], argv[4], argv[5]);
    }
    return Fail("usage: zip_lzma_tool cases FOLDER | reencode ENTRY SIZE MARKER OUT");
}
