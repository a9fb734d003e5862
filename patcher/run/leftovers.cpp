/*
 * Recognizes files with temporary names and tells the observer of each, with a guess at its
 * content from its first 12 bytes. ReportLeftoversBeside lists a folder and hands each match to
 * ReportLeftover, which opens the file, reads it and reports it. Nothing is written or deleted.
 */
#include "leftovers.h"

#include <array>
#include <cstring>

#include "patcher/bytes/little_endian.h"
#include "patcher/vtf/byte_copier.h"
#include "path_join.h"
#include "platform/temporary_name.h"

namespace ostrevel {
namespace {

// What a leftover's first bytes say it holds.
std::string WhatItHolds(std::span<const std::byte> start) {
    // Four bytes are compared, so for "VTF" the string's closing zero byte has to match too.
    const auto begins = [&](const char* magic) {
        return start.size() >= 4 && std::memcmp(start.data(), magic, 4) == 0;
    };
    // The version is two 32-bit numbers at 4 and 8, hence the 12 bytes: 7 and 4 give "a VTF 7.4
    // texture".
    if (begins("VTF") && start.size() >= 12) {
        return "a VTF " + std::to_string(LoadLe32(start, 4)) + "." +
               std::to_string(LoadLe32(start, 8)) + " texture";
    }
    if (start.size() >= 4 && LoadLe32(start, 0) == 0x55AA1234) {
        return "a VPK directory";
    }
    if (begins("VBSP")) {
        return "a map";
    }
    return "a file";
}

PathView NameOf(PathView path) {
    const std::size_t slash = path.find_last_of(OSTREVEL_PATH("\\/"));
    return slash == PathView::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool IsLeftover(const platform::FileRef& file) {
    return platform::IsTemporaryName(NameOf(file.path));
}

void ReportLeftover(platform::FileSystem& fileSystem, const platform::FileRef& file,
                    RunObserver& observer) {
    // Stays the answer when the file cannot be opened or read; the leftover is reported all the
    // same.
    std::string holds = "a file";
    platform::OpenResult opened = fileSystem.OpenExclusive(file);
    if (opened.file) {
        std::array<std::byte, 12> start{};
        const platform::IoResult read = opened.file->ReadAt(0, start);
        if (!read.error) {
            holds = WhatItHolds(std::span(start).first(read.bytes));
        }
    }
    observer.OnLeftover(file.path, holds);
}

void ReportLeftoversBeside(platform::FileSystem& fileSystem, const PathString& file,
                           RunObserver& observer) {
    const std::size_t slash = file.find_last_of(OSTREVEL_PATH("\\/"));
    // "a.bsp" gives ".", "/a.bsp" gives "/" and "maps/a.bsp" gives "maps". Without the middle case
    // a file in the root would give an empty folder.
    const PathString folder = slash == PathString::npos ? PathString(OSTREVEL_PATH("."))
                              : slash == 0              ? file.substr(0, 1)
                                                        : file.substr(0, slash);
    platform::FolderOpening listing = fileSystem.ListFolder(folder);
    if (!listing.reader) {
        return;  // the file's own run has told what it met there
    }
    platform::FolderEntry entry;
    while (listing.reader->Next(entry)) {
        if (entry.kind == platform::EntryKind::File && platform::IsTemporaryName(entry.name)) {
            // A file named without a folder has its leftovers named without one too, not with "./"
            // in front.
            ReportLeftover(
                fileSystem,
                platform::FileRef::AtPath(slash == PathString::npos ? entry.name
                                                                    : JoinPath(folder, entry.name)),
                observer);
        }
    }
}

}  // namespace ostrevel
