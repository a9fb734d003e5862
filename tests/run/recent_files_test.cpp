// The table of the files that may still be in hand: which identities it
// still knows, however many come and go, as a plain list would say.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

#include "patcher/run/recent_files.h"

namespace ostrevel {
namespace {

platform::FileRef WithIdentity(std::uint64_t device, std::uint64_t object) {
    platform::FileRef file;
    file.identity = platform::FileIdentity{device, object};
    return file;
}

// It remembers the last `capacity` files found, the one it is asked about
// among them.
TEST(RecentFiles, KnowsAnIdentityUntilCapacityFilesHaveBeenFoundSinceIt) {
    constexpr std::size_t Capacity = 4;
    RecentFiles recent(Capacity);
    EXPECT_FALSE(recent.MayBeInFlight(WithIdentity(1, 100)));
    for (std::uint64_t other = 1; other < Capacity - 1; ++other) {
        EXPECT_FALSE(recent.MayBeInFlight(WithIdentity(1, other)));
    }
    // Among the last four with itself: met again, it may be in hand.
    EXPECT_TRUE(recent.MayBeInFlight(WithIdentity(1, 100)));
    for (std::uint64_t other = 10; other < 10 + Capacity - 1; ++other) {
        EXPECT_FALSE(recent.MayBeInFlight(WithIdentity(1, other)));
    }
    // Four found since, itself the fourth: forgotten.
    EXPECT_FALSE(recent.MayBeInFlight(WithIdentity(1, 100)));
}

TEST(RecentFiles, TheSameObjectOnAnotherDeviceIsAnotherFile) {
    RecentFiles recent(8);
    EXPECT_FALSE(recent.MayBeInFlight(WithIdentity(1, 7)));
    EXPECT_FALSE(recent.MayBeInFlight(WithIdentity(2, 7)));
    EXPECT_TRUE(recent.MayBeInFlight(WithIdentity(2, 7)));
}

TEST(RecentFiles, AFileWithoutIdentityOrThroughALinkIsAlwaysHandledInItsTurn) {
    RecentFiles recent(8);
    EXPECT_TRUE(recent.MayBeInFlight(platform::FileRef{}));
    platform::FileRef link = WithIdentity(1, 5);
    link.viaLink = true;
    EXPECT_TRUE(recent.MayBeInFlight(link));
}

// An identity met twice within the window is remembered until its last
// meeting leaves the window; identities in runs (as inodes come) and at
// random, colliding in the table, against a plain list of the last ones
// (the one asked about makes the capacity full).
TEST(RecentFiles, AgreesWithAListOfTheLastIdentitiesThroughManyEvictions) {
    constexpr std::size_t Capacity = 37;
    for (const std::uint64_t spread : {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{500}}) {
        RecentFiles recent(Capacity);
        std::deque<platform::FileIdentity> window;
        std::mt19937_64 random(spread);
        for (int step = 0; step < 20000; ++step) {
            const platform::FileIdentity identity{
                random() % 2,
                spread == 1 ? static_cast<std::uint64_t>(step % 60) : random() % spread};
            const bool expected = std::find(window.begin(), window.end(), identity) != window.end();
            ASSERT_EQ(recent.MayBeInFlight(WithIdentity(identity.device, identity.object)),
                      expected)
                << "spread " << spread << ", step " << step;
            window.push_back(identity);
            if (window.size() > Capacity - 1) {
                window.pop_front();
            }
        }
    }
}

}  // namespace
}  // namespace ostrevel
