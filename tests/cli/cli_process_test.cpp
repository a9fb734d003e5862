#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/json_lines.h"
#include "support/file_holds.h"
#include "support/temp_tree.h"

#ifndef OSTREVEL_CLI_PATH
#error "OSTREVEL_CLI_PATH must name the ostrevel-cli program under test"
#endif

namespace ostrevel {
namespace {

using test::TempTree;
using test::VtfFile;

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// Runs the real program as its own process, with standard output and error
// going to files, as in a script.
Result RunCli(const std::vector<PathString>& args) {
    TempTree outputs;
    PathString command = OSTREVEL_PATH("\"") + FromUtf8(OSTREVEL_CLI_PATH) + OSTREVEL_PATH("\"");
    for (const PathString& arg : args) {
        command += OSTREVEL_PATH(" \"") + arg + OSTREVEL_PATH("\"");
    }
    command += OSTREVEL_PATH(" >\"") + outputs.PathOf("out") + OSTREVEL_PATH("\" 2>\"") +
               outputs.PathOf("err") + OSTREVEL_PATH("\"");
    Result result;
#ifdef _WIN32
    // cmd.exe strips the outer quotes of the whole line. -1: the shell itself
    // could not be started (Wine under load, now and then), which says
    // nothing of the program; it is started again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        result.exitCode = ::_wsystem((L"\"" + command + L"\"").c_str());
        if (result.exitCode != -1) {
            break;
        }
    }
#else
    const int status = std::system(command.c_str());
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    result.out = Slurp(outputs.At("out"));
    result.err = Slurp(outputs.At("err"));
    return result;
}

// A small game-like tree: two textures to lower, one already at 7.4, a text
// file named like a texture and a texture in a hidden folder.
class CliTree : public ::testing::Test {
protected:
    void SetUp() override {
        tree.WriteFile("a.vtf", VtfFile(5));
        tree.WriteFile("sub/b.vtf", VtfFile(5));
        tree.WriteFile("sub/old.vtf", VtfFile(4));
        tree.WriteFile("sub/notes.vtf", test::BytesOf("plain text, not a texture"));
        tree.WriteFile(".hidden/c.vtf", VtfFile(5));
        test::MarkHidden(tree.At(".hidden"));
    }
    bool Lowered(const std::string& relative) const {
        return tree.ReadFile(relative)[8] == std::byte{4};
    }

