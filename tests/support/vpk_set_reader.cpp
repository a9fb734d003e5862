/*
 * Reads a VPK set and notes what is wrong with it in sentences instead of stopping at the first
 * fault. ReadVpkSet hands an empty set to SetReader, which fills it in a fixed order: the header,
 * the tree, each entry's data and, in version 2, the checksum sections. The header must come first
 * because its sizes place the other parts, and the tree before the data because it leaves the
 * preload bytes to which the archive's bytes are appended. An unreadable file or an unusable
 * header ends the read; later faults are noted and the read goes on where it can.
 */
#include "vpk_set_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "support/md5_sum.h"

namespace ostrevel::test {
namespace {

constexpr std::uint32_t Signature = 0x55AA1234;
// As an archive index, this says that the bytes lie in the directory file itself, behind its tree.
constexpr std::uint16_t InDirectory = 0x7FFF;
// Closes an entry's fixed fields; the preload bytes follow it.
constexpr std::uint16_t EntryEnd = 0xFFFF;
constexpr std::size_t ChunkRecordSize = 28;  // archive, offset, count, MD5
constexpr std::uint32_t OtherMd5Size = 48;   // tree, archive section, whole file

using View = std::span<const std::byte>;

// zlib takes the length as uInt, so the view's size must fit that type.
std::uint32_t Crc32Of(View bytes) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// "0x", eight digits and the closing NUL take 11 of the 16 bytes.
std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string Hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

// u8string gives char8_t characters, which do not convert to std::string by themselves, hence the
// copy.
std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Tells a file that cannot be opened (nothing) from an empty one (no bytes). Source reports an
// archive as missing on that difference.
std::optional<Bytes> ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    Bytes bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

// Little-endian fields and NUL-ended strings, one after another; a read past
// the end leaves the cursor failed and reads nothing more.
class Cursor {
public:
    explicit Cursor(View bytes) : bytes_(bytes) {}

    bool Failed() const { return failed_; }
    std::size_t Left() const { return bytes_.size() - at_; }
    std::size_t At() const { return at_; }

    // Gives all `count` bytes or none. A failed read does not move the position, so At() still
    // tells where it began, and the failure stays: later reads give nothing, even where they would
    // fit. Callers can therefore read several fields in a row and ask Failed() once. Comparing
    // with Left() avoids a sum that could wrap on a huge `count`.
    View Take(std::size_t count) {
        if (failed_ || count > Left()) {
            failed_ = true;
            return {};
        }
        const View taken = bytes_.subspan(at_, count);
        at_ += count;
        return taken;
    }
    // Lowest byte first: 34 12 AA 55 gives 0x55AA1234. `size` may be 4 at most. After a failed
    // Take the result is 0, which only Failed() tells from a stored zero.
    std::uint32_t Number(std::size_t size) {
        std::uint32_t value = 0;
        const View field = Take(size);
        for (std::size_t i = 0; i < field.size(); ++i) {
            value |= static_cast<std::uint32_t>(field[i]) << (8 * i);
        }
        return value;
    }
    std::uint32_t U32() { return Number(4); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Number(2)); }
    // An empty result is either a lone NUL, which ends a list in the tree, or a failure. A text
    // cut off before its NUL is returned as far as it went, so callers check Failed() as well.
    std::string String() {
        std::string text;
        while (!failed_) {
            const View one = Take(1);
            if (failed_ || one[0] == std::byte{0}) {
                break;
            }
            text += static_cast<char>(one[0]);
        }
        return text;
    }

private:
    View bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// The part of `bytes` from `offset` on, at most `count` long: sections whose
// sizes do not add up are still read as far as they go.
View Slice(View bytes, std::uint64_t offset, std::uint64_t count) {
    if (offset >= bytes.size()) {
        return {};
    }
    // With 100 bytes, offset 90 and count 20 give the last 10. The subtraction cannot wrap, as the
    // offset is below the size here.
    return bytes.subspan(
        static_cast<std::size_t>(offset),
        static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes.size() - offset)));
}

// `bytes` must hold at least 16 bytes; nothing here checks it.
Md5Sum Md5At(View bytes) {
    Md5Sum sum{};
    for (std::size_t i = 0; i < sum.size(); ++i) {
        sum[i] = static_cast<std::uint8_t>(bytes[i]);
    }
    return sum;
}

// " " stands for no folder and for no extension: an empty string would end
// the tree's list it is in.
std::string PathOf(const std::string& extension, const std::string& folder,
                   const std::string& name) {
    // "vtf", "materials" and "a" give "materials/a.vtf"; "vtf", " " and "c" give "c.vtf".
    std::string path = folder == " " ? "" : folder + "/";
    path += name;
    if (extension != " ") {
        path += "." + extension;
    }
    return path;
}

