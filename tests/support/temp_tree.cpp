/*
 * Gives a test a scratch folder of its own and the bytes to put in it. A TempTree creates its
 * folder when constructed and removes it when destroyed; in between, its file methods resolve
 * their relative names against the root through At. A file that cannot be opened or written
 * throws, so a broken setup is not taken for a test result, while errors in the cleanup are
 * dropped. The free functions build file contents and list a folder in an order that can be
 * compared.
 */
#include "temp_tree.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>

namespace ostrevel::test {

TempTree::TempTree() {
    // The counter keeps apart trees made within one tick of the clock in this process, also from
    // several threads; the clock tells one run's names from another's.
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = std::filesystem::temp_directory_path() /
            ("ostrevel-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(root_);
}

TempTree::~TempTree() {
    // An exception leaving a destructor would end the test program, so the walk, the permission
    // changes and the removal report into a value that nobody reads.
    std::error_code ignored;
    // Read-only files would stop the removal on Windows.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // `nofollow` keeps the change off the target of a symbolic link, which may lie outside the
        // tree.
        std::filesystem::permissions(
            it->path(), std::filesystem::perms::owner_all,
            std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ignored);
    }
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path TempTree::At(const std::string& relative) const {
    std::filesystem::path path = root_;
    // Appending an empty path would add a trailing separator, so "" gives the root just as it is.
    if (!relative.empty()) {
        path /= std::filesystem::u8path(relative);
    }
    return path.make_preferred();
}

void TempTree::MakeFolder(const std::string& relative) const {
    std::filesystem::create_directories(At(relative));
}

void TempTree::WriteFile(const std::string& relative, const Bytes& content) const {
    const std::filesystem::path path = At(relative);
    // Creates the parent folders too: "a/b.vtf" needs no MakeFolder before it.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write test file " + relative);
    }
}

Bytes TempTree::ReadFile(const std::string& relative) const {
    std::ifstream in(At(relative), std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read test file " + relative);
    }
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    return BytesOf(content);
}

Bytes VtfFile(std::uint32_t minor, std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The filler runs from 0xA0 to 0xBF and starts again after 32 bytes: byte 33 is 0xA1.
        bytes[i] = static_cast<std::byte>(0xA0 + (i % 32));
    }
    const unsigned char header[12] = {'V',
                                      'T',
                                      'F',
                                      0,
                                      7,
                                      0,
                                      0,
                                      0,
                                      static_cast<unsigned char>(minor & 0xFF),
                                      static_cast<unsigned char>((minor >> 8) & 0xFF),
                                      static_cast<unsigned char>((minor >> 16) & 0xFF),
                                      static_cast<unsigned char>((minor >> 24) & 0xFF)};
    // A `size` below 12 cuts the header short: 6 gives 'V', 'T', 'F', 0, 7, 0.
    for (std::size_t i = 0; i < sizeof header && i < size; ++i) {
        bytes[i] = static_cast<std::byte>(header[i]);
    }
    // Image format RGBA8888 and no low-resolution image, where the file is
    // long enough to have them: formats that 7.4 defines.
    for (std::size_t i = 52; i < 61 && i < size; ++i) {
        bytes[i] = static_cast<std::byte>(i < 56 ? 0x00 : i == 56 ? 0x01 : 0xFF);
    }
    return bytes;
}

Bytes BytesOf(std::string_view text) {
    Bytes bytes(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[i] = static_cast<std::byte>(text[i]);
    }
    return bytes;
}

std::vector<PathString> NamesIn(const std::filesystem::path& folder) {
    std::vector<PathString> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().native());
    }
    // The order in which a directory is iterated is unspecified; sorting lets a test compare the
    // list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace ostrevel::test
