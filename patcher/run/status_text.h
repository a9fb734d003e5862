#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrevel {

// How a run ended, as its status says it.
enum class RunEnding {
    Finished,
    Stopped,         // asked to stop
    StoppedByError,  // a file that failed ended the run there
    DryRun,          // read everything, wrote nothing
};

// What a run's status counts.
struct StatusCounts {
    std::int64_t hexed = 0;
    std::int64_t skipped = 0;
    std::int64_t failed = 0;
    std::int64_t unreadableFolders = 0;
    std::int64_t notFound = 0;  // folders and files given that do not exist
};

// The full wording, or the brief one a narrow window takes ("Failed -",
// "4 hexed,", "1 unreadable").
enum class StatusWording { Full, Brief };

// The one builder of the status sentence, for the window and the command
// line: "Finished - N files hexed" (the wording stays the same for every
// count), then, where not zero, ", M skipped", ", F failed", ", K folders
// unreadable" and ", J not found", in English plurals. After a stop the head
// is "Stopped", after a failing file that ended the run "Stopped by an error"
// (which names that failure, so it is not counted again); a dry run says
// "Dry run - N files would be hexed".
//
// How the run ended, in a word or three: "Finished", "Stopped by an error".
// The sentence starts with it and a dash.
std::string EndWords(RunEnding ending, StatusWording wording);
// The counts as phrases that a line may break between, each but the last
// ending in its comma: "4 files hexed,", "2 skipped".
std::vector<std::string> CountPhrases(RunEnding ending, const StatusCounts& counts,
                                      StatusWording wording);
// The whole sentence in full.
std::string StatusText(RunEnding ending, const StatusCounts& counts);

// Whether the status in full names the failures among `counts`: not after a
// failure ended the run, where its head does.
bool StatusCountsFailures(RunEnding ending);

// "1 file checked", "2 files checked": while a run goes on.
std::string FilesChecked(std::int64_t checked);

// What a folder run passed over, as both front ends begin to say it before
// their own advice on it: "3 archives not searched", "1 hidden folder skipped".
std::string ArchivesNotSearched(std::int64_t archives);
std::string HiddenFoldersSkipped(std::int64_t folders);
// What is said of a file a killed run left under a temporary name, which
// holds `holds` ("a VTF 7.4 texture").
std::string LeftoverNote(const std::string& holds);

// `count` and the noun, singular for 1: "1 folder", "2 folders".
std::string Counted(std::int64_t count, const char* one, const char* many);

}  // namespace ostrevel
