#include "status_texts.h"

#include <string>

namespace ostrevel::app {
namespace {

std::string EndWord(RunEnd end) {
    switch (end) {
        case RunEnd::Finished:
            return "Finished";
        case RunEnd::Stopped:
            return "Stopped";
        case RunEnd::Failed:
            return "Stopped by an error";
    }
    return {};
}

std::string ShortEndWord(RunEnd end) {
    return end == RunEnd::Failed ? "Failed" : EndWord(end);
}

struct CountWords {
    RecordKind kind;
    const char* full;
    const char* brief;
};

// The counts after the files hexed, in the order the status names them.
constexpr CountWords Extras[] = {
    {RecordKind::Skipped, " skipped", " skipped"},
    {RecordKind::UnreadableFolder, " folders unreadable", " unreadable"},
    {RecordKind::NotFound, " not found", " not found"},
};

// "N files hexed," "M skipped" with a comma after every phrase but the last;
// a zero count other than the files hexed is left out.
StatusPhrases Counts(const RunRecord& record, bool full) {
    std::vector<std::string> counts{std::to_string(record.Count(RecordKind::Hexed)) +
                                    (full ? " files hexed" : " hexed")};
    for (const CountWords& words : Extras) {
        if (const std::int64_t count = record.Count(words.kind); count > 0) {
            counts.push_back(std::to_string(count) + (full ? words.full : words.brief));
        }
    }
    StatusPhrases phrases;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        phrases.push_back(FromUtf8(counts[i] + (i + 1 < counts.size() ? "," : "")));
    }
    return phrases;
}

StatusPhrases Headed(const std::string& head, StatusPhrases counts) {
    counts.insert(counts.begin(), FromUtf8(head + " -"));
    return counts;
}

void AddDistinct(std::vector<StatusPhrases>& forms, StatusPhrases form) {
    if (forms.empty() || JoinPhrases(forms.back()) != JoinPhrases(form)) {
        forms.push_back(std::move(form));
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

std::vector<StatusPhrases> StatusForms(const RunRecord& record) {
    std::vector<StatusPhrases> forms;
    AddDistinct(forms, Headed(EndWord(record.end), Counts(record, true)));
    AddDistinct(forms, Headed(EndWord(record.end), Counts(record, false)));
    AddDistinct(forms, Headed(ShortEndWord(record.end), Counts(record, false)));
    AddDistinct(forms, Counts(record, false));
    AddDistinct(forms, {FromUtf8(ShortEndWord(record.end))});
    return forms;
}

PathString FullStatusText(const RunRecord& record) {
    return JoinPhrases(StatusForms(record).front());
}

std::vector<PathString> StatusTexts(const RunRecord& record) {
    std::vector<PathString> texts;
    for (const StatusPhrases& form : StatusForms(record)) {
        texts.push_back(JoinPhrases(form));
    }
    return texts;
}

std::vector<StatusPhrases> WorkingForms(std::int64_t checked) {
    const PathString count = FromUtf8(std::to_string(checked));
    return {{OSTREVEL_PATH("Working -"), count + OSTREVEL_PATH(" files checked")},
            {OSTREVEL_PATH("Working -"), count},
            {OSTREVEL_PATH("Working")}};
}

std::vector<PathString> DetailsLinkTexts(const RunRecord& record) {
    const PathString details = OSTREVEL_PATH("Details");
    const std::int64_t problems = record.Problems();
    if (problems == 0) {
        return {details};
    }
    std::string words = " problems";
    for (const auto& [kind, word] : {std::pair{RecordKind::Failed, " failed"},
                                     std::pair{RecordKind::UnreadableFolder, " unreadable"},
                                     std::pair{RecordKind::NotFound, " not found"},
                                     std::pair{RecordKind::Skipped, " skipped"}}) {
        if (record.Count(kind) == problems) {
            words = word;
        }
    }
    const PathString count = FromUtf8(std::to_string(problems) + words);
    return {count + OSTREVEL_PATH(" - ") + details, count, details};
}

}  // namespace ostrevel::app
