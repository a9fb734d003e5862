// The one table of image formats: what it promises of itself (every rewrite
// has a decoder and lands on a format every 7.4 reader reads, every renumber
// lands on the same format under the 7.4 readers' number, only 37 and 38 are
// told apart by size), and the lists of formats in the documentation and the
// manual, which must be the table's, row for row.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "patcher/vtf/lowered_format.h"
#include "patcher/vtf/vtf_image_format.h"

namespace ostrevel::test {
namespace {

TEST(ImageFormatTable, GivesEachNumberOneMeaningForEachSide) {
    std::set<std::pair<std::int32_t, bool>> seen;
    std::int32_t previous = -1;
    for (const FormatMeaning& meaning : ImageFormatTable()) {
        EXPECT_GE(meaning.number, previous) << "out of order: " << meaning.number;
        previous = meaning.number;
        const bool readers = meaning.lineage == Lineage::Readers74;
        const bool writers = meaning.lineage != Lineage::Readers74;
        EXPECT_TRUE(!readers || seen.insert({meaning.number, true}).second) << meaning.number;
        EXPECT_TRUE(!writers || seen.insert({meaning.number, false}).second) << meaning.number;
        if (meaning.lineage == Lineage::Every) {
            EXPECT_TRUE(seen.insert({meaning.number, true}).second) << meaning.number;
        }
        EXPECT_FALSE(meaning.name.empty());
    }
}

TEST(ImageFormatTable, RewritesOnlyIntoFormatsEvery74ReaderReadsAndCanDecodeEach) {
    for (const FormatMeaning& meaning : ImageFormatTable()) {
        if (meaning.fate != FormatFate::Transcode) {
            if (WritersMeaning(meaning.number) == &meaning) {
                EXPECT_FALSE(LoweredFormatOf(meaning.number)) << meaning.name;
            }
            continue;
        }
        const FormatMeaning* target = ReadersMeaning(meaning.target);
        ASSERT_NE(target, nullptr) << meaning.name;
        EXPECT_EQ(target->lineage, Lineage::Every) << meaning.name;
        EXPECT_TRUE(meaning.size.Known() && target->size.Known() && !target->size.blocks)
            << meaning.name;
        // Five pixels, one row of them or of blocks: the decoder takes it.
        const std::optional<LoweredFormat> lowered = LoweredFormatOf(meaning.number);
        ASSERT_TRUE(lowered) << meaning.name;
        EXPECT_EQ(lowered->format, meaning.target);
        std::vector<std::byte> source(LoweredSourceBytes(*lowered, 5, 1), std::byte{0x5A});
        std::vector<std::byte> row(LoweredTargetBytes(*lowered, 5, 1));
        EXPECT_EQ(row.size(), 5 * target->size.bytesPerUnit);
        EXPECT_TRUE(DecodeRows(meaning.number, 5, 1, source, row)) << meaning.name;
    }
}

TEST(ImageFormatTable, RenumbersToTheSameFormatUnderThe74ReadersNumber) {
    int renumbered = 0;
    for (const FormatMeaning& meaning : ImageFormatTable()) {
        if (meaning.fate == FormatFate::Renumber) {
            const FormatMeaning* target = ReadersMeaning(meaning.target);
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(target->name, meaning.name);
            EXPECT_EQ(target->size, meaning.size);
            EXPECT_EQ(target->fate, FormatFate::Relabel);
            ++renumbered;
        }
    }
    EXPECT_EQ(renumbered, 2);  // ATI2N and ATI1N
}

TEST(ImageFormatTable, TellsOnly37And38ApartBySize) {
    for (std::int32_t number = -2; number < 80; ++number) {
        EXPECT_EQ(LayoutDecides(number), number == 37 || number == 38) << number;
    }
}

// --- The documentation's and the manual's lists ---------------------------------

std::string SizeText(ImageFormatSize size) {
    const std::string bytes = std::to_string(size.bytesPerUnit);
    if (size.blocks) {
        return bytes + " bytes a 4x4 block";
    }
    return bytes + (size.bytesPerUnit == 1 ? " byte a pixel" : " bytes a pixel");
}

std::string Cell(const FormatMeaning* meaning) {
    if (meaning == nullptr) {
        return "none";
    }
    std::string text(meaning->name);
    if (meaning->lineage == Lineage::Writers76) {
        text += " (7.6)";
    }
    return text + ", " +
           (meaning->size.Known() ? SizeText(meaning->size) : std::string(meaning->kind));
}

std::string Fate(const FormatMeaning& meaning) {
    switch (meaning.fate) {
        case FormatFate::Relabel:
            return meaning.size.Known()
                       ? "version lowered"
                       : "version lowered; skipped where the data must be rewritten";
        case FormatFate::Renumber:
            return "renumbered " + std::to_string(meaning.target) + ", as 7.4 readers number " +
                   std::string(meaning.name);
        case FormatFate::Transcode:
            return "rewritten as " + std::string(ReadersMeaning(meaning.target)->name) + " (" +
                   std::to_string(meaning.target) + "): " + std::string(meaning.how);
        case FormatFate::Skip:
            break;
    }
    return "skipped";
}

struct Row {
    std::string number;
    std::string readers;
    std::string writers;
    std::string fate;
};

// One row a number, then one for every other number.
std::vector<Row> ExpectedRows() {
    std::vector<Row> rows;
    std::int32_t last = -1;
    for (const FormatMeaning& meaning : ImageFormatTable()) {
        if (meaning.number == last) {
            continue;
        }
        last = meaning.number;
        const FormatMeaning* readers = ReadersMeaning(last);
        const FormatMeaning* writers = WritersMeaning(last);
        Row row{std::to_string(last), Cell(readers), Cell(writers), Fate(*writers)};
        if (readers == writers) {
            row.writers = "the same";
        }
        if (LayoutDecides(last)) {
            row.fate = "told apart by the image data's size: as " + std::string(readers->name) +
                       ", " + Fate(*readers) + "; as " + std::string(writers->name) + ", " +
                       Fate(*writers) + "; skipped where it fits both or neither";
        }
        rows.push_back(row);
    }
    rows.push_back({"any other", "none", "none", "skipped"});
    return rows;
}

std::string ReadSource(const char* relative) {
    std::ifstream file(std::string(OSTREVEL_SOURCE_DIR) + "/" + relative);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The text between `begin` and `end` (both excluded), or empty.
std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
    const std::size_t start = text.find(begin);
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t from = start + begin.size();
    const std::size_t to = text.find(end, from);
    return to == std::string::npos ? std::string() : text.substr(from, to - from);
}

TEST(ImageFormatTable, IsTheDocumentationsListOfFormats) {
    std::string expected;
    for (const Row& row : ExpectedRows()) {
        expected += "| " + row.number + " | " + row.readers + " | " + row.writers + " | " +
                    row.fate + " |\n";
    }
    const std::string header =
        "| Number | To 7.4 readers | To 7.5 and 7.6 writers | What happens |\n"
        "|---:|---|---|---|\n";
    EXPECT_EQ(Between(ReadSource("docs/what-is-changed.md"), header, "\n\n"),
              expected.substr(0, expected.size() - 1))
        << "the table of formats in docs/what-is-changed.md, as the program's table has it:\n"
        << header << expected;
}

TEST(ImageFormatTable, IsTheManualsListOfFormats) {
    std::string expected;
    for (const Row& row : ExpectedRows()) {
        expected += row.number + "|T{\n" + row.readers + "\nT}|T{\n" + row.writers + "\nT}|T{\n" +
                    row.fate + "\nT}\n";
    }
    const std::string header = "Number|7.4 readers|7.5 and 7.6 writers|What happens\n_\n";
    EXPECT_EQ(Between(ReadSource("docs/man/ostrevel-cli.1.in"), header, ".TE\n"), expected)
        << "the manual's table of formats, as the program's table has it:\n"
        << header << expected;
}

}  // namespace
}  // namespace ostrevel::test
