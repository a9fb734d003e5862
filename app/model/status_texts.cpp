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

std::vector<StatusForm> WorkingForms(const RunRecord& record, std::int64_t checked) {
    const std::vector<PathString> links = LinkTexts(record, false);
    return {{{OSTREVEL_PATH("Working -"), FromUtf8(FilesChecked(checked))}, links},
            {{OSTREVEL_PATH("Working -"), FromUtf8(std::to_string(checked))}, links},
            {{OSTREVEL_PATH("Working")}, links}};
}

PathString WorkingText(std::int64_t checked) {
    return FromUtf8("Working - " + FilesChecked(checked));
}

}  // namespace ostrevel::app
