/*
 * Reads a VPK directory file's header, tree and chunk hashes out of bytes the caller has already
 * loaded. ReadVpkHeader tells from the first bytes how much to load, ParseVpkDirectory takes the
 * header and the whole tree, and ParseVpkChunkHashes then fills in the version 2 hashes at the
 * place the parsed directory gives. Failures come back as texts for the user, not as exceptions of
 * this code. The entries keep file offsets next to their values, so that a writer can later change
 * them in place.
 */
#include "vpk_directory.h"

#include <cstring>

#include "patcher/bytes/little_endian.h"

namespace ostrevel {
namespace {

// Walks the tree's strings and records, never past its end.
class TreeReader {
public:
    // The end must lie within the bytes and not before the start, as the reads are measured
    // against the end alone.
    TreeReader(std::span<const std::byte> bytes, std::size_t at, std::size_t end)
        : bytes_(bytes), at_(at), end_(end) {}

    bool String(std::string& out) {
        const std::byte* start = bytes_.data() + at_;
        // The search is limited to what is left of the tree, so a string without its terminator
        // fails instead of running into the data behind it. At the very end nothing is left and it
        // fails too.
        const void* nul = std::memchr(start, 0, end_ - at_);
        if (nul == nullptr) {
            return false;
        }
        const auto length = static_cast<std::size_t>(static_cast<const std::byte*>(nul) - start);
        out.assign(reinterpret_cast<const char*>(start), length);
        at_ += length + 1;
        return true;
    }

