/*
 * Checks the MD5 of archive chunks and works out their new ones, several chunks at a time. The
 * threads draw indexes from one shared counter, and each writes only to the ChunkCheck it drew, so
 * the results need no lock. The vector must not change size during the call.
 */
#include "vpk_chunk_checks.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "patcher/vtf/byte_copier.h"

namespace ostrevel {
namespace {

void Check(ChunkCheck& check, std::vector<std::byte>& buffer) {
    const VpkChunkHash& record = *check.record;
    buffer.resize(record.count);
    if (const std::error_code error = ReadFully(*check.archive, record.offset, buffer)) {
        check.readError = error;
        return;
    }
    // Byte offsets count from the start of the archive: offset 1050 in a chunk that starts at 1000
    // is buffer[50].
    const auto put = [&](bool before) {
        for (const ChunkByte& byte : check.bytes) {
            buffer[static_cast<std::size_t>(byte.offset - record.offset)] =
                before ? byte.before : byte.after;
        }
    };
    // The old values are put in first, so a chunk that already holds some of its new bytes still
    // matches its record.
    put(true);
    if (Md5Of(buffer) != record.md5) {
        check.damaged = true;
        return;
    }
    put(false);
    check.after = Md5Of(buffer);
}

}  // namespace

void RunChunkChecks(std::vector<ChunkCheck>& checks, unsigned threads) {
    std::atomic<std::size_t> next{0};
    const auto work = [&checks, &next] {
        std::vector<std::byte> buffer;
        for (std::size_t i; (i = next.fetch_add(1)) < checks.size();) {
            try {
                Check(checks[i], buffer);
            } catch (const std::bad_alloc&) {
                // A thread's failure is that chunk's, told by the caller.
                checks[i].readError = std::make_error_code(std::errc::not_enough_memory);
            }
        }
    };
    std::vector<std::jthread> helpers;
    const auto wanted = static_cast<unsigned>(std::min<std::size_t>(threads, checks.size()));
    // Counts from 1 because the calling thread works too: 4 threads for 10 checks start 3 helpers.
    for (unsigned i = 1; i < wanted; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the rest is done on fewer
        }
    }
    // The helpers are joined as their vector is destroyed, which happens before `next` and `work`
    // go, so every check is finished on return.
    work();
}

}  // namespace ostrevel
