#include "status_texts.h"

#include <string>

#include "patcher/run/status_text.h"

namespace ostrevel::app {
namespace {

RunEnding EndingOf(RunEnd end) {
    switch (end) {
        case RunEnd::Finished:
            return RunEnding::Finished;
        case RunEnd::Stopped:
            return RunEnding::Stopped;
        case RunEnd::Failed:
            return RunEnding::StoppedByError;
    }
    return RunEnding::Finished;
}

StatusCounts CountsOf(const RunRecord& record) {
    StatusCounts counts;
    counts.hexed = record.Count(RecordKind::Hexed);
    counts.skipped = record.Count(RecordKind::Skipped);
    counts.failed = record.Count(RecordKind::Failed);
    counts.unreadableFolders = record.Count(RecordKind::UnreadableFolder);
    counts.notFound = record.Count(RecordKind::NotFound);
    return counts;
}

StatusPhrases Phrases(const std::vector<std::string>& phrases) {
    StatusPhrases converted;
    for (const std::string& phrase : phrases) {
        converted.push_back(FromUtf8(phrase));
    }
    return converted;
}

StatusPhrases Headed(const std::string& end, StatusPhrases counts) {
    counts.insert(counts.begin(), FromUtf8(end + " -"));
    return counts;
}

// The link's texts for a form that counts the problems it names in its
// phrases, or none of them: what it leaves out is named, in words that say
// what they count, never a bare number.
std::vector<PathString> LinkTexts(const RunRecord& record, bool countsShown) {
    const PathString details = OSTREVEL_PATH("Details");
    const bool failuresShown = countsShown && StatusCountsFailures(EndingOf(record.end));
    const std::int64_t failed = failuresShown ? 0 : record.Count(RecordKind::Failed);
    const std::int64_t others =
        countsShown ? 0 : record.Problems() - record.Count(RecordKind::Failed);
    const std::int64_t left = failed + others;
    if (left == 0) {
        return {details};
    }
    std::string words = Counted(left, "problem", "problems");
    if (left == failed) {
        words = std::to_string(failed) + " failed";
    } else if (left == record.Count(RecordKind::Skipped)) {
        words = std::to_string(left) + " skipped";
    } else if (left == record.Count(RecordKind::UnreadableFolder)) {
        words = Counted(left, "folder", "folders") + " unreadable";
    } else if (left == record.Count(RecordKind::NotFound)) {
        words = std::to_string(left) + " not found";
    }
    return {FromUtf8(words) + OSTREVEL_PATH(" - ") + details, details};
}

void AddDistinct(std::vector<StatusForm>& forms, StatusPhrases phrases,
                 std::vector<PathString> links) {
    if (forms.empty() || JoinPhrases(forms.back().phrases) != JoinPhrases(phrases)) {
        forms.push_back({std::move(phrases), std::move(links)});
    }
}

}  // namespace

PathString JoinPhrases(const StatusPhrases& phrases) {
    PathString text;
    for (const PathString& phrase : phrases) {
        if (!text.empty()) {
            text += OSTREVEL_PATH(' ');
        }
        text += phrase;
    }
    return text;
}

std::vector<StatusForm> StatusForms(const RunRecord& record) {
    const RunEnding ending = EndingOf(record.end);
    const StatusCounts counts = CountsOf(record);
    const StatusPhrases full = Phrases(CountPhrases(ending, counts, StatusWording::Full));
    const StatusPhrases brief = Phrases(CountPhrases(ending, counts, StatusWording::Brief));
    const std::string end = EndWords(ending, StatusWording::Full);
    const std::string shortEnd = EndWords(ending, StatusWording::Brief);
    const std::vector<PathString> counted = LinkTexts(record, true);
    std::vector<StatusForm> forms;
    AddDistinct(forms, Headed(end, full), counted);
    AddDistinct(forms, Headed(end, brief), counted);
    AddDistinct(forms, Headed(shortEnd, brief), counted);
    AddDistinct(forms, brief, counted);
    AddDistinct(forms, {FromUtf8(shortEnd)}, LinkTexts(record, false));
    return forms;
}

PathString FullStatusText(const RunRecord& record) {
    return FromUtf8(StatusText(EndingOf(record.end), CountsOf(record)));
}

std::vector<PathString> StatusTexts(const RunRecord& record) {
    std::vector<PathString> texts;
    for (const StatusForm& form : StatusForms(record)) {
        texts.push_back(JoinPhrases(form.phrases));
    }
    return texts;
}

std::vector<StatusForm> WorkingForms(const RunRecord& record, const RunProgress& progress) {
    const std::vector<PathString> links = LinkTexts(record, false);
    const std::string head = progress.stopping ? "Stopping" : "Working";
    const auto form = [&](std::vector<std::string> phrases) {
        for (std::size_t i = 0; i + 1 < phrases.size(); ++i) {
            if (phrases[i].back() != ':') {
                phrases[i] += ",";
            }
        }
        phrases.insert(phrases.begin(), head + " -");
        return Phrases(phrases);
    };
    const std::string checked = std::to_string(progress.checked);
    std::vector<StatusForm> forms;
    if (!progress.archive.empty()) {
        const PathView path = progress.archive;
        const std::size_t slash = path.find_last_of(OSTREVEL_PATH("\\/"));
        const std::string in =
            "in " + ToUtf8(slash == PathView::npos ? path : path.substr(slash + 1)) + ":";
        const std::int64_t total = progress.archiveTextures;
        const std::string done =
            std::to_string(progress.archiveChecked) + " of " + std::to_string(total);
        const std::string textures = done + (total == 1 ? " texture" : " textures");
        // Before the first archive's count, or beside it when other files
        // were checked before this archive.
        const bool overall = total == 0 || progress.checked > progress.archiveChecked;
        if (total == 0) {
            AddDistinct(forms, form({in, FilesChecked(progress.checked)}), links);
        } else {
            if (overall) {
                AddDistinct(forms, form({in, textures, FilesChecked(progress.checked)}), links);
            }
            AddDistinct(forms, form({in, textures}), links);
            AddDistinct(forms, form({textures}), links);
            AddDistinct(forms, form({done}), links);
        }
    } else if (progress.foldersSearched > 0) {
        const std::string folders = Counted(progress.foldersSearched, "folder", "folders");
        AddDistinct(forms, form({FilesChecked(progress.checked), folders + " searched"}), links);
        AddDistinct(forms, form({checked + " checked", folders}), links);
    } else {
        AddDistinct(forms, form({FilesChecked(progress.checked)}), links);
    }
    AddDistinct(forms, form({checked}), links);
    AddDistinct(forms, {FromUtf8(head)}, links);
    return forms;
}

PathString WorkingText(const RunProgress& progress) {
    return JoinPhrases(WorkingForms({}, progress).front().phrases);
}

}  // namespace ostrevel::app