    // The subtraction is unsigned and holds only while at_ is not past end_. Skip does not check
    // this, so ask Has for the same count before each Skip.
    bool Has(std::size_t count) const { return end_ - at_ >= count; }
    std::size_t At() const { return at_; }
    void Skip(std::size_t count) { at_ += count; }
    std::span<const std::byte> Bytes() const { return bytes_; }

private:
    std::span<const std::byte> bytes_;
    std::size_t at_;
    std::size_t end_;
};

constexpr std::size_t EntryRecordSize = 18;

std::string JoinPath(const std::string& folder, const std::string& name,
                     const std::string& extension) {
    // A single space is the root, as the packing tools write it.
    std::string path = folder == " " || folder.empty() ? std::string() : folder + "/";
    path += name;
    // The extension uses the same single space for none: a space, "readme" and a space give
    // "readme", while "a/b", "c" and "vtf" give "a/b/c.vtf".
    if (extension != " " && !extension.empty()) {
        path += "." + extension;
    }
    return path;
}

// Reads one entry's record and preload bytes; the problem when they do not fit.
std::string ReadEntry(TreeReader& tree, VpkEntry& entry) {
    // The path must be set before the call, since the problems name the entry by it.
    if (!tree.Has(EntryRecordSize)) {
        return "its tree ends inside the entry of \"" + entry.path + "\"";
    }
    const std::span<const std::byte> bytes = tree.Bytes();
    const std::size_t at = tree.At();
    entry.crc = LoadLe32(bytes, at);
    entry.crcOffset = at;
    entry.preloadSize = LoadLe16(bytes, at + 4);
    entry.archiveIndex = LoadLe16(bytes, at + 6);
    entry.archiveOffset = LoadLe32(bytes, at + 8);
    entry.archiveLength = LoadLe32(bytes, at + 12);
    // The fixed terminator shows that the reader is still in step with the tree. Without this test
    // a shifted record would yield plausible but wrong offsets.
    if (LoadLe16(bytes, at + 16) != 0xFFFF) {
        return "the entry of \"" + entry.path + "\" does not end where its format says";
    }
    tree.Skip(EntryRecordSize);
    if (!tree.Has(entry.preloadSize)) {
        return "the preload bytes of \"" + entry.path + "\" go past the end of its tree";
    }
    entry.preloadOffset = tree.At();
    tree.Skip(entry.preloadSize);
    return {};
}

}  // namespace

// There are three kinds of result: facts, a problem, or neither when the size or the signature
// shows it is no VPK directory. Callers must tell the last two apart by whether the problem is
// empty.
VpkHeaderRead ReadVpkHeader(std::span<const std::byte> start, std::uint64_t fileSize) {
    if (start.size() < VpkHeaderSizeV1 || LoadLe32(start, 0) != VpkSignature) {
        return {};
    }
    VpkHeaderFacts facts;
    facts.version = LoadLe32(start, 4);
    if (facts.version != 1 && facts.version != 2) {
        return {
            std::nullopt,
            "VPK version " + std::to_string(facts.version) + ", which this program does not read",
            true};
    }
    facts.headerSize = facts.version == 1 ? VpkHeaderSizeV1 : VpkHeaderSizeV2;
    // The first test asked only for the 12 bytes of version 1, so a version 2 file of 12 to 27
    // bytes is caught here.
    if (start.size() < facts.headerSize) {
        return {std::nullopt, "its header is cut short"};
    }
    // Added in 64 bits, so a huge tree size cannot wrap round and pass the test below.
    facts.treeEnd = std::uint64_t{facts.headerSize} + LoadLe32(start, 8);
    if (facts.treeEnd > fileSize) {
        return {std::nullopt, "its tree goes past the end of the file"};
    }
    return {facts, {}};
}

VpkParse ParseVpkDirectory(std::span<const std::byte> headerAndTree, std::uint64_t fileSize) {
    const VpkHeaderRead header = ReadVpkHeader(headerAndTree, fileSize);
    if (!header.facts) {
        return {std::nullopt, header.problem.empty() ? "not a VPK directory" : header.problem};
    }
    // The header test compared the tree with the file's size. This one compares it with the bytes
    // at hand, which the reader below depends on.
    if (headerAndTree.size() < header.facts->treeEnd) {
        return {std::nullopt, "its tree is cut short"};
    }
    VpkDirectory directory;
    directory.version = header.facts->version;
    directory.headerSize = header.facts->headerSize;
    directory.treeSize = LoadLe32(headerAndTree, 8);
    if (directory.version == 2) {
        directory.fileDataSize = LoadLe32(headerAndTree, 12);
        directory.chunkHashesSize = LoadLe32(headerAndTree, 16);
        directory.otherHashesSize = LoadLe32(headerAndTree, 20);
        directory.signatureSize = LoadLe32(headerAndTree, 24);
        // ParseVpkChunkHashes steps through whole 28-byte records and relies on this remainder
        // being zero.
        if (directory.otherHashesSize != VpkOtherHashesSize ||
            directory.chunkHashesSize % VpkChunkHashSize != 0) {
            return {std::nullopt, "its checksum sections are not of the sizes its format has"};
        }
        if (directory.OtherHashesOffset() + directory.otherHashesSize + directory.signatureSize >
            fileSize) {
            return {std::nullopt, "its sections go past the end of the file"};
        }
    }
    // Data kept in the directory file must stop where the chunk hashes begin in version 2. Version
    // 1 has no sections after it, so there the file's end is the limit.
    const std::uint64_t dataEnd = directory.version == 2 ? directory.ChunkHashesOffset() : fileSize;

    TreeReader tree(headerAndTree, directory.headerSize,
                    static_cast<std::size_t>(header.facts->treeEnd));
    std::string extension;
    std::string folder;
    std::string name;
    // The tree is nested: an extension, its folders, and the names in each folder with their
    // records. An empty string closes the level it stands on, which is why the root and a missing
    // extension are written as a space.
    for (;;) {
        if (!tree.String(extension)) {
            return {std::nullopt, "its tree does not end where its format says"};
        }
        if (extension.empty()) {
            break;
        }
        for (;;) {
            if (!tree.String(folder)) {
                return {std::nullopt, "its tree does not end where its format says"};
            }
            if (folder.empty()) {
                break;
            }
            for (;;) {
                if (!tree.String(name)) {
                    return {std::nullopt, "its tree does not end where its format says"};
                }
                if (name.empty()) {
                    break;
                }
                VpkEntry entry;
                entry.path = JoinPath(folder, name, extension);
                if (std::string problem = ReadEntry(tree, entry); !problem.empty()) {
                    return {std::nullopt, problem};
                }
                // With a 28-byte header, a 100-byte tree, offset 40 and length 60, the data ends
                // at 228. Entries in numbered archives are not tested, as the sizes of those files
                // are not known here.
                if (entry.InDirectory() && directory.InDirectoryDataOffset() + entry.archiveOffset +
                                                   std::uint64_t{entry.archiveLength} >
                                               dataEnd) {
                    return {std::nullopt, "the data of \"" + entry.path +
                                              "\" goes past the end of its directory file"};
                }
                directory.entries.push_back(std::move(entry));
            }
        }
    }
    return {std::move(directory), {}};
}

// Needs the directory that ParseVpkDirectory returned, whose sizes set the expected length and the
// file offsets. A second call replaces the earlier hashes.
std::string ParseVpkChunkHashes(VpkDirectory& directory, std::span<const std::byte> chunkHashes) {
    if (chunkHashes.size() != directory.chunkHashesSize) {
        return "its archive checksums are cut short";
    }
    directory.chunkHashes.clear();
    for (std::size_t at = 0; at < chunkHashes.size(); at += VpkChunkHashSize) {
        VpkChunkHash hash;
        hash.archiveIndex = LoadLe32(chunkHashes, at);
        hash.offset = LoadLe32(chunkHashes, at + 4);
        hash.count = LoadLe32(chunkHashes, at + 8);
        std::memcpy(hash.md5.data(), chunkHashes.data() + at + 12, hash.md5.size());
        // The MD5 follows three 4-byte fields, so that of the second record lies 28 + 12 = 40
        // bytes into the section.
        hash.md5Offset = directory.ChunkHashesOffset() + at + 12;
        directory.chunkHashes.push_back(hash);
    }
    return {};
}

}  // namespace ostrevel