// Serves one read of one set. It writes into the caller's set, which must outlive it. The views it
// passes around point into file_ and archives_: file_ is filled before the first view is made, and
// a std::map does not move its elements when others are added.
class SetReader {
public:
    SetReader(const std::filesystem::path& directory, VpkSet& set)
        : directory_(directory), set_(set) {}

    void Read() {
        const std::optional<Bytes> read = ReadWhole(directory_);
        if (!read) {
            Problem(Utf8Of(directory_.filename()) + " cannot be read");
            return;
        }
        file_ = *read;
        if (!ReadHeader()) {
            return;
        }
        ReadTree();
        for (VpkSetEntry& entry : set_.entries) {
            ReadData(entry);
        }
        if (set_.version == 2) {
            CheckVersion2();
        }
    }

private:
    void Problem(std::string text) { set_.problems.push_back(std::move(text)); }

    // False means that the later steps have nothing to work from. Sections that do not add up are
    // noted but still give true, since the later steps check or clip their own ranges.
    bool ReadHeader() {
        Cursor header(file_);
        const std::uint32_t signature = header.U32();
        set_.version = header.U32();
        treeSize_ = header.U32();
        if (header.Failed() || signature != Signature) {
            Problem(Utf8Of(directory_.filename()) + " is not a VPK directory file");
            return false;
        }
        if (set_.version != 1 && set_.version != 2) {
            Problem("VPK version " + std::to_string(set_.version) + " is neither 1 nor 2");
            return false;
        }
        if (set_.version == 2) {
            dataSize_ = header.U32();
            chunksSize_ = header.U32();
            otherSize_ = header.U32();
            signatureSize_ = header.U32();
            if (header.Failed()) {
                Problem("the version 2 header runs past the end of the file");
                return false;
            }
        }
        // 12 bytes in version 1, 28 in version 2: three or seven fields of four bytes.
        headerSize_ = header.At();
        // Added in 64 bits, so that a tree size near 2^32 cannot wrap to a small sum and pass.
        if (std::uint64_t{headerSize_} + treeSize_ > file_.size()) {
            Problem("the tree's " + std::to_string(treeSize_) +
                    " bytes run past the end of the file");
            return false;
        }
        dataOffset_ = headerSize_ + treeSize_;
        if (set_.version == 1) {
            // Version 1 keeps no data size: whatever follows the tree is data.
            dataSize_ = static_cast<std::uint32_t>(file_.size() - dataOffset_);
            return true;
        }
        const std::uint64_t total =
            std::uint64_t{dataOffset_} + dataSize_ + chunksSize_ + otherSize_ + signatureSize_;
        if (total != file_.size()) {
            Problem("the header's sections add up to " + std::to_string(total) +
                    " bytes, the file has " + std::to_string(file_.size()));
        }
        return true;
    }

    // The tree is three nested lists, of extensions, folders and names, each ended by an empty
    // string. One file "materials/a.vtf" is stored as "vtf", "materials", "a", its record, then
    // three empty strings. The loops ask Failed() as well, because a cut-off string need not be
    // empty.
    void ReadTree() {
        Cursor tree(Slice(file_, headerSize_, treeSize_));
        std::set<std::string> seen;
        for (std::string extension = tree.String(); !tree.Failed() && !extension.empty();
             extension = tree.String()) {
            for (std::string folder = tree.String(); !tree.Failed() && !folder.empty();
                 folder = tree.String()) {
                for (std::string name = tree.String(); !tree.Failed() && !name.empty();
                     name = tree.String()) {
                    VpkSetEntry entry;
                    entry.path = PathOf(extension, folder, name);
                    entry.crc = tree.U32();
                    entry.preloadSize = tree.U16();
                    entry.archive = tree.U16();
                    entry.offset = tree.U32();
                    entry.length = tree.U32();
                    const std::uint16_t end = tree.U16();
                    // Taken even when the end mark is wrong, since the next name starts behind
                    // these bytes.
                    const View preload = tree.Take(entry.preloadSize);
                    // An entry that is cut off is not added. The break leaves the innermost loop
                    // only; the outer two then end on Failed().
                    if (tree.Failed()) {
                        break;
                    }
                    if (end != EntryEnd) {
                        Problem(entry.path + ": its record ends with " + Hex16(end) +
                                ", not 0xFFFF");
                    }
                    // A repeated path is noted and still added; VpkSet::Find returns the first of
                    // them.
                    if (!seen.insert(entry.path).second) {
                        Problem(entry.path + " is listed twice");
                    }
                    entry.data.assign(preload.begin(), preload.end());
                    set_.entries.push_back(std::move(entry));
                }
            }
        }
        if (tree.Failed()) {
            Problem("the tree ends inside a name or an entry, " + std::to_string(tree.At()) +
                    " bytes in");
        } else if (tree.Left() != 0) {
            Problem("the tree's end comes " + std::to_string(tree.Left()) +
                    " bytes before the size its header gives");
        }
    }

