/*
 * Checks the words a run gives for an archive or map it leaves alone, skips or fails on, and that
 * the disk stays as it was. A table of cases drives one test: a case builds files in a new
 * temporary tree, returns the name to run, and lists the lines expected, with placeholders for
 * paths known only once the tree exists. Builders tend to write a well-formed archive and then
 * spoil one thing in it, at offsets read from the intact bytes. The dry run has to come before the
 * writing run, since both share the tree and the writing run may change it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "bsp/bsp_test_writer.h"
#include "patcher/bsp/zip_directory.h"
#include "patcher/vpk/vpk_directory.h"
#include "platform/failure_reason.h"
#include "support/forwarding_file_system.h"
#include "support/temp_tree.h"
#include "vpk/vpk_test_writer.h"
#include "vtf/vtf_test_writer.h"

namespace ostrevel {
namespace {

using test::Bytes;
using test::TempTree;
using test::VpkTestSet;

// The native file system, whose file-size limit is a number of bytes.
class SizeLimited final : public test::ForwardingFileSystem {
public:
    explicit SizeLimited(std::uint64_t limit) : limit_(limit) {}
    // The comparison is strict, so a file of exactly the limit passes: with a limit of 1000, a
    // size of 1000 gives no error and 1001 gives file_too_large.
    std::error_code SizeLimitError(std::uint64_t size) override {
        return size > limit_ ? std::make_error_code(std::errc::file_too_large) : std::error_code();
    }

private:
    std::uint64_t limit_;
};

// How the tree is made for a case, and the name given to the run.
using Make = std::function<std::string(TempTree&)>;

// Filled by position, with defaults for what is left off the end. A case that sets posixOnly must
// therefore also write out unchanged and sizeLimit before it, as in "true, 0, true".
struct Case {
    const char* name;
    // Returns the name, relative to the tree, of the file the run is given; {named} expands to
    // that file's path.
    Make make;
    // What the run tells, "kind PATH[:entry]: reason", {dir} {map} {0} {1}
    // standing for the paths of pak01_dir.vpk, de_test.bsp, pak01_000.vpk
    // and pak01_001.vpk, {named} for the path named.
    std::vector<std::string> said;
    // False drops the comparison after the writing run only; the dry run is compared in either
    // case.
    bool unchanged = true;        // every file as it was, after the dry run and the run
    // The value 1 is not taken as one byte: the test puts the named file's size, as its builder
    // left it, in its place.
    std::uint64_t sizeLimit = 0;  // 0: none
    bool posixOnly = false;       // symbolic links and the like
};

// The cases spell out "pak01_000.vpk" and "pak01_001.vpk" by hand, so this name cannot change
// without them and the placeholders in Expand.
constexpr const char* Dir = "pak01_dir.vpk";
constexpr const char* Map = "de_test.bsp";

// One texture that is relabelled in place rather than converted. The archive number decides which
// numbered file holds its data: 0 gives pak01_000.vpk, 1 gives pak01_001.vpk. A case about chunk
// hashes has to ask for version 2, as Parsed reads them for that version alone.
VpkTestSet OneTexture(std::uint32_t version = 1, std::uint16_t archive = 0) {
    VpkTestSet set;
    set.version = version;
    set.chunkSize = 64;
    set.entries = {{"materials/a.vtf", test::SrgbTexture(), false, archive, 0}};
    return set;
}

// Gives builders the offsets of the fields they spoil. The result of the parse is dereferenced at
// once, so the file must still be well formed: call this before altering it, not after.
VpkDirectory Parsed(const TempTree& tree, const std::string& name) {
    const Bytes file = tree.ReadFile(name);
    VpkDirectory directory = *ParseVpkDirectory(file, file.size()).directory;
    // The chunk hashes are a section of their own, read by a second call; without it chunkHashes
    // would have no element for the MD5 case to take its offset from.
    if (directory.version == 2) {
        EXPECT_EQ(
            ParseVpkChunkHashes(directory, std::span(file).subspan(directory.ChunkHashesOffset(),
                                                                   directory.chunkHashesSize)),
            "");
    }
    return directory;
}

// Flips a byte of a file, the rest as it is.
void Flip(TempTree& tree, const std::string& name, std::uint64_t at) {
    Bytes bytes = tree.ReadFile(name);
    // An exclusive or with one set bit changes the byte whatever it held (0x05 becomes 0x45) and
    // keeps the file's size, so no offset moves. A second flip at the same place would undo the
    // first.
    bytes[static_cast<std::size_t>(at)] ^= std::byte{0x40};
    tree.WriteFile(name, bytes);
}

// Writes the directory file and the numbered archives its entries ask for, then returns the name
// so that a builder can pass it straight on as the file to run.
std::string WithVpk(TempTree& tree, const VpkTestSet& set, const std::string& name = Dir) {
    test::WriteVpk(tree, name, set);
    return name;
}

std::string WithMap(TempTree& tree, const std::vector<test::ZipTestEntry>& entries) {
    // Version 20 in the standard layout, with the ZIP as pakfile; the cases about other versions
    // or broken pakfiles call BspFile themselves.
    tree.WriteFile(Map, test::BspFile({20, false, test::ZipArchive(entries)}));
    return Map;
}

// A map whose pakfile was changed by `alter` (its bytes, as ZipArchive wrote them).
std::string WithAlteredPakfile(TempTree& tree, const std::vector<test::ZipTestEntry>& entries,
                               const std::function<void(Bytes&, const ZipDirectory&)>& alter) {
    // The ZIP is altered before the map is put round it, so the offsets `alter` gets count from
    // the start of the pakfile, not of the map.
    Bytes zip = test::ZipArchive(entries);
    ZipDirectory directory = *FindZipEnd(zip, zip.size()).directory;
    // FindZipEnd gives the place of the central directory; this call fills in the entries, whose
    // centralOffset the alterations need. Both run on the intact bytes, so the offsets hold as
    // long as `alter` does not move anything.
    ReadZipEntries(std::span(zip).subspan(directory.centralOffset, directory.centralSize),
                   directory);
    alter(zip, directory);
    tree.WriteFile(Map, test::BspFile({20, false, zip}));
    return Map;
}

// Takes the text from the platform's own description of the error, which differs between systems,
// instead of writing it out in the expected line.
std::string SystemReason(int code) {
    return platform::DescribeError(platform::SystemError(code));
}

std::vector<Case> Cases() {
    // Described from the same error code that SizeLimited returns, so the expected line follows
    // the platform's wording.
    const std::string tooLarge =
        platform::DescribeError(std::make_error_code(std::errc::file_too_large));
    // Shared by the three cases where a CRC fails. The MD5 case writes its line out in full,
    // because its wording differs in the middle.
    const std::string damage =
        ": its bytes do not match the CRC its archive keeps for them; it is left as it is, so "
        "that the damage stays visible";
    return {
        {"a signed VPK",
         [](TempTree& tree) {
             VpkTestSet set = OneTexture(2);
             // Two blocks, each a length in four bytes, low byte first, and then that many
             // characters: 4 and "keys", 3 and "sig".
             set.signature = test::BytesOf("\x04\0\0\0keys\x03\0\0\0sig");
             return WithVpk(tree, set);
         },
         {"skipped {dir}: the VPK is signed, and any change would invalidate its signature"}},
        {"a VPK of another version",
         [](TempTree& tree) {
             WithVpk(tree, OneTexture());
             Bytes bytes = tree.ReadFile(Dir);
             // The version follows the four bytes of the VPK signature, low byte first, so this
             // one byte turns version 1 into 3 and leaves the rest of the header whole.
             bytes[4] = std::byte{3};
             tree.WriteFile(Dir, bytes);
             return std::string(Dir);
         },
         {"skipped {dir}: VPK version 3, which this program does not read"}},
        {"a damaged VPK",
         [](TempTree& tree) {
             WithVpk(tree, OneTexture());
             Bytes bytes = tree.ReadFile(Dir);
             // Bytes 8 to 11 hold the tree's size, low byte first; 0x7F in the highest makes it at
             // least 0x7F000000, or 2130706432 bytes.
             bytes[11] = std::byte{0x7F};  // a tree far past the file's end
             tree.WriteFile(Dir, bytes);
             return std::string(Dir);
         },
         {"skipped {dir}: damaged VPK: its tree goes past the end of the file"}},
        {"a file named like a VPK that is none",
         [](TempTree& tree) {
             // Told as "left", not "skipped" as for the two files above: the name ends like a
             // VPK's, but the bytes do not begin like one.
             tree.WriteFile("notes.vpk", test::BytesOf("not an archive at all"));
             return std::string("notes.vpk");
         },
         {"left {named}: not a VPK archive"}},
        {"a numbered archive named on its own, whose first file is a VPK",
         [](TempTree& tree) {
             VpkTestSet inner = OneTexture();
             for (auto& entry : inner.entries) {
                 // Keeps the texture's data within inner.vpk itself, so that this one file is a
                 // whole VPK and can be packed as an entry below.
                 entry.inDirectory = true;
             }
             WithVpk(tree, inner, "inner.vpk");
             VpkTestSet set;
             // As the first data in archive 0, inner.vpk puts its own header at the start of
             // pak01_000.vpk. The content then looks like a VPK, and the name has to decide that
             // the file is a numbered part.
             set.entries = {{"inner.vpk", tree.ReadFile("inner.vpk"), false, 0, 0}};
             WithVpk(tree, set);
             return std::string("pak01_000.vpk");
         },
         {"left {named}: a numbered part of a VPK; drop or name pak01_dir.vpk instead"}},
        {"a numbered archive of four digits named on its own",
         [](TempTree& tree) {
             // There is no pak01_dir.vpk in this tree and the content is no VPK, so the answer,
             // with the directory file's name in it, comes from the file name alone; four digits
             // count as three do.
             tree.WriteFile("pak01_1000.vpk", test::BytesOf("an archive's data"));
             return std::string("pak01_1000.vpk");
         },
         {"left {named}: a numbered part of a VPK; drop or name pak01_dir.vpk instead"}},
        {"an entry whose data goes past its archive's end",
         [](TempTree& tree) {
             WithVpk(tree, OneTexture());
             Bytes archive = tree.ReadFile("pak01_000.vpk");
             // The archive holds this one texture, so half of it cannot hold the whole. The
             // directory file is untouched and still parses, which is why the reason names the
             // entry and not the VPK.
             archive.resize(archive.size() / 2);
             tree.WriteFile("pak01_000.vpk", archive);
             return std::string(Dir);
         },
         {"skipped {dir}:materials/a.vtf: its data goes past the end of its archive"}},
        {"a texture whose bytes are another's too",
         [](TempTree& tree) {
             VpkTestSet set;
             // The two textures are equal byte for byte, so once b.vtf is pointed at a.vtf's data
             // its CRC still matches, and the shared bytes are all there is to object to.
             set.entries = {{"a.vtf", test::PlainTexture(), false, 0, 0},
                            {"b.vtf", test::PlainTexture(), false, 0, 0}};
             WithVpk(tree, set);
             Bytes directory = tree.ReadFile(Dir);
             const VpkEntry b = Parsed(tree, Dir).entries[1];
             // An entry has its CRC (4 bytes), preload size (2) and archive number (2) before the
             // offset of its data, hence 8 past the CRC. Zero is where a.vtf's data starts in the
             // same archive.
             std::fill_n(directory.begin() + static_cast<std::ptrdiff_t>(b.crcOffset + 8), 4,
                         std::byte{0});
             tree.WriteFile(Dir, directory);
             return std::string(Dir);
         },
         {"skipped {dir}:a.vtf: its bytes are also those of another entry of the VPK",
          "skipped {dir}:b.vtf: its bytes are also those of another entry of the VPK"}},
        {"a directory file with a second hard link",
         [](TempTree& tree) {
             WithVpk(tree, OneTexture());
             // The second name lies in the same tree, so the comparison of files covers it as well
             // as the directory file.
             std::filesystem::create_hard_link(tree.At(Dir), tree.At("elsewhere.bin"));
             return std::string(Dir);
         },
         {"skipped {dir}: it has other hard links, which a new file would split from it"}},
        {"a directory file named through a symbolic link",
         [](TempTree& tree) {
             WithVpk(tree, OneTexture());
             // The run is given the link, so the expected line uses {named} and not {dir}. The
             // comparison of files passes over links and watches the file behind it.
             std::filesystem::create_symlink(tree.At(Dir), tree.At("link_dir.vpk"));
             return std::string("link_dir.vpk");
         },
         {"skipped {named}: it is reached through a symbolic link; it is changed only under its "
          "own name"},
         true,
         0,
         true},
        {"a numbered archive with a second hard link",
         [](TempTree& tree) {
             WithVpk(tree, OneTexture());
             // The directory file has one name here and stays usable; the reason is told for the
             // texture, as it is the archive with its data that would be written to.
             std::filesystem::create_hard_link(tree.At("pak01_000.vpk"), tree.At("other.bin"));
             return std::string(Dir);
         },
         {"skipped {dir}:materials/a.vtf: its archive \"{0}\" has other hard links, which would "
          "be changed with it"}},
        {"a numbered archive that is a symbolic link",
         [](TempTree& tree) {
             WithVpk(tree, OneTexture());
             // Moved and then linked back under its old name, so the data can still be read
             // through the link: the refusal is for the link and not for a missing file.
             std::filesystem::rename(tree.At("pak01_000.vpk"), tree.At("outside.bin"));
             std::filesystem::create_symlink(tree.At("outside.bin"), tree.At("pak01_000.vpk"));
             return std::string(Dir);
         },
         {"skipped {dir}:materials/a.vtf: its archive \"{0}\" is reached through a symbolic "
          "link; it is changed only under its own name"},
         true,
         0,
         true},
        {"a texture to convert whose bytes fail their CRC",
         [](TempTree& tree) {
             VpkTestSet set;
             set.entries = {{"materials/sky.vtf", test::CubeMapTexture(), false, 0, 0}};
             WithVpk(tree, set);
             // Spoils the CRC kept in the directory, not the texture, so the texture is still
             // recognised as one to convert and the mismatch is all that stops it.
             Flip(tree, Dir, Parsed(tree, Dir).entries[0].crcOffset);
             return std::string(Dir);
         },
         {"skipped {dir}:materials/sky.vtf" + damage}},
        {"a texture whose archive chunk fails its MD5",
         [](TempTree& tree) {
             WithVpk(tree, OneTexture(2));
             // Spoils the stored MD5 and leaves the texture and its CRC in agreement, so the check
             // of the archive chunk is the one that has to notice.
             Flip(tree, Dir, Parsed(tree, Dir).chunkHashes[0].md5Offset);
             return std::string(Dir);
         },
         {"skipped {dir}:materials/a.vtf: its bytes do not match the MD5 of its archive chunk "
          "its archive keeps for them; it is left as it is, so that the damage stays visible"}},
        {"an archive that is missing",
         [](TempTree& tree) {
             // Archive 1 instead of 0, so the file removed next is pak01_001.vpk, the one {1}
             // stands for. Its absence is told as a failure, with the system's reason, and not as
             // a skip.
             WithVpk(tree, OneTexture(1, 1));
             std::filesystem::remove(tree.At("pak01_001.vpk"));
             return std::string(Dir);
         },
         {"failed Unable to open file \"{1}\": " + SystemReason(2)}},
        {"a VPK with its data inside whose entries name numbered archives",
         [](TempTree& tree) {
             WithVpk(tree, OneTexture());
             // The entries still name archive 0 and pak01_000.vpk is still there, but without the
             // "_dir" ending the name no longer leads to it.
             std::filesystem::rename(tree.At(Dir), tree.At("single.vpk"));
             return std::string("single.vpk");
         },
         {"skipped {named}: its entries name numbered archives, which only a VPK named "
          "NAME_dir.vpk has"}},
        {"a VPK with its data inside that its conversion would take past the size limit",
         [](TempTree& tree) {
             VpkTestSet set = OneTexture();
             // This texture is converted and makes the file larger, while a.vtf would keep its
             // size. The one expected line is for the whole file: with the write refused, a.vtf is
             // not told as hexed either.
             set.entries.push_back({"materials/sky.vtf", test::CubeMapTexture(), true, 0, 0});
             for (auto& entry : set.entries) {
                 entry.inDirectory = true;
             }
             return WithVpk(tree, set, "single.vpk");
         },
         {"failed Unable to write file \"{named}\": " + tooLarge},
         true,
         1},  // the limit: the file's own size, set below
        {"a set whose only archive cannot take converted textures",
         [](TempTree& tree) {
             VpkTestSet set;
             set.entries = {{"materials/sky.vtf", test::CubeMapTexture(), false, 0, 0}};
             WithVpk(tree, set);
             std::filesystem::rename(tree.At("pak01_000.vpk"), tree.At("outside.bin"));
             // Unlike the linked archive above, whose texture is changed where it lies, this
             // texture needs a place for its converted form, and the set's last archive is a link;
             // hence the other reason.
             std::filesystem::create_symlink(tree.At("outside.bin"), tree.At("pak01_000.vpk"));
             return std::string(Dir);
         },
         {"skipped {dir}:materials/sky.vtf: no archive of the VPK can take its converted form: "
          "the last is reached through a symbolic link; it is changed only under its own name"},
         true,
         0,
         true},
        {"a file named like a map that is none",
         [](TempTree& tree) {
             tree.WriteFile("notes.bsp", test::BytesOf("not a map at all"));
             return std::string("notes.bsp");
         },
         {"left {named}: not a VBSP map"}},
        {"a map of another version",
         [](TempTree& tree) {
             tree.WriteFile(Map, test::BspFile({18, false, test::ZipArchive({})}));
             return std::string(Map);
         },
         {"skipped {map}: VBSP version 18, which this program does not read"}},
        {"a map whose lumps lie outside it",
         [](TempTree& tree) {
             Bytes map = test::BspFile({20, false, test::ZipArchive({})});
             // The table of lumps is left as written, so the lump that ended the file now reaches
             // 10 bytes past it.
             map.resize(map.size() - 10);
             tree.WriteFile(Map, map);
             return std::string(Map);
         },
         {"skipped {map}: damaged map: its lumps lie outside the file"}},
        {"a map with no packed files",
         [](TempTree& tree) {
             // The pakfile lump has no bytes at all. That is an ordinary map with nothing to do,
             // so it is "left" and not "skipped" as damaged.
             tree.WriteFile(Map, test::BspFile({20, false, {}}));
             return std::string(Map);
         },
         {"left {map}: a map with no packed files"}},
        {"a map whose pakfile has no end record",
         [](TempTree& tree) {
             // Starts with the signature of a ZIP local header, so it looks like an archive from
             // the front. The filler brings it to 64 bytes, more than the 22 of the shortest end
             // record, without spelling that record's signature.
             Bytes pakfile = test::BytesOf("PK\3\4 and nothing that ends it");
             pakfile.resize(64, std::byte{'x'});
             tree.WriteFile(Map, test::BspFile({20, false, pakfile}));
             return std::string(Map);
         },
         {"skipped {map}: damaged map: its pakfile has no ZIP end record"}},
        {"an encrypted texture",
         [](TempTree& tree) {
             test::ZipTestEntry entry{"a.vtf", test::PlainTexture()};
             // Bit 0 of a ZIP entry's flags marks it as encrypted; the texture given is the same
             // plain one as elsewhere.
             entry.flags = 1;
             return WithMap(tree, {entry});
         },
         {"skipped {map}:a.vtf: it is encrypted in the map"}},
        {"a deflated texture",
         [](TempTree& tree) {
             return WithMap(tree, {{"a.vtf", test::PlainTexture(), 8}});
         },
         {"skipped {map}:a.vtf: it is compressed in the map (method 8), which this program does "
          "not change"}},
        {"a texture whose local and central headers disagree",
         [](TempTree& tree) {
             return WithAlteredPakfile(tree, {{"a.vtf", test::PlainTexture()}},
                                       [](Bytes& zip, const ZipDirectory&) {
                                           // A local header has its CRC 14 bytes in, and the first
                                           // entry's header starts the ZIP. The central header
                                           // keeps the old CRC, so the two no longer agree.
                                           zip[14] ^= std::byte{1};  // the local CRC
                                       });
         },
         {"skipped {map}:a.vtf: its local and central headers disagree"}},
        {"a stored texture to convert whose bytes fail their CRC",
         [](TempTree& tree) {
             return WithAlteredPakfile(tree, {{"sky.vtf", test::CubeMapTexture()}},
                                       [](Bytes& zip, const ZipDirectory& directory) {
                                           zip[14] ^= std::byte{1};
                                           // The central header has its CRC at 16. The same bit is
                                           // flipped in both copies so that they agree with each
                                           // other and only the texture's bytes contradict them;
                                           // with one flipped, the reason would be the case above.
                                           zip[directory.entries[0].centralOffset + 16] ^=
                                               std::byte{1};
                                       });
         },
         {"skipped {map}:sky.vtf" + damage}},
        {"an LZMA texture whose bytes fail their CRC",
         [](TempTree& tree) {
             return WithAlteredPakfile(
                 tree, {test::LzmaZipEntry("a.vtf", test::PlainTexture(), true)},
                 [](Bytes& zip, const ZipDirectory& directory) {
                     // Again both copies alike. For a compressed entry the CRC is that of the
                     // unpacked bytes, so the mismatch shows only after unpacking.
                     zip[14] ^= std::byte{1};
                     zip[directory.entries[0].centralOffset + 16] ^= std::byte{1};
                 });
         },
         {"skipped {map}:a.vtf" + damage}},
        {"a map with a second hard link",
         [](TempTree& tree) {
             WithMap(tree, {{"a.vtf", test::PlainTexture()}});
             std::filesystem::create_hard_link(tree.At(Map), tree.At("copy.bsp"));
             return std::string(Map);
         },
         {"skipped {map}: it has other hard links, which a new file would split from it"}},
        {"a map named through a symbolic link",
         [](TempTree& tree) {
             WithMap(tree, {{"a.vtf", test::PlainTexture()}});
             std::filesystem::create_symlink(tree.At(Map), tree.At("link.bsp"));
             return std::string("link.bsp");
         },
         {"skipped {named}: it is reached through a symbolic link; it is changed only under its "
          "own name"},
         true,
         0,
         true},
        {"a map whose new pakfile would pass the size limit",
         [](TempTree& tree) {
             // The converted texture makes the pakfile, and with it the map, larger than the
             // limit, which is the map's present size.
             return WithMap(tree, {{"sky.vtf", test::CubeMapTexture()}});
         },
         {"failed Unable to write file \"{map}\": " + tooLarge},
         true,
         1},
        {"a map whose relabels keep its size within the limit",
         [](TempTree& tree) {
             // Relabelling changes bytes in place, so the map still fits a limit equal to its
             // size. This is the one case that succeeds and the one that sets unchanged to false.
             return WithMap(tree, {{"a.vtf", test::PlainTexture()}});
         },
         {"hexed {map}:a.vtf"},
         false,
         1},
    };
}

// Turns "{dir}:a.vtf" into the path of pak01_dir.vpk in this tree followed by ":a.vtf". Paths go
// through ToUtf8, as they do in the recorder, so the two sides can be compared as text.
std::string Expand(std::string line, const TempTree& tree, const std::string& named) {
    const std::pair<const char*, std::string> names[] = {
        {"{dir}", ToUtf8(tree.PathOf(Dir))},
        {"{map}", ToUtf8(tree.PathOf(Map))},
        {"{0}", ToUtf8(tree.PathOf("pak01_000.vpk"))},
        {"{1}", ToUtf8(tree.PathOf("pak01_001.vpk"))},
        {"{named}", ToUtf8(tree.PathOf(named))},
    };
    for (const auto& [key, value] : names) {
        // Searches from the start again after a replacement, so a placeholder may occur more than
        // once. It ends because the paths put in do not contain the placeholder itself.
        for (std::size_t at; (at = line.find(key)) != std::string::npos;) {
            line.replace(at, std::string(key).size(), value);
        }
    }
    return line;
}

// Every reason an archive or a texture in it is left alone or fails, each
// from a small archive that shows it; the dry run tells the same as the run,
// and what is left alone is left byte for byte.
TEST(ArchiveReasons, EachIsToldWithItsReasonAndTheDryRunTellsTheSame) {
    for (const Case& testCase : Cases()) {
        SCOPED_TRACE(testCase.name);
#ifdef _WIN32
        // Creating symbolic links on Windows takes a privilege that an ordinary account may lack.
        if (testCase.posixOnly) {
            continue;
        }
#endif
        TempTree tree;
        const std::string named = testCase.make(tree);
        // Taken after the builder has finished and before the first run, so its own renames and
        // links are part of the starting state.
        const auto before = test::FilesIn(tree);
        std::vector<std::string> expected;
        for (const std::string& line : testCase.said) {
            expected.push_back(Expand(line, tree, named));
        }
        // A limit of 1 stands for the named file's own size: it fits, and
        // nothing larger does.
        SizeLimited limited(testCase.sizeLimit == 1 ? tree.ReadFile(named).size()
                                                    : testCase.sizeLimit);
        // A SizeLimited with a limit of 0 would refuse any file that is not empty, so 0 selects
        // the native file system instead.
        platform::FileSystem& fileSystem = testCase.sizeLimit != 0
                                               ? static_cast<platform::FileSystem&>(limited)
                                               : platform::NativeFileSystem();
        // Both modes are held to the same expected lines. The dry run goes first because it must
        // meet the tree as built, even where the writing run then changes it.
        for (const PatchMode mode : {PatchMode::DryRun, PatchMode::Write}) {
            SCOPED_TRACE(mode == PatchMode::DryRun ? "dry run" : "run");
            test::ArchiveRecorder recorder;
            test::RunNamedArchive(fileSystem, tree.PathOf(named), mode, recorder);
            EXPECT_EQ(recorder.Said(), expected);
            if (testCase.unchanged || mode == PatchMode::DryRun) {
                // The snapshot is keyed by file name, so a temporary file left behind fails this
                // as surely as a changed byte does.
                EXPECT_EQ(test::FilesIn(tree), before);
            }
        }
    }
}

}  // namespace
}  // namespace ostrevel
