/*
 * Puts a run's ending and counts into words. StatusText is the head from EndWords, a dash and the
 * phrases from CountPhrases; a caller that breaks lines itself can take the same two parts
 * separately. No function here keeps state, so the text depends on the arguments alone.
 */
#include "status_text.h"

namespace ostrevel {

std::string Counted(std::int64_t count, const char* one, const char* many) {
    // Only exactly 1 takes the singular, so zero reads "0 files".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

bool StatusCountsFailures(RunEnding ending) {
    return ending != RunEnding::StoppedByError;
}

std::string EndWords(RunEnding ending, StatusWording wording) {
    switch (ending) {
        case RunEnding::Finished:
            return "Finished";
        case RunEnding::Stopped:
            return "Stopped";
        case RunEnding::StoppedByError:
            // The one ending whose words depend on the wording asked for.
            return wording == StatusWording::Brief ? "Failed" : "Stopped by an error";
        case RunEnding::DryRun:
            return "Dry run";
    }
    return {};
}

// The hexed count is given even when it is zero; the others appear only above zero. Finished with
// 4 hexed and 2 skipped gives "4 files hexed," and "2 skipped".
std::vector<std::string> CountPhrases(RunEnding ending, const StatusCounts& counts,
                                      StatusWording wording) {
    const bool brief = wording == StatusWording::Brief;
    std::vector<std::string> phrases;
    // "N files hexed" is the wording users know from the start, whatever N.
    if (ending == RunEnding::DryRun) {
        phrases.push_back(brief ? std::to_string(counts.hexed) + " would be hexed"
                                : Counted(counts.hexed, "file", "files") + " would be hexed");
    } else {
        phrases.push_back(std::to_string(counts.hexed) + (brief ? " hexed" : " files hexed"));
    }
    if (counts.skipped > 0) {
        phrases.push_back(std::to_string(counts.skipped) + " skipped");
    }
    if (counts.failed > 0 && StatusCountsFailures(ending)) {
        phrases.push_back(std::to_string(counts.failed) + " failed");
    }
    if (counts.unreadableFolders > 0) {
        phrases.push_back(brief ? std::to_string(counts.unreadableFolders) + " unreadable"
                                : Counted(counts.unreadableFolders, "folder", "folders") +
                                      " unreadable");
    }
    if (counts.notFound > 0) {
        phrases.push_back(std::to_string(counts.notFound) + " not found");
    }
    // Commas go on last, since only now is it known which phrase ends the list. Writing i + 1 <
    // size() rather than i < size() - 1 keeps the unsigned arithmetic from wrapping.
    for (std::size_t i = 0; i + 1 < phrases.size(); ++i) {
        phrases[i] += ",";
    }
    return phrases;
}

std::string StatusText(RunEnding ending, const StatusCounts& counts) {
    std::string text = EndWords(ending, StatusWording::Full) + " -";
    // Each phrase brings its own comma, so a space is enough between them: "Finished - 4 files
    // hexed, 2 skipped".
    for (const std::string& phrase : CountPhrases(ending, counts, StatusWording::Full)) {
        text += " " + phrase;
    }
    return text;
}

std::string FilesChecked(std::int64_t checked) {
    return Counted(checked, "file", "files") + " checked";
}

std::string ArchivesNotSearched(std::int64_t archives) {
    return Counted(archives, "archive", "archives") + " not searched";
}

std::string HiddenFoldersSkipped(std::int64_t folders) {
    return Counted(folders, "hidden folder", "hidden folders") + " skipped";
}

// `holds` lands in the middle of the sentence, so it must be a noun phrase without closing
// punctuation.
std::string LeftoverNote(const std::string& holds) {
    return "left by a run of Ostrevel that was stopped as it swapped a file in: it holds " + holds +
           ", the file beside it as it was or as it was made; it may be deleted";
}

}  // namespace ostrevel