    // The bytes an archive index stands for and their name in the problems;
    // nothing, after saying why to `who`, when they cannot be had.
    std::optional<std::pair<View, std::string>> Source(std::uint16_t index,
                                                       const std::string& who) {
        // The offsets of such entries count from the end of the tree, so the view starts there.
        if (index == InDirectory) {
            return std::pair(Slice(file_, dataOffset_, dataSize_), "the directory file's data");
        }
        const std::string name = Utf8Of(directory_.filename());
        const std::string suffix = "_dir.vpk";
        // The length is compared first because the subtraction would wrap for a shorter name.
        if (name.size() < suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            Problem(who + ": names archive " + std::to_string(index) + ", which a single " + name +
                    " does not have");
            return std::nullopt;
        }
        // Index 1 beside "pak01_dir.vpk" gives "pak01_001.vpk". An index above 999 simply takes
        // more digits.
        char number[16];
        std::snprintf(number, sizeof number, "_%03u.vpk", static_cast<unsigned>(index));
        const std::string archiveName = name.substr(0, name.size() - suffix.size()) + number;
        // An archive is read at most once. One that could not be opened is remembered too, so each
        // entry that names it gets its own problem without another try.
        auto found = archives_.find(index);
        if (found == archives_.end()) {
            // A path made from char8_t text is taken as UTF-8 on every platform, which matches
            // what Utf8Of produced.
            const std::u8string utf8(archiveName.begin(), archiveName.end());
            found = archives_.emplace(index, ReadWhole(directory_.parent_path() / utf8)).first;
        }
        if (!found->second) {
            Problem(who + ": its archive " + archiveName + " is missing");
            return std::nullopt;
        }
        return std::pair(View(*found->second), archiveName);
    }

    void ReadData(VpkSetEntry& entry) {
        // An entry marked as in the directory file with a length of 0 consists of its preload
        // bytes alone and needs no source. One that names a numbered archive is looked up even
        // with length 0, so a missing archive is noticed. Where the bytes cannot be had, the
        // method returns early: data keeps the preload bytes and crcRight stays false.
        if (entry.archive != InDirectory || entry.length != 0) {
            const auto source = Source(entry.archive, entry.path);
            if (!source) {
                return;
            }
            const auto& [bytes, name] = *source;
            // Widened before adding: offset 0xFFFFFFFF and length 2 would wrap to 1 in 32 bits and
            // look as if they fitted.
            const std::uint64_t end = std::uint64_t{entry.offset} + entry.length;
            if (end > bytes.size()) {
                Problem(entry.path + ": its bytes " + std::to_string(entry.offset) + " to " +
                        std::to_string(end) + " run past the end of " + name + " (" +
                        std::to_string(bytes.size()) + " bytes)");
                return;
            }
            const View data = bytes.subspan(entry.offset, entry.length);
            entry.data.insert(entry.data.end(), data.begin(), data.end());
        }
        // The CRC covers the preload bytes and the archive's bytes as one run, so it can be taken
        // only after both are in place.
        const std::uint32_t crc = Crc32Of(entry.data);
        entry.crcRight = crc == entry.crc;
        if (!entry.crcRight) {
            Problem(entry.path + ": its CRC is " + Hex32(entry.crc) + ", its bytes' " + Hex32(crc));
        }
    }

