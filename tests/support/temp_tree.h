#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/path_string.h"
#include "support/bytes.h"

namespace ostrevel::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes. Relative paths use '/' and are UTF-8.
class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    // The root in the form the product takes paths.
    PathString RootPath() const { return root_.native(); }
    std::filesystem::path At(const std::string& relative) const;
    PathString PathOf(const std::string& relative) const { return At(relative).native(); }

    void MakeFolder(const std::string& relative) const;
    void WriteFile(const std::string& relative, const Bytes& content) const;
    Bytes ReadFile(const std::string& relative) const;

private:
    std::filesystem::path root_;
};

// A VTF file's first bytes: signature, major 7, the given minor version as a
// 32-bit little-endian value, then `size` bytes in all of a recognisable filler.
Bytes VtfFile(std::uint32_t minor, std::size_t size = 64);

Bytes BytesOf(std::string_view text);

// The names in a folder, sorted: what a run left there.
std::vector<PathString> NamesIn(const std::filesystem::path& folder);

}  // namespace ostrevel::test