    TempTree tree;
};

TEST_F(CliTree, LowersTheTexturesAndEndsWithTheStatusLine) {
    const Result result = RunCli({tree.RootPath()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Lines(result.out), std::vector<std::string>{"Finished - 2 files hexed"});
    // What the search did not enter is said, on standard error.
    EXPECT_EQ(Lines(result.err),
              std::vector<std::string>{"ostrevel-cli: note: 1 hidden folder skipped"});
    EXPECT_TRUE(Lowered("a.vtf"));
    EXPECT_TRUE(Lowered("sub/b.vtf"));
    EXPECT_EQ(tree.ReadFile(".hidden/c.vtf"), VtfFile(5));
    EXPECT_EQ(tree.ReadFile("sub/notes.vtf"), test::BytesOf("plain text, not a texture"));

    EXPECT_EQ(Lines(RunCli({tree.RootPath()}).out),
              std::vector<std::string>{"Finished - 0 files hexed"});
}

TEST_F(CliTree, VerboseListsEachChangedFileInSearchOrder) {
    const Result result = RunCli({OSTREVEL_PATH("--verbose"), tree.RootPath()});
    EXPECT_EQ(Lines(result.out), (std::vector<std::string>{ToUtf8(tree.PathOf("a.vtf")),
                                                           ToUtf8(tree.PathOf("sub/b.vtf")),
                                                           "Finished - 2 files hexed"}));
}

TEST_F(CliTree, DryRunReadsEverythingAndWritesNothing) {
    const Result result = RunCli({OSTREVEL_PATH("-nv"), tree.RootPath()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(Lines(result.out), (std::vector<std::string>{ToUtf8(tree.PathOf("a.vtf")),
                                                           ToUtf8(tree.PathOf("sub/b.vtf")),
                                                           "Dry run - 2 files would be hexed"}));
    EXPECT_EQ(tree.ReadFile("a.vtf"), VtfFile(5));
    EXPECT_EQ(tree.ReadFile("sub/b.vtf"), VtfFile(5));
}

TEST_F(CliTree, QuietPrintsNothingButStillWorks) {
    const Result result = RunCli({OSTREVEL_PATH("-q"), tree.RootPath()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(Lowered("a.vtf"));
}

TEST_F(CliTree, AFailingFileIsReportedAndTheRunGoesOn) {
    test::ExclusiveHold hold(tree.At("a.vtf"));
    const Result result = RunCli({tree.RootPath()});
    EXPECT_EQ(result.exitCode, 1);
    // What failed, then the reason, as coreutils and fd say it.
    EXPECT_EQ(Lines(result.err),
              (std::vector<std::string>{"ostrevel-cli: Unable to open file \"" +
                                            ToUtf8(tree.PathOf("a.vtf")) +
                                            "\": in use by another program",
                                        "ostrevel-cli: note: 1 hidden folder skipped"}));
    // The summary names the failure, as the window's status names problems.
    EXPECT_EQ(Lines(result.out), std::vector<std::string>{"Finished - 1 files hexed, 1 failed"});
    EXPECT_TRUE(Lowered("sub/b.vtf"));
}

// A script tells a held file by the same name on every system, and gets the
// number the system gave where it gave one.
TEST_F(CliTree, JsonNamesAHeldFileInUseWithTheSystemsNumber) {
    test::ExclusiveHold hold(tree.At("a.vtf"));
    const Result result = RunCli({OSTREVEL_PATH("--json"), tree.RootPath()});
    EXPECT_EQ(result.exitCode, 1);
    std::string failed;
    for (const std::string& line : Lines(result.out)) {
        if (line.starts_with("{\"event\":\"failed\"")) {
            failed = line;
        }
    }
    EXPECT_NE(failed.find("\"reason\":\"in use by another program\",\"code\":\"in_use\""),
              std::string::npos)
        << failed;
#ifdef _WIN32
    EXPECT_TRUE(failed.ends_with(",\"win32_error\":32}")) << failed;
#else
    EXPECT_EQ(failed.find("win32_error"), std::string::npos) << failed;
#endif
}

// Paths given with '/' are printed with the system's separator, as the paths
// found below them are.
TEST_F(CliTree, PrintsPathsWithTheSystemsSeparatorWhateverTheFolderWasGivenWith) {
    PathString root = tree.RootPath();
    std::replace(root.begin(), root.end(), PathChar('\\'), PathChar('/'));
    test::ExclusiveHold hold(tree.At("a.vtf"));
    const Result result = RunCli({OSTREVEL_PATH("-v"), root});
    EXPECT_EQ(Lines(result.out), (std::vector<std::string>{ToUtf8(tree.PathOf("sub/b.vtf")),
                                                           "Finished - 1 files hexed, 1 failed"}));
    EXPECT_EQ(Lines(result.err),
              (std::vector<std::string>{"ostrevel-cli: Unable to open file \"" +
                                            ToUtf8(tree.PathOf("a.vtf")) +
                                            "\": in use by another program",
                                        "ostrevel-cli: note: 1 hidden folder skipped"}));
}

TEST_F(CliTree, CountsOverAllFolders) {
    TempTree other;
    other.WriteFile("x.vtf", VtfFile(5));
    const Result result = RunCli({tree.PathOf("sub"), other.RootPath(), tree.RootPath()});
    EXPECT_EQ(result.exitCode, 0);
    // sub is run first and lowers b.vtf, so the whole tree later adds only a.vtf.
    EXPECT_EQ(Lines(result.out), std::vector<std::string>{"Finished - 3 files hexed"});
}

// A texture named on the command line is run on its own, as the window runs
// a dropped one; the folder given with it is searched as ever.
TEST_F(CliTree, LowersTexturesNamedOnTheCommandLineBesideFolders) {
    TempTree other;
    other.WriteFile("x.vtf", VtfFile(5));
    const Result result = RunCli({OSTREVEL_PATH("-v"), tree.PathOf("a.vtf"),
                                  tree.PathOf("sub/notes.vtf"), other.RootPath()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Lines(result.out),
              (std::vector<std::string>{ToUtf8(tree.PathOf("a.vtf")), ToUtf8(other.PathOf("x.vtf")),
                                        "Finished - 2 files hexed"}));
    EXPECT_EQ(tree.ReadFile("a.vtf"), VtfFile(4));
    EXPECT_EQ(tree.ReadFile("sub/b.vtf"), VtfFile(5)) << "only the file named is run";
    EXPECT_EQ(tree.ReadFile("sub/notes.vtf"), test::BytesOf("plain text, not a texture"));
}

// Every path given has its outcome said: a file named on its own that needed
// nothing gets a note with the reason, and the search's archives, left alone
// without --archives, and hidden folders are counted at the end.
TEST_F(CliTree, SaysWhyANamedFileWasLeftAsItWasAndWhatTheSearchPassedOver) {
    tree.WriteFile("pak01_dir.vpk", test::BytesOf("not opened: archives were not asked for"));
    tree.WriteFile("maps/a.bsp", test::BytesOf("not opened either"));
    tree.WriteFile("pak01_000.vpk", test::BytesOf("found through its directory file"));
    const std::vector<PathString> args{tree.PathOf("sub/old.vtf"), tree.PathOf("sub/notes.vtf"),
                                       tree.RootPath()};
    const Result result = RunCli(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Lines(result.out), std::vector<std::string>{"Finished - 2 files hexed"});
    EXPECT_EQ(Lines(result.err),
              (std::vector<std::string>{
                  "ostrevel-cli: note: unchanged \"" + ToUtf8(tree.PathOf("sub/old.vtf")) +
                      "\": already 7.4",
                  "ostrevel-cli: note: unchanged \"" + ToUtf8(tree.PathOf("sub/notes.vtf")) +
                      "\": not a VTF file",
                  "ostrevel-cli: note: 2 archives not searched (name them or add --archives to "
                  "lower the textures inside)",
                  "ostrevel-cli: note: 1 hidden folder skipped"}));

    std::vector<PathString> quiet{OSTREVEL_PATH("-q")};
    quiet.insert(quiet.end(), args.begin(), args.end());
    EXPECT_EQ(RunCli(quiet).err, "");
}

#ifdef _WIN32
// As the window reads its command line: "DIR\" is the folder DIR, and the
// argument after it is read on its own, not swallowed into the path.
TEST_F(CliTree, ReadsAQuotedFolderEndingInABackslashAsThatFolder) {
    const Result result = RunCli({tree.RootPath() + L"\\", OSTREVEL_PATH("-v")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 3u) << result.out;
    EXPECT_TRUE(lines[0].ends_with("\\a.vtf")) << lines[0];
    EXPECT_EQ(lines[2], "Finished - 2 files hexed");
    EXPECT_TRUE(Lowered("a.vtf"));
}
#endif

TEST_F(CliTree, ABadArgumentStopsEverythingBeforeTheSearch) {
    struct Case {
        PathString bad;
        std::string message;
    };
    tree.WriteFile("notes.txt", test::BytesOf("not a texture"));
    const std::vector<Case> cases = {
        {tree.PathOf("missing"), "\"" + ToUtf8(tree.PathOf("missing")) + "\" does not exist"},
        {tree.PathOf("notes.txt"), "\"" + ToUtf8(tree.PathOf("notes.txt")) +
                                       "\" is neither a folder nor a .vtf, .vpk or .bsp file"},
    };
    for (const Case& testCase : cases) {
        const Result result = RunCli({tree.RootPath(), testCase.bad});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(testCase.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(tree.ReadFile("a.vtf"), VtfFile(5)) << "the good folder was searched";
    }
}

TEST(Cli, UsageErrorsHelpAndVersion) {
    struct Case {
        std::vector<PathString> args;
        int exitCode;
        std::string outContains;
        std::string errContains;
    };
    const std::vector<Case> cases = {
        {{}, 2, "", "no FOLDER or FILE given"},
        {{OSTREVEL_PATH("--frobnicate"), OSTREVEL_PATH(".")},
         2,
         "",
         "unknown option '--frobnicate'"},
        {{OSTREVEL_PATH("-x"), OSTREVEL_PATH(".")}, 2, "", "unknown option '-x'"},
        {{OSTREVEL_PATH("-q"), OSTREVEL_PATH("-v"), OSTREVEL_PATH(".")},
         2,
         "",
         "cannot be used together"},
        {{OSTREVEL_PATH("--help")}, 0, "Usage: ostrevel-cli [options] FOLDER|FILE...", ""},
        {{OSTREVEL_PATH("-h")}, 0, "--dry-run", ""},
#ifdef _WIN32
        // What every Windows program answers.
        {{OSTREVEL_PATH("/?")}, 0, "-h, --help, /?  show this help and exit", ""},
        {{OSTREVEL_PATH("-?")}, 0, "-h, --help, /?  show this help and exit", ""},
        // A Windows option this program does not have is no path.
        {{OSTREVEL_PATH("/x"), OSTREVEL_PATH(".")}, 2, "", "unknown option '/x'"},
#endif
        {{OSTREVEL_PATH("--version")}, 0, "ostrevel-cli ", ""},
    };
    for (const Case& testCase : cases) {
        const Result result = RunCli(testCase.args);
        EXPECT_EQ(result.exitCode, testCase.exitCode)
            << testCase.errContains << testCase.outContains;
        EXPECT_NE(result.out.find(testCase.outContains), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(testCase.errContains), std::string::npos) << result.err;
        if (testCase.exitCode == 2) {
            EXPECT_NE(result.err.find("--help"), std::string::npos) << "no hint at --help";
        }
    }
}

TEST(Cli, PrintsNonAsciiPathsAsUtf8InAFile) {
    TempTree tree;
    const std::string name = "\xCE\xB1\xE6\x9D\x90.vtf";
    tree.WriteFile(name, VtfFile(5));
    const Result result = RunCli({OSTREVEL_PATH("-v"), tree.RootPath()});
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_FALSE(Lines(result.out).empty());
    EXPECT_EQ(Lines(result.out).front(),
              ToUtf8(tree.RootPath()) + ToUtf8(PathString(1, PreferredSeparator)) + name);
}

#ifdef _WIN32
// A Windows name need not be valid UTF-16: the text has U+FFFD where the
// unpaired surrogate is, and the bytes, WTF-8 in base64, have the surrogate.
TEST(Cli, JsonCarriesANameWithAnUnpairedSurrogateAsWtf8) {
    TempTree tree;
    const std::filesystem::path file =
        tree.Root() / std::wstring{L'a', 0xD800, L'.', L'v', L't', L'f'};
    {
        const test::Bytes content = VtfFile(5);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()),
                  static_cast<std::streamsize>(content.size()));
    }
    if (!std::filesystem::exists(file)) {
        GTEST_SKIP() << "this file system refuses such names (Wine does)";
    }
    const Result result = RunCli({OSTREVEL_PATH("--json"), tree.RootPath()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string root = ToUtf8(tree.RootPath());
    ASSERT_FALSE(Lines(result.out).empty());
    EXPECT_EQ(Lines(result.out).front(),
              "{\"event\":\"lowered\",\"path\":" + cli::JsonString(root + "\\a\xEF\xBF\xBD.vtf") +
                  ",\"path_bytes\":\"" + cli::Base64(root + "\\a\xED\xA0\x80.vtf") + "\"}");
}
#endif

}  // namespace
}  // namespace ostrevel