    // Behind the data come the archive MD5 records, the three other MD5s and the signature, each
    // placed by adding up the sizes before it.
    void CheckVersion2() {
        const std::uint64_t chunksOffset = std::uint64_t{dataOffset_} + dataSize_;
        const std::uint64_t otherOffset = chunksOffset + chunksSize_;
        if (otherOffset > file_.size()) {
            Problem("the archive MD5 section runs past the end of the file");
            return;
        }
        const View chunks = Slice(file_, chunksOffset, chunksSize_);
        if (chunksSize_ % ChunkRecordSize != 0) {
            Problem("the archive MD5 section's " + std::to_string(chunksSize_) +
                    " bytes are not a number of 28-byte records");
        }
        // Goes over whole records only: 60 bytes give those at 0 and 28, and the last 4 are left
        // out.
        for (std::size_t at = 0; at + ChunkRecordSize <= chunks.size(); at += ChunkRecordSize) {
            CheckChunk(chunks.subspan(at, ChunkRecordSize));
        }
        // Past this check the 48 bytes are known to be in the file, which the subspan and first
        // calls below need.
        if (otherSize_ != OtherMd5Size || otherOffset + OtherMd5Size > file_.size()) {
            Problem("the section of the other MD5s has " + std::to_string(otherSize_) +
                    " bytes, not 48");
            return;
        }
        const View other = View(file_).subspan(otherOffset, OtherMd5Size);
        // The rows stand in the order of the stored MD5s: row i is compared with the 16 bytes at
        // 16 * i. The whole-file MD5 is the third, at bytes 32 to 47 of its section, and cannot
        // cover itself, so its range stops at otherOffset + 32.
        const std::pair<View, const char*> covered[] = {
            {Slice(file_, headerSize_, treeSize_), "the tree"},
            {chunks, "the archive MD5 section"},
            {View(file_).first(otherOffset + 32), "the whole file"},
        };
        for (std::size_t i = 0; i < 3; ++i) {
            if (Md5SumOf(covered[i].first) != Md5At(other.subspan(16 * i, 16))) {
                Problem(std::string("the MD5 of ") + covered[i].second +
                        " is not the one the directory keeps");
            }
        }
        CheckSignatureSection(otherOffset + OtherMd5Size);
    }

    // `record` is exactly 28 bytes, three numbers and a 16-byte MD5, so none of these reads can
    // fail.
    void CheckChunk(View record) {
        Cursor fields(record);
        const auto index = fields.U32();
        const std::uint32_t offset = fields.U32();
        const std::uint32_t count = fields.U32();
        const Md5Sum kept = Md5At(fields.Take(16));
        const std::string chunk = "the MD5 chunk of archive " + std::to_string(index) +
                                  " at bytes " + std::to_string(offset) + " to " +
                                  std::to_string(std::uint64_t{offset} + count);
        // Checked before the index is narrowed to 16 bits, where 0x10001 would turn into archive
        // 1. InDirectory itself passes and stands for the directory file's data.
        if (index > InDirectory) {
            Problem(chunk + ": no archive has that number");
            return;
        }
        const auto source = Source(static_cast<std::uint16_t>(index), chunk);
        if (!source) {
            return;
        }
        const auto& [bytes, name] = *source;
        if (std::uint64_t{offset} + count > bytes.size()) {
            Problem(chunk + ": runs past the end of " + name + " (" + std::to_string(bytes.size()) +
                    " bytes)");
        } else if (Md5SumOf(bytes.subspan(offset, count)) != kept) {
            Problem(chunk + ": its MD5 is not that of " + name + "'s bytes");
        }
    }

    // A size of 0 means that there is no signature. A section that runs past the end needs no
    // problem here, as ReadHeader has already noted that the total does not match the file.
    void CheckSignatureSection(std::uint64_t offset) {
        if (signatureSize_ == 0 || offset + signatureSize_ > file_.size()) {
            return;
        }
        // A public key and a signature, each after its size. The signature
        // itself needs RSA and is not checked.
        Cursor section(Slice(file_, offset, signatureSize_));
        // Sizes of 160 and 128 would need a section of 4 + 160 + 4 + 128 = 296 bytes, no more and
        // no less. If the key does not fit, the cursor stays failed through the second line.
        section.Take(section.U32());
        section.Take(section.U32());
        if (section.Failed() || section.Left() != 0) {
            Problem("the signature section is not a key and a signature");
        }
    }

    std::filesystem::path directory_;
    VpkSet& set_;
    Bytes file_;
    std::size_t headerSize_ = 0;
    std::uint32_t treeSize_ = 0, dataSize_ = 0, chunksSize_ = 0, otherSize_ = 0, signatureSize_ = 0;
    std::size_t dataOffset_ = 0;
    // By archive index; an empty value marks an archive that could not be opened.
    std::map<std::uint16_t, std::optional<Bytes>> archives_;
};

}  // namespace

// Compares paths exactly, case included. The pointer goes into `entries` and is good only while
// that vector is unchanged; null means that no entry has the path.
const VpkSetEntry* VpkSet::Find(const std::string& path) const {
    for (const VpkSetEntry& entry : entries) {
        if (entry.path == path) {
            return &entry;
        }
    }
    return nullptr;
}

VpkSet ReadVpkSet(const std::filesystem::path& directory) {
    VpkSet set;
    // The reader is gone after this line, but the entries hold copies of their bytes, so the set
    // stands on its own.
    SetReader(directory, set).Read();
    return set;
}

}  // namespace ostrevel::test
