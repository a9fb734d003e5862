#include "vpk_test_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "patcher/vpk/md5.h"
#include "patcher/vpk/vpk_directory.h"

namespace ostrevel::test {
namespace {

void Put32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::byte>(value >> (8 * i)));
    }
}

void Put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::byte>(value));
    out.push_back(static_cast<std::byte>(value >> 8));
}

void PutString(Bytes& out, const std::string& text) {
    for (const char c : text) {
        out.push_back(static_cast<std::byte>(c));
    }
    out.push_back(std::byte{0});
}

void PutDigest(Bytes& out, const Md5Digest& digest) {
    out.insert(out.end(), digest.begin(), digest.end());
}

std::uint32_t Crc(const Bytes& data) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string ArchiveName(const std::string& name, std::uint32_t index) {
    char number[8];
    std::snprintf(number, sizeof number, "_%03u", static_cast<unsigned>(index));
    return name.substr(0, name.size() - std::string("_dir.vpk").size()) + number + ".vpk";
}

struct Split {
    std::string extension, folder, name;
};

Split SplitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? " " : path.substr(0, slash);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = file.rfind('.');
    return {file.substr(dot + 1), folder, file.substr(0, dot)};
}

Bytes ReadAll(const TempTree& tree, const std::string& name) {
    return tree.ReadFile(name);
}

}  // namespace

void WriteVpk(const TempTree& tree, const std::string& name, const VpkTestSet& set) {
    std::map<std::uint16_t, Bytes> archives;
    Bytes inDirectory;
    // extension -> folder -> entries, as the tree groups them.
    std::map<std::string, std::map<std::string, std::vector<const VpkTestEntry*>>> grouped;
    for (const VpkTestEntry& entry : set.entries) {
        const Split split = SplitPath(entry.path);
        grouped[split.extension][split.folder].push_back(&entry);
    }
    Bytes treeBytes;
    for (const auto& [extension, folders] : grouped) {
        PutString(treeBytes, extension);
        for (const auto& [folder, entries] : folders) {
            PutString(treeBytes, folder);
            for (const VpkTestEntry* entry : entries) {
                PutString(treeBytes, SplitPath(entry->path).name);
                const Bytes rest(entry->data.begin() + entry->preload, entry->data.end());
                Bytes& target = entry->inDirectory ? inDirectory : archives[entry->archive];
                Put32(treeBytes, Crc(entry->data));
                Put16(treeBytes, entry->preload);
                Put16(treeBytes, entry->inDirectory ? VpkInDirectory : entry->archive);
                Put32(treeBytes, static_cast<std::uint32_t>(target.size()));
                Put32(treeBytes, static_cast<std::uint32_t>(rest.size()));
                Put16(treeBytes, 0xFFFF);
                treeBytes.insert(treeBytes.end(), entry->data.begin(),
                                 entry->data.begin() + entry->preload);
                target.insert(target.end(), rest.begin(), rest.end());
            }
            PutString(treeBytes, "");
        }
        PutString(treeBytes, "");
    }
    PutString(treeBytes, "");

    Bytes chunkHashes;
    if (set.version == 2) {
        for (const auto& [index, bytes] : archives) {
            for (std::size_t at = 0; at < bytes.size(); at += set.chunkSize) {
                const std::size_t count = std::min<std::size_t>(set.chunkSize, bytes.size() - at);
                Put32(chunkHashes, index);
                Put32(chunkHashes, static_cast<std::uint32_t>(at));
                Put32(chunkHashes, static_cast<std::uint32_t>(count));
                PutDigest(chunkHashes, Md5Of(std::span(bytes).subspan(at, count)));
            }
        }
    }
    Bytes file;
    Put32(file, VpkSignature);
    Put32(file, set.version);
    Put32(file, static_cast<std::uint32_t>(treeBytes.size()));
    if (set.version == 2) {
        Put32(file, static_cast<std::uint32_t>(inDirectory.size()));
        Put32(file, static_cast<std::uint32_t>(chunkHashes.size()));
        Put32(file, VpkOtherHashesSize);
        Put32(file, static_cast<std::uint32_t>(set.signature.size()));
    }
    file.insert(file.end(), treeBytes.begin(), treeBytes.end());
    file.insert(file.end(), inDirectory.begin(), inDirectory.end());
    if (set.version == 2) {
        file.insert(file.end(), chunkHashes.begin(), chunkHashes.end());
        PutDigest(file, Md5Of(treeBytes));
        PutDigest(file, Md5Of(chunkHashes));
        PutDigest(file, Md5Of(file));
        file.insert(file.end(), set.signature.begin(), set.signature.end());
    }
    tree.WriteFile(name, file);
    for (const auto& [index, bytes] : archives) {
        tree.WriteFile(ArchiveName(name, index), bytes);
    }
}

