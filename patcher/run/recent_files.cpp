#include "recent_files.h"

#include <bit>

namespace ostrevel {

RecentFiles::RecentFiles(std::size_t capacity)
    : order_(capacity), slots_(std::bit_ceil(capacity * 2)) {}

bool RecentFiles::MayBeInFlight(const platform::FileRef& file) {
    // A name that is a link is handled in its turn: the file it leads to
    // may be converted under its own name meanwhile and change identity.
    return Remember(file.identity) || file.viaLink;
}

bool RecentFiles::Remember(const std::optional<platform::FileIdentity>& identity) {
    if (!identity) {
        return true;
    }
    if (remembered_ == order_.size()) {
        Forget(order_[next_]);
    } else {
        ++remembered_;
    }
    order_[next_] = *identity;
    next_ = (next_ + 1) % order_.size();
    Slot& slot = slots_[Find(*identity)];
    slot.identity = *identity;
    return slot.count++ > 0;
}

std::size_t RecentFiles::Home(const platform::FileIdentity& identity) const {
    // Inodes come in runs; the multiplication spreads them over the table.
    const std::uint64_t mixed =
        (identity.object ^ std::rotl(identity.device, 32)) * 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(mixed ^ (mixed >> 32)) & (slots_.size() - 1);
}

std::size_t RecentFiles::Find(const platform::FileIdentity& identity) const {
    std::size_t slot = Home(identity);
    while (slots_[slot].count != 0 && slots_[slot].identity != identity) {
        slot = Next(slot);
    }
    return slot;
}

void RecentFiles::Forget(const platform::FileIdentity& identity) {
    std::size_t hole = Find(identity);
    if (--slots_[hole].count != 0) {
        return;
    }
    // The entries after the freed slot that would no longer be found past
    // it move up into it, so that lookups need no markers of freed slots.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = Next(hole); slots_[slot].count != 0; slot = Next(slot)) {
        const std::size_t home = Home(slots_[slot].identity);
        if (((slot - home) & mask) >= ((slot - hole) & mask)) {
            slots_[hole] = slots_[slot];
            hole = slot;
        }
    }
    slots_[hole].count = 0;
}

}  // namespace ostrevel
