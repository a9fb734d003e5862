#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/file_ref.h"

namespace ostrevel {

// The identities of the last files found, enough to cover every file that may
// be in flight; a file whose identity is among them, or that has none, is
// deferred. Asked once for every file the search yields, so it allocates
// nothing after it is made: a ring of the identities in the order found and
// a table of how often each is in the ring (open addressing).
class RecentFiles {
public:
    // Remembers the last `capacity` files found, the one asked about last
    // among them.
    explicit RecentFiles(std::size_t capacity);

    // Remembers the file; true when it may still be in hand under another
    // name: its identity is among the last ones found, it has none, or its
    // name is a link.
    bool MayBeInFlight(const platform::FileRef& file);

private:
    struct Slot {
        platform::FileIdentity identity;
        std::size_t count = 0;  // 0: the slot is free
    };

    bool Remember(const std::optional<platform::FileIdentity>& identity);
    std::size_t Home(const platform::FileIdentity& identity) const;
    std::size_t Next(std::size_t slot) const { return (slot + 1) & (slots_.size() - 1); }
    // The slot of `identity`, or the free slot where it belongs.
    std::size_t Find(const platform::FileIdentity& identity) const;
    void Forget(const platform::FileIdentity& identity);

    std::vector<platform::FileIdentity> order_;  // a ring; next_ is the oldest once full
    std::size_t next_ = 0;
    std::size_t remembered_ = 0;
    std::vector<Slot> slots_;
};

}  // namespace ostrevel