namespace {

VpkDirectory Parsed(const Bytes& file) {
    VpkParse parsed = ParseVpkDirectory(file, file.size());
    if (!parsed.directory) {
        throw std::runtime_error("the test's VPK does not parse: " + parsed.problem);
    }
    if (parsed.directory->version == 2) {
        const std::string problem = ParseVpkChunkHashes(
            *parsed.directory,
            std::span(file).subspan(static_cast<std::size_t>(parsed.directory->ChunkHashesOffset()),
                                    parsed.directory->chunkHashesSize));
        if (!problem.empty()) {
            throw std::runtime_error(problem);
        }
    }
    return std::move(*parsed.directory);
}

Bytes BytesOfEntry(const TempTree& tree, const std::string& name, const Bytes& file,
                   const VpkDirectory& directory, const VpkEntry& entry) {
    Bytes bytes(
        file.begin() + static_cast<std::ptrdiff_t>(entry.preloadOffset),
        file.begin() + static_cast<std::ptrdiff_t>(entry.preloadOffset + entry.preloadSize));
    const Bytes source =
        entry.InDirectory() ? file : ReadAll(tree, ArchiveName(name, entry.archiveIndex));
    const std::uint64_t from = entry.InDirectory()
                                   ? directory.InDirectoryDataOffset() + entry.archiveOffset
                                   : entry.archiveOffset;
    bytes.insert(bytes.end(), source.begin() + static_cast<std::ptrdiff_t>(from),
                 source.begin() + static_cast<std::ptrdiff_t>(from + entry.archiveLength));
    return bytes;
}

}  // namespace

Bytes VpkEntryBytes(const TempTree& tree, const std::string& name, const std::string& path) {
    const Bytes file = ReadAll(tree, name);
    const VpkDirectory directory = Parsed(file);
    for (const VpkEntry& entry : directory.entries) {
        if (entry.path == path) {
            return BytesOfEntry(tree, name, file, directory, entry);
        }
    }
    throw std::runtime_error("no entry " + path);
}

std::vector<std::string> VpkProblems(const TempTree& tree, const std::string& name) {
    const Bytes file = ReadAll(tree, name);
    const VpkDirectory directory = Parsed(file);
    std::vector<std::string> problems;
    for (const VpkEntry& entry : directory.entries) {
        if (Crc(BytesOfEntry(tree, name, file, directory, entry)) != entry.crc) {
            problems.push_back("CRC of " + entry.path);
        }
    }
    if (directory.version != 2) {
        return problems;
    }
    for (const VpkChunkHash& chunk : directory.chunkHashes) {
        const Bytes archive = ReadAll(tree, ArchiveName(name, chunk.archiveIndex));
        if (Md5Of(std::span(archive).subspan(chunk.offset, chunk.count)) != chunk.md5) {
            problems.push_back("MD5 of archive " + std::to_string(chunk.archiveIndex) + " at " +
                               std::to_string(chunk.offset));
        }
    }
    const auto at = [&](std::uint64_t offset, std::uint64_t size) {
        return std::span(file).subspan(static_cast<std::size_t>(offset),
                                       static_cast<std::size_t>(size));
    };
    const auto stored = [&](std::uint64_t offset) {
        Md5Digest digest{};
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), 16, digest.begin());
        return digest;
    };
    const std::uint64_t other = directory.OtherHashesOffset();
    if (Md5Of(at(directory.headerSize, directory.treeSize)) != stored(other)) {
        problems.push_back("MD5 of the tree");
    }
    if (Md5Of(at(directory.ChunkHashesOffset(), directory.chunkHashesSize)) != stored(other + 16)) {
        problems.push_back("MD5 of the archive checksums");
    }
    if (Md5Of(at(0, directory.WholeFileHashedSize())) != stored(other + 32)) {
        problems.push_back("MD5 of the whole file");
    }
    return problems;
}

}  // namespace ostrevel::test
