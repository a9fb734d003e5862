/*
 * Tests the encoding, the whole decoding and the prefix decoding of ZIP entries' LZMA data.
 * Entries are mostly made by the encoder under test, from an original whose prologue gives the
 * properties and the dictionary asked for, then decoded and compared with the input. The tests
 * keep three outcomes apart: bytes, a problem text for bad data, and an error code for refused
 * memory. Memory use is watched through a counting allocator and, on POSIX, in a child process
 * with a small address space.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "lzma_test_cases.h"
#include "patcher/bsp/zip_lzma.h"

namespace ostrevel {
namespace {

using test::LzmaBytes;
using test::LzmaPrologue;

// These texts are compared whole with the coder's problem, so a change of wording there must be
// made here too.
const std::string NotZipHeader = "its LZMA header is not the one ZIP archives have";
const std::string NotProperties = "its LZMA properties are not valid";
const std::string WrongSize = "its LZMA data does not decode to the size its headers give";

// The coder's memory, counted, with one allocation refused if asked.
class CountingMemory final : public LzmaMemory {
public:
    void* Allocate(std::size_t size) noexcept override {
        // Counts the refused request as well, and numbers requests from 0: with refused at 2, the
        // third one gets null.
        if (allocations++ == refused) {
            return nullptr;
        }
        void* address = std::malloc(size);
        held_[address] = size;
        live += size;
        peak = std::max(peak, live);
        return address;
    }
    void Release(void* address) noexcept override {
        if (address != nullptr) {
            // Throws for an address this object does not hold, and in a noexcept function that
            // ends the process. A second release of the same address therefore cannot pass
            // unnoticed.
            live -= held_.at(address);
            held_.erase(address);
            std::free(address);
        }
    }

    // The default is a number no run reaches, so nothing is refused unless a test sets it.
    std::size_t refused = std::numeric_limits<std::size_t>::max();
    std::size_t allocations = 0;
    std::size_t live = 0;
    std::size_t peak = 0;

private:
    // Release is given only the address, so the size to take off live has to be kept here.
    std::map<void*, std::size_t> held_;
};

LzmaBytes Encoded(const LzmaBytes& input, const LzmaBytes& original, bool endMarker) {
    ZipLzmaDecoded encoded = EncodeZipLzma(input, original, endMarker);
    // A fatal assertion cannot be used in a function that returns a value. A failure is recorded
    // and an empty entry returned, which is why some callers assert the size before they index it.
    EXPECT_TRUE(encoded.bytes) << encoded.problem << encoded.error.message();
    return encoded.bytes.value_or(LzmaBytes{});
}

std::uint32_t DictionaryIn(const LzmaBytes& entry) {
    std::uint32_t size = 0;
    // The dictionary size is the last four bytes of the 9-byte prologue, low byte first. An entry
    // too short for them makes at() throw.
    for (std::size_t i = 0; i < 4; ++i) {
        size |= static_cast<std::uint32_t>(entry.at(5 + i)) << (8 * i);
    }
    return size;
}

// An entry whose properties ask for a 1 GiB dictionary: encoded with 1 MiB,
// which a larger dictionary reaches as well.
LzmaBytes EntryAsking1GiB(const LzmaBytes& input) {
    LzmaBytes entry = Encoded(input, LzmaPrologue(0x5D, 1U << 20), true);
    // 1 MiB is 00 00 10 00 at bytes 5 to 8. With byte 8 set to 0x40 and byte 7 cleared it reads
    // 0x40000000, 1 GiB, and the stream is left as encoded.
    entry.at(8) = std::byte{0x40};
    entry.at(7) = std::byte{0};
    return entry;
}

TEST(ZipLzmaEncode, RoundTripsEveryInputWithAndWithoutAnEndMarker) {
    for (const test::LzmaRoundTripCase& testCase : test::LzmaRoundTripCases()) {
        // A prologue alone serves as the original: the encoder needs its properties and dictionary
        // size, not a stream.
        const LzmaBytes original = LzmaPrologue(testCase.properties, testCase.dictionary);
        for (const bool endMarker : {false, true}) {
            SCOPED_TRACE(testCase.name + (endMarker ? ", with an end marker" : ", without"));
            const LzmaBytes entry = Encoded(testCase.input, original, endMarker);
            ASSERT_GE(entry.size(), 9U);
            // Version, properties' size and properties byte must be kept. The four bytes after
            // them are checked apart, as the encoder may write a smaller dictionary.
            EXPECT_TRUE(std::equal(original.begin(), original.begin() + 5, entry.begin()));
            EXPECT_EQ(DictionaryIn(entry), testCase.keptDictionary);
            // What the Linux build wrote and Python read: the Windows build
            // must write the same bytes.
            EXPECT_EQ(test::Fnv1a(entry), endMarker ? testCase.digestWith : testCase.digestWithout);
            const ZipLzmaDecoded decoded = DecodeZipLzma(entry, testCase.input.size());
            ASSERT_TRUE(decoded.bytes) << decoded.problem;
            EXPECT_EQ(*decoded.bytes, testCase.input);
        }
    }
}

TEST(ZipLzmaEncode, WritesNoLargerDictionaryThanTheBytesNeed) {
    struct Case {
        std::uint32_t asked;
        std::size_t size;
        std::uint32_t written;
    };
    // The size needed is the smallest power of two, or three times one, that covers the input, and
    // at least 4096: 4097 bytes need 6144 (3 * 2048), 6145 need 8192. It is written only where the
    // entry asks for more, so 6145 asked for 5000 bytes becomes 6144.
    const Case cases[] = {
        {1U << 30, 384, 1U << 12},
        {0xFFFFFFFFU, 10, 1U << 12},
        {1U << 30, 0, 1U << 12},
        {1U << 30, 4096, 4096},
        {1U << 30, 4097, 6144},
        {1U << 30, 6145, 8192},
        {1U << 30, (3U << 20) + 1, 4U << 20},
        {6145, 5000, 6144},
        // Fitting already: the entry's bytes as they are, even a size the
        // SDK would round (to 0x18000) or one below the 4 KiB decoders use.
        {6144, 5000, 6144},
        {0x10001, 1U << 20, 0x10001},
        {100, 10, 100},
        {0, 10, 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(std::to_string(testCase.asked) + " asked for " +
                     std::to_string(testCase.size) + " bytes");
        const LzmaBytes input = test::MixedBytes(testCase.size);
        const LzmaBytes original = LzmaPrologue(0x5D, testCase.asked);
        const LzmaBytes entry = Encoded(input, original, false);
        ASSERT_GE(entry.size(), 9U);
        EXPECT_EQ(DictionaryIn(entry), testCase.written);
        // Shrinking the dictionary must not touch the byte with lc, lp and pb.
        EXPECT_EQ(entry[4], original[4]);
        const ZipLzmaDecoded decoded = DecodeZipLzma(entry, input.size());
        ASSERT_TRUE(decoded.bytes) << decoded.problem;
        EXPECT_EQ(*decoded.bytes, input);
    }
}

// The encoder's memory follows the dictionary it uses (about nine times it:
// 9 GiB for the 1 GiB the entry asks), so what it holds shows which one.
TEST(ZipLzmaEncode, AllocatesForTheDictionaryTheBytesNeed) {
    CountingMemory memory;
    const ZipLzmaDecoded encoded =
        EncodeZipLzma(test::TextureLikeBytes(), LzmaPrologue(0x5D, 1U << 30), true, memory);
    ASSERT_TRUE(encoded.bytes) << encoded.problem << encoded.error.message();
    EXPECT_LT(memory.peak, 2U << 20);
    // The coder has to give back what it took before it returns, not keep it for a later call.
    EXPECT_EQ(memory.live, 0U);
}

TEST(ZipLzmaMemory, ARefusedAllocationIsAMemoryErrorNotAProblem) {
    const LzmaBytes texture = test::TextureLikeBytes();
    const LzmaBytes entry = Encoded(texture, LzmaPrologue(0x5D, 1U << 16), true);
    struct Operation {
        const char* name;
        std::function<ZipLzmaDecoded(LzmaMemory&)> run;
    };
    // The encoder is given a whole entry as its original here, not just a prologue.
    const Operation operations[] = {
        {"decode",
         [&](LzmaMemory& memory) { return DecodeZipLzma(entry, texture.size(), memory); }},
        {"prefix",
         [&](LzmaMemory& memory) {
             return DecodeZipLzmaPrefix(entry, texture.size(), 16, memory);
         }},
        {"encode", [&](LzmaMemory& memory) { return EncodeZipLzma(texture, entry, true, memory); }},
    };
    for (const Operation& operation : operations) {
        // Each allocation refused in turn, until the operation needs no more.
        for (std::size_t refused = 0;; ++refused) {
            SCOPED_TRACE(std::string(operation.name) + ", allocation " + std::to_string(refused));
            CountingMemory memory;
            memory.refused = refused;
            const ZipLzmaDecoded result = operation.run(memory);
            // Checked before the outcome is known: an operation that fails halfway must also
            // release what it had already been given.
            EXPECT_EQ(memory.live, 0U);
            // The refused request was never made, so the operation ran undisturbed. If it makes
            // three requests, numbers 0 to 2, the round with refused at 3 counts 3 and ends the
            // loop.
            if (memory.allocations <= refused) {
                EXPECT_TRUE(result.bytes) << result.problem;
                // Guards against an operation that bypasses the given memory: it would succeed in
                // round 0 and show nothing.
                EXPECT_GT(refused, 0U);
                break;
            }
            EXPECT_FALSE(result.bytes);
            EXPECT_EQ(result.error, std::errc::not_enough_memory);
            // Lack of memory says nothing about the entry, so no problem text may blame its data.
            EXPECT_EQ(result.problem, "");
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an inner #if because a preprocessor without __has_feature could not
// parse the call on the #elif line.
constexpr bool AddressSanitizer = true;
#else
constexpr bool AddressSanitizer = false;
#endif
#else
constexpr bool AddressSanitizer = false;
#endif

#ifndef _WIN32
// In a child process: 2 if the limit does not hold, 1 if the work fails.
int CodeUnderLimit(const LzmaBytes& texture, const LzmaBytes& original, const LzmaBytes& large,
                   const LzmaBytes& largeInput) {
    // Sets the soft and the hard limit alike, 256 MiB.
    const rlimit limit{256U << 20, 256U << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        return 2;
    }
    // Asks for four times the limit. If this succeeds the limit is not enforced and a pass would
    // prove nothing, hence code 2.
    void* const probe = std::malloc(1U << 30);
    std::free(probe);
    if (probe != nullptr) {
        return 2;
    }
    const ZipLzmaDecoded encoded = EncodeZipLzma(texture, original, true);
    // The entry holds 1 MiB but 3 GiB is claimed for it. With 512 bytes wanted, decoding stops
    // long before the claim could be found false, and the result must be sized by what is wanted.
    const ZipLzmaDecoded prefix = DecodeZipLzmaPrefix(large, 3ULL << 30, 512);
    const bool prefixRight =
        prefix.bytes && prefix.bytes->size() == 512 &&
        std::equal(prefix.bytes->begin(), prefix.bytes->end(), largeInput.begin());
    return encoded.bytes && prefixRight ? 0 : 1;
}
#endif

// The product's own allocator, and every vector, in a child process whose
// address space holds 256 MiB: the entry's 1 GiB dictionary, or a buffer of
// the 3 GiB an entry's headers claim, would not fit.
TEST(ZipLzmaMemory, CodesUnderA256MiBAddressSpace) {
#ifdef _WIN32
    GTEST_SKIP() << "setrlimit is POSIX; on Windows the counting tests stand for it";
#else
    if (AddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer's reserved address space is over any such limit";
    }
    const LzmaBytes texture = test::TextureLikeBytes();
    const LzmaBytes original = LzmaPrologue(0x5D, 1U << 30);
    const LzmaBytes mixed = test::MixedBytes(1U << 20);
    const LzmaBytes large = EntryAsking1GiB(mixed);
    // The statement runs in a child process, so the lowered limit does not stay with the later
    // tests. The inputs are made beforehand, outside the limit.
    EXPECT_EXIT(std::exit(CodeUnderLimit(texture, original, large, mixed)),
                testing::ExitedWithCode(0), "");
#endif
}

TEST(ZipLzmaPrefix, IsTheWholeDecodingsFirstBytes) {
    for (const LzmaBytes& input : {test::TextureLikeBytes(), test::MixedBytes(1U << 20)}) {
        for (const bool endMarker : {false, true}) {
            // The dictionary, 64 KiB, is smaller than the mixed input, so a long prefix also
            // covers copies made after the window has filled.
            const LzmaBytes entry = Encoded(input, LzmaPrologue(0x5D, 1U << 16), endMarker);
            const ZipLzmaDecoded whole = DecodeZipLzma(entry, input.size());
            ASSERT_TRUE(whole.bytes) << whole.problem;
            const std::size_t size = input.size();
            // The sizes lie on both sides of 4096, just past the 65536-byte dictionary and around
            // the end of the input. The largest possible value shows that the request is capped
            // before it sizes a buffer.
            for (const std::size_t want :
                 {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{80},
                  std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{65537},
                  size - 1, size, size + 1, std::numeric_limits<std::size_t>::max()}) {
                SCOPED_TRACE(std::to_string(want) + " of " + std::to_string(size) + " bytes" +
                             (endMarker ? ", with an end marker" : ""));
                const ZipLzmaDecoded prefix = DecodeZipLzmaPrefix(entry, size, want);
                ASSERT_TRUE(prefix.bytes) << prefix.problem;
                // Wanting more than the entry holds is no error: the prefix is then the whole
                // input.
                const auto count = static_cast<std::ptrdiff_t>(std::min(want, size));
                EXPECT_EQ(*prefix.bytes,
                          LzmaBytes(whole.bytes->begin(), whole.bytes->begin() + count));
            }
        }
    }
}

TEST(ZipLzmaPrefix, AllocatesNothingForTheDictionary) {
    const LzmaBytes input = test::MixedBytes(1U << 20);
    const LzmaBytes entry = EntryAsking1GiB(input);
    // The bound below comes to (1846 + 6144) * 2 = 15,980 bytes, the shift of 3 being lc + lp for
    // 0x5D. Any buffer for the dictionary would have to fit in that too, so the prefix decoder
    // must use its output as the window.
    CountingMemory memory;
    const ZipLzmaDecoded prefix = DecodeZipLzmaPrefix(entry, input.size(), 512, memory);
    ASSERT_TRUE(prefix.bytes) << prefix.problem;
    EXPECT_EQ(*prefix.bytes, LzmaBytes(input.begin(), input.begin() + 512));
    // The decoder's probabilities alone: (1846 + 0x300 << lc + lp) * 2 bytes.
    EXPECT_LE(memory.peak, (1846U + (0x300U << 3)) * 2);
    EXPECT_EQ(memory.live, 0U);
}

TEST(ZipLzmaDecode, RefusesDataThatIsNotWhatItsHeadersSay) {
    const LzmaBytes texture = test::TextureLikeBytes();
    const std::uint64_t size = texture.size();
    for (const bool endMarker : {false, true}) {
        const LzmaBytes entry = Encoded(texture, LzmaPrologue(0x5D, 1U << 16), endMarker);
        const auto cut = [&](std::size_t length) {
            return LzmaBytes(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(length));
        };
        // Works on a copy, so each case has a single change from an intact entry.
        const auto with = [&](std::size_t at, std::uint8_t value) {
            LzmaBytes changed = entry;
            changed.at(at) = std::byte{value};
            return changed;
        };
        struct Case {
            const char* name;
            LzmaBytes entry;
            std::uint64_t size;
            const std::string& problem;
        };
        // The stream starts at byte 9 and its range coder takes five bytes first, so cut(12)
        // leaves three of them, and the first must be 0. Bytes 2 and 3 are the properties' size: a
        // 1 in byte 3 makes it 5 + 256 = 261. 225 is the first properties byte past the valid 0 to
        // 224.
        const Case cases[] = {
            {"cut by a byte", cut(entry.size() - 1), size, WrongSize},
            {"cut in half", cut(entry.size() / 2), size, WrongSize},
            {"cut in the range coder's first bytes", cut(12), size, WrongSize},
            {"cut after the properties", cut(9), size, WrongSize},
            {"a byte more than it holds", entry, size + 1, WrongSize},
            {"a byte less than it holds", entry, size - 1, WrongSize},
            {"a quarter of what it holds", entry, size / 4, WrongSize},
            {"nothing of what it holds", entry, 0, WrongSize},
            {"a range coder not starting at 0", with(9, 1), size, WrongSize},
            {"properties 4 bytes long", with(2, 4), size, NotZipHeader},
            {"properties 261 bytes long", with(3, 1), size, NotZipHeader},
            {"cut in the properties", cut(8), size, NotZipHeader},
            {"properties byte 225", with(4, 225), size, NotProperties},
        };
        for (const Case& testCase : cases) {
            SCOPED_TRACE(std::string(testCase.name) + (endMarker ? ", with an end marker" : ""));
            // A prefix as long as the claimed size must be held to the same checks as a whole
            // decoding, and so give the same problem.
            for (const ZipLzmaDecoded& result :
                 {DecodeZipLzma(testCase.entry, testCase.size),
                  DecodeZipLzmaPrefix(testCase.entry, testCase.size, testCase.size)}) {
                EXPECT_FALSE(result.bytes);
                EXPECT_EQ(result.problem, testCase.problem);
                // Bad data is told by the problem alone; the error code is kept for failures such
                // as refused memory.
                EXPECT_FALSE(result.error);
            }
        }
    }
}

TEST(ZipLzmaEncode, RefusesAnOriginalThatIsNotZipLzma) {
    const LzmaBytes texture = test::TextureLikeBytes();
    LzmaBytes shortSize = LzmaPrologue(0x5D, 1U << 16);
    shortSize[2] = std::byte{4};
    // Copied after byte 2 was changed, so it has both faults, a wrong properties' size and a
    // missing last byte. Either way the header is what gets named.
    const LzmaBytes cut(shortSize.begin(), shortSize.begin() + 8);
    const std::pair<LzmaBytes, const std::string&> cases[] = {
        {shortSize, NotZipHeader},
        {cut, NotZipHeader},
        {LzmaPrologue(225, 1U << 16), NotProperties},
    };
    // The encoder must check the original before using it, and report its faults in the same words
    // as the decoder.
    for (const auto& [original, problem] : cases) {
        const ZipLzmaDecoded encoded = EncodeZipLzma(texture, original, true);
        EXPECT_FALSE(encoded.bytes);
        EXPECT_EQ(encoded.problem, problem);
        EXPECT_FALSE(encoded.error);
    }
}

}  // namespace
}  // namespace ostrevel
