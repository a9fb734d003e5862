/*
 * Checks which files a folder search finds, in what order, and what it reports when a folder
 * cannot be read. The simpler tests collect paths through CollectSearch, often made relative to
 * the tree by SearchTree, and compare them as sets where the order among siblings is left open.
 * SearchWithin and the reopening test drive FolderSearch directly, calling Next until it returns
 * false, because they set the open-folder budget and look at unreadable items too. ReopenFault
 * sits between the search and the native file system to make a second opening of one folder go
 * wrong.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "support/file_holds.h"
#include "patcher/run/folder_search.h"
#include "patcher/run/vtf_name.h"
#include "support/collect_search.h"
#include "support/forwarding_file_system.h"
#include "support/temp_tree.h"

namespace ostrevel {
namespace {

using test::TempTree;

// Results relative to the tree, with '/' separators, for readable expectations.
std::vector<std::string> SearchTree(const TempTree& tree) {
    std::vector<std::string> relative;
    // The root with one separator after it, so that erasing this prefix leaves a path such as
    // "A/a1.vtf" with no leading slash.
    const std::string root = ToUtf8(tree.RootPath()) + ToUtf8(PathString(1, PreferredSeparator));
    for (const PathString& path : test::CollectSearch(tree.RootPath())) {
        std::string text = ToUtf8(path);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(text.rfind(root, 0), 0u) << text;
        text.erase(0, root.size());
        std::replace(text.begin(), text.end(), '\\', '/');
        relative.push_back(text);
    }
    return relative;
}

// Drops order and duplicates alike, so a test that must catch a file listed twice also checks the
// size of the vector.
std::set<std::string> AsSet(const std::vector<std::string>& paths) {
    return {paths.begin(), paths.end()};
}

// Works on folders too, giving the parent: "A/AA/aa1.vtf" gives "A/AA", then "A", then an empty
// string, which stands for the root.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The added slash keeps a folder from claiming a sibling whose name begins the same way:
// "AB/x.vtf" is not under "A". An empty folder is the root and holds every path.
bool IsUnder(const std::string& path, const std::string& folder) {
    return folder.empty() || path.rfind(folder + "/", 0) == 0;
}

// Depth first, pre-order: every folder's results are one contiguous run that
// starts with the folder's own files.
void ExpectPreOrder(const std::vector<std::string>& paths) {
    std::set<std::string> folders;
    for (const std::string& path : paths) {
        // Climbs through all ancestors, so a folder that holds only subfolders is checked as well.
        // The loop ends at the root's empty name, which is why the root is added separately below.
        for (std::string folder = FolderOf(path); !folder.empty(); folder = FolderOf(folder)) {
            folders.insert(folder);
        }
    }
    folders.insert("");
    for (const std::string& folder : folders) {
        std::vector<std::size_t> indexes;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (IsUnder(paths[i], folder)) {
                indexes.push_back(i);
            }
        }
        // Each named folder came from one of the paths, so this can fail only for the root, when
        // the search found nothing. It also guards front() and back() below.
        ASSERT_FALSE(indexes.empty());
        // The indexes rise, so they are contiguous exactly when their span equals their count: 2,
        // 3, 5 span 4 places but are 3.
        EXPECT_EQ(indexes.back() - indexes.front() + 1, indexes.size())
            << "subtree '" << folder << "' is not contiguous";
        // Turns true at the first file from a subfolder and stays so; a file of the folder itself
        // after that breaks the order.
        bool ownFilesOver = false;
        for (const std::size_t i : indexes) {
            const bool ownFile = FolderOf(paths[i]) == folder;
            EXPECT_FALSE(ownFile && ownFilesOver)
                << paths[i] << " comes after a subfolder's file of '" << folder << "'";
            ownFilesOver = ownFilesOver || !ownFile;
        }
    }
}

// ".vtf" matches with nothing before the extension, while "vtf" lacks the dot. The names that
// match differ in more than case, so they stay separate files on a file system that ignores case.
TEST(FolderSearch, MatchesTheWholeNameEndingInVtfInAnyCase) {
    TempTree tree;
    for (const char* name :
         {"a.vtf", "B.VTF", "c.Vtf", ".vtf", "d.vtf.bak", "e.vtfx", "f.vt", "vtf", "g.vmt"}) {
        tree.WriteFile(name, test::VtfFile(5));
    }
    EXPECT_EQ(AsSet(SearchTree(tree)), (std::set<std::string>{"a.vtf", "B.VTF", "c.Vtf", ".vtf"}));
}

TEST(FolderSearch, SkipsHiddenFoldersWithTheirSubtreesButFindsHiddenFiles) {
    TempTree tree;
    tree.WriteFile(".hidden/in.vtf", test::VtfFile(5));
    // The folder "deeper" is not marked hidden itself, so its absence shows that the whole subtree
    // is skipped.
    tree.WriteFile(".hidden/deeper/in.vtf", test::VtfFile(5));
    tree.WriteFile("shown/.dotfile.vtf", test::VtfFile(5));
    test::MarkHidden(tree.At(".hidden"));
#ifdef _WIN32
    tree.WriteFile("hiddenfile.vtf", test::VtfFile(5));
    test::MarkHidden(tree.At("hiddenfile.vtf"));
    EXPECT_EQ(AsSet(SearchTree(tree)),
              (std::set<std::string>{"shown/.dotfile.vtf", "hiddenfile.vtf"}));
#else
    EXPECT_EQ(SearchTree(tree), (std::vector<std::string>{"shown/.dotfile.vtf"}));
#endif
}

// Being hidden excludes folders met during the walk, not the one the search starts from.
TEST(FolderSearch, SearchesTheChosenFolderEvenWhenItIsHidden) {
    TempTree tree;
    tree.WriteFile(".chosen/a.vtf", test::VtfFile(5));
    test::MarkHidden(tree.At(".chosen"));
    EXPECT_EQ(test::CollectSearch(tree.PathOf(".chosen")).size(), 1u);
}

// The folder's name fits the mask, yet it is entered as a folder and only the file inside it is a
// result.
TEST(FolderSearch, SearchesAFolderNamedLikeAFileAndNeverListsIt) {
    TempTree tree;
    tree.WriteFile("x.vtf/inner.vtf", test::VtfFile(5));
    EXPECT_EQ(SearchTree(tree), (std::vector<std::string>{"x.vtf/inner.vtf"}));
}

TEST(FolderSearch, ListsDepthFirstWithEachFoldersFilesBeforeItsSubfolders) {
    TempTree tree;
    // Subfolders are created before the files, so that a search that lists in
    // creation order would get the order wrong.
    for (const char* folder : {"A/AA/AAA", "A/AB", "B/BA", "C"}) {
        tree.MakeFolder(folder);
    }
    const std::vector<std::string> files = {
        "r1.vtf",       "r2.vtf",   "A/a1.vtf",     "A/a2.vtf", "A/AA/aa1.vtf", "A/AA/AAA/x.vtf",
        "A/AB/ab1.vtf", "B/b1.vtf", "B/BA/ba1.vtf", "C/c1.vtf", "C/c2.vtf"};
    for (const std::string& file : files) {
        tree.WriteFile(file, test::VtfFile(5));
    }
    const std::vector<std::string> found = SearchTree(tree);
    // Three checks together: the sets catch missing or extra files, the size catches duplicates,
    // and ExpectPreOrder catches a wrong order while leaving siblings free.
    EXPECT_EQ(AsSet(found), AsSet(files));
    EXPECT_EQ(found.size(), files.size());
    ExpectPreOrder(found);
}

TEST(FolderSearch, JoinsWithExactlyOneSeparatorAfterTrailingSeparators) {
    TempTree tree;
    tree.WriteFile("sub/a.vtf", test::VtfFile(5));
    const PathString separators(3, PreferredSeparator);
    const std::vector<PathString> found = test::CollectSearch(tree.RootPath() + separators);
    const PathString expected = tree.RootPath() + PreferredSeparator + OSTREVEL_PATH("sub") +
                                PreferredSeparator + OSTREVEL_PATH("a.vtf");
    EXPECT_EQ(found, std::vector<PathString>{expected});
}

TEST(FolderSearch, MissingFolderGivesNothing) {
    TempTree tree;
    EXPECT_TRUE(test::CollectSearch(tree.PathOf("no/such/folder")).empty());
    tree.WriteFile("plain.vtf", test::VtfFile(5));
    EXPECT_TRUE(test::CollectSearch(tree.PathOf("plain.vtf")).empty()) << "a file is not a folder";
}

// Uses the overload that reports through an error code instead of throwing, so that the caller can
// skip the test where links are not permitted.
bool TryFolderLink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code error;
    std::filesystem::create_directory_symlink(target, link, error);
    return !error;
}

TEST(FolderSearch, FollowsLinksAndSearchesEachFolderOnce) {
    TempTree tree;
    tree.WriteFile("A/a.vtf", test::VtfFile(5));
    tree.WriteFile("B/b.vtf", test::VtfFile(5));
    // Two cases in one tree: B/toA is a second name for A, and A/loop leads back to the root,
    // which would make a walk without a record of visited folders go round.
    if (!TryFolderLink(tree.At("A"), tree.At("B/toA")) ||
        !TryFolderLink(tree.Root(), tree.At("A/loop"))) {
        GTEST_SKIP() << "folder links cannot be made here";
    }
    const std::vector<std::string> found = SearchTree(tree);
    // A is searched under whichever of its two names the walk meets first;
    // the link back to the root is not entered.
    const std::set<std::string> viaA{"A/a.vtf", "B/b.vtf"};
    const std::set<std::string> viaLink{"B/b.vtf", "B/toA/a.vtf"};
    EXPECT_TRUE(AsSet(found) == viaA || AsSet(found) == viaLink) << ::testing::PrintToString(found);
    // The sets above would hide a file found twice under the same path.
    EXPECT_EQ(found.size(), 2u) << ::testing::PrintToString(found);
}

std::vector<PathString> SearchWithin(const TempTree& tree, std::size_t openFolderBudget) {
    SearchOptions options;
    options.matches = MatchesVtfMask;
    options.openFolderBudget = openFolderBudget;
    FolderSearch search(platform::NativeFileSystem(), tree.RootPath(), options);
    std::vector<PathString> found;
    for (SearchItem item; search.Next(item);) {
        // The prefix makes an unreadable folder part of the compared result, so a folder lost
        // under a small budget cannot pass unnoticed.
        found.push_back((item.kind == SearchItem::Kind::File ? OSTREVEL_PATH("file ")
                                                             : OSTREVEL_PATH("unreadable ")) +
                        item.file.path);
    }
    return found;
}

// Deeper than the folders it may keep open: those let go are opened again
// from an open ancestor, and the walk is the same as with no limit.
TEST(FolderSearch, WithFewFoldersOpenFindsTheSameInTheSameOrder) {
    TempTree tree;
    std::string folder;
    // Each level adds one file in "left" and one in "right" and goes on below "right", which gives
    // 2 * 12 = 24 files in 24 folders besides the root.
    for (int level = 0; level < 12; ++level) {
        tree.WriteFile(folder + "left/l.vtf", test::VtfFile(5));
        folder += "right/";
        tree.WriteFile(folder + "r.vtf", test::VtfFile(5));
    }
    // 1000 is far above the tree's 25 folders, so none has to be let go. This walk supplies the
    // expected order, since the order of siblings is not fixed by the test.
    const std::vector<PathString> unlimited = SearchWithin(tree, 1000);
    ASSERT_EQ(unlimited.size(), 24u);
    EXPECT_EQ(SearchWithin(tree, 1), unlimited);
    EXPECT_EQ(SearchWithin(tree, 3), unlimited);
}

// Deeper than the folders it may keep open, with a side folder at every level
// so that every level waits on the stack: the walk neither recurses nor needs
// a descriptor a level.
TEST(FolderSearch, WalksATreeFarDeeperThanItsOpenFolders) {
    TempTree tree;
#ifdef _WIN32
    constexpr int Depth = 60;  // Wine resolves every level again on each call: slow
#else
    constexpr int Depth = 400;
#endif
    std::string folder;
    std::vector<PathString> expected;
    for (int level = 0; level < Depth; ++level) {
        // One-letter names keep the path short: 400 levels add 800 characters. The side folders
        // are empty, so deep.vtf is the sole expected item and any unreadable folder would show as
        // an extra one.
        folder += "d/";
        tree.MakeFolder(folder + "side");
    }
    tree.WriteFile(folder + "deep.vtf", test::VtfFile(5));
    expected.push_back(OSTREVEL_PATH("file ") + tree.PathOf(folder + "deep.vtf"));
    EXPECT_EQ(SearchWithin(tree, 4), expected);
}

// A folder let go for want of descriptors and opened again: when the system
// refuses it, the folder is reported with the system's reason; only a name
// that now leads to another folder is "moved or replaced".
class ReopenFault final : public test::ForwardingFileSystem {
public:
    ReopenFault(PathString folder, std::error_code refusal, PathString elsewhere)
        : folder_(std::move(folder)), refusal_(refusal), elsewhere_(std::move(elsewhere)) {}

    platform::FolderOpening ListFolder(const PathString& path) override {
        // Both overrides share opens_, so a reopening counts whichever call makes it. The count
        // moves only when the path matches: the first opening passes through, and later ones get
        // the fault.
        return path == folder_ && opens_++ > 0 ? Fault() : native_.ListFolder(path);
    }
    platform::FolderOpening ListSubfolder(const platform::OpenFolder& parent, const PathChar* name,
                                          const PathString& path) override {
        return path == folder_ && opens_++ > 0 ? Fault()
                                               : native_.ListSubfolder(parent, name, path);
    }

private:
    platform::FolderOpening Fault() {
        // An empty error code means no refusal; the opening then succeeds but hands back the
        // folder at elsewhere_ under the old path.
        if (refusal_) {
            return {nullptr, refusal_};
        }
        return native_.ListFolder(elsewhere_);
    }

    PathString folder_;
    std::error_code refusal_;
    PathString elsewhere_;
    int opens_ = 0;
};

TEST(FolderSearch, AFolderThatCannotBeOpenedAgainIsReportedWithWhy) {
    TempTree tree;
    tree.WriteFile("a/x/x.vtf", test::VtfFile(5));
    tree.WriteFile("a/y/y.vtf", test::VtfFile(5));
    // Inside the searched tree as well, but empty, so it adds nothing to the results.
    tree.MakeFolder("other");
    const struct {
        const char* name;
        std::error_code refusal;
        std::error_code reported;
    } cases[] = {
        {"refused", std::make_error_code(std::errc::permission_denied),
         std::make_error_code(std::errc::permission_denied)},
        {"another folder", {}, platform::Reason::FolderMoved},
    };
    for (const auto& testCase : cases) {
        // Made anew for each case, because opens_ must start at 0 for the first opening of "a" to
        // succeed.
        ReopenFault fileSystem(tree.PathOf("a"), testCase.refusal, tree.PathOf("other"));
        SearchOptions options;
        options.matches = MatchesVtfMask;
        // With room for one open folder, going down into x makes the search let go of "a", which
        // it needs again to reach y.
        options.openFolderBudget = 1;
        FolderSearch search(fileSystem, tree.RootPath(), options);
        std::vector<PathString> files;
        std::vector<std::pair<PathString, std::error_code>> unreadable;
        for (SearchItem item; search.Next(item);) {
            if (item.kind == SearchItem::Kind::File) {
                files.push_back(item.file.path);
            } else {
                unreadable.emplace_back(item.file.path, item.error);
            }
        }
        // x is searched while a waits with y; a, let go, cannot be had again.
        EXPECT_EQ(files, std::vector<PathString>{tree.PathOf("a/x/x.vtf")}) << testCase.name;
        // Must end the test on failure, since the lines below read element 0.
        ASSERT_EQ(unreadable.size(), 1u) << testCase.name;
        EXPECT_EQ(unreadable[0].first, tree.PathOf("a")) << testCase.name;
        EXPECT_EQ(unreadable[0].second, testCase.reported) << testCase.name;
    }
}

}  // namespace
}  // namespace ostrevel
