#include "vpk_test_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "patcher/vpk/md5.h"
#include "patcher/vpk/vpk_directory.h"
#include "support/vpk_set_reader.h"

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

Bytes VpkEntryBytes(const TempTree& tree, const std::string& name, const std::string& path) {
    const VpkSet set = ReadVpkSet(tree.At(name));
    const VpkSetEntry* entry = set.Find(path);
    if (entry == nullptr) {
        throw std::runtime_error("no entry " + path + " in " + name);
    }
    return entry->data;
}

std::vector<std::string> VpkProblems(const TempTree& tree, const std::string& name) {
    return ReadVpkSet(tree.At(name)).problems;
}

}  // namespace ostrevel::test
