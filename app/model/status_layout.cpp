#include "status_layout.h"

#include <algorithm>
#include <optional>

namespace ostrevel::app {
namespace {

// The phrases filled into lines no wider than `width`, as many a line as fit;
// none when a single phrase is wider.
std::optional<std::vector<PathString>> Wrap(const StatusPhrases& phrases, int width,
                                            const MeasureWidth& widthOf) {
    std::vector<PathString> lines;
    for (const PathString& phrase : phrases) {
        if (!lines.empty()) {
            const PathString longer = lines.back() + OSTREVEL_PATH(' ') + phrase;
            if (widthOf(longer) <= width) {
                lines.back() = longer;
                continue;
            }
        }
        if (widthOf(phrase) > width) {
            return std::nullopt;
        }
        lines.push_back(phrase);
    }
    return lines;
}

std::optional<StatusPlacement> Place(const StatusPhrases& form, const PathString& link,
                                     const StatusArea& area, const MeasureWidth& widthOf) {
    const int available = std::max(0, area.right - area.minLeft);
    const std::optional<std::vector<PathString>> wrapped = Wrap(form, available, widthOf);
    if (!wrapped) {
        return std::nullopt;
    }
    StatusPlacement placed;
    placed.lines = *wrapped;
    for (const PathString& line : placed.lines) {
        placed.width = std::max(placed.width, widthOf(line));
    }
    const int lastWidth = placed.lines.empty() ? 0 : widthOf(placed.lines.back());
    int lines = static_cast<int>(placed.lines.size());
    bool linkBeside = true;
    if (!link.empty()) {
        placed.link = link;
        placed.linkWidth = widthOf(link);
        if (placed.linkWidth > available) {
            return std::nullopt;
        }
        linkBeside = lastWidth + area.gap + placed.linkWidth <= available;
        if (!linkBeside) {
            ++lines;
        }
    }
    if (lines > MaxStatusLines) {
        return std::nullopt;
    }
    placed.top = std::min(area.designedTop, area.bottom - lines * area.lineHeight);
    if (placed.top < 0) {
        return std::nullopt;
    }
    // The space the link takes on the status's line.
    const int linkPart = !link.empty() && linkBeside ? area.gap + placed.linkWidth : 0;
    placed.left = area.minLeft;
    if (placed.lines.size() == 1) {
        const int room = area.right - linkPart;
        placed.left = area.designedLeft + placed.width <= room
                          ? area.designedLeft
                          : std::max(area.minLeft, room - placed.width);
    }
    placed.linkLeft = area.right - placed.linkWidth;
    placed.linkTop = placed.top + (lines - 1) * area.lineHeight;
    return placed;
}

}  // namespace

std::vector<StatusChoice> StatusChoices(const std::vector<StatusForm>& forms) {
    std::vector<StatusChoice> choices;
    const auto withEveryLink = [&](const StatusForm& form) {
        if (form.links.empty()) {
            choices.push_back({form.phrases, {}});
        }
        for (const PathString& link : form.links) {
            choices.push_back({form.phrases, link});
        }
    };
    if (forms.empty()) {
        return choices;
    }
    // The status as it is, with whichever text of the link fits beside it.
    withEveryLink(forms.front());
    // Then a link that names problems beside a shorter form that still says
    // how the run ended and what it counted; then everything.
    const std::size_t wholeForms = forms.size() > 2 ? forms.size() - 2 : 0;
    for (std::size_t form = 1; form < wholeForms; ++form) {
        const std::vector<PathString>& links = forms[form].links;
        for (std::size_t link = 0; link + 1 < links.size(); ++link) {
            choices.push_back({forms[form].phrases, links[link]});
        }
    }
    for (std::size_t form = 1; form < forms.size(); ++form) {
        withEveryLink(forms[form]);
    }
    return choices;
}

StatusPlacement PlaceStatus(const std::vector<StatusChoice>& choices, const StatusArea& area,
                            const MeasureWidth& widthOf) {
    for (const StatusChoice& choice : choices) {
        if (std::optional<StatusPlacement> placed =
                Place(choice.status, choice.link, area, widthOf)) {
            return *placed;
        }
    }
    StatusPlacement placed;
    if (!choices.empty()) {
        placed.lines = {JoinPhrases(choices.back().status)};
        placed.width = widthOf(placed.lines.front());
        placed.link = choices.back().link;
    }
    placed.left = area.minLeft;
    placed.top = area.designedTop;
    placed.linkWidth = placed.link.empty() ? 0 : widthOf(placed.link);
    placed.linkLeft = area.right - placed.linkWidth;
    placed.linkTop = placed.top;
    return placed;
}

PathString JoinLines(const std::vector<PathString>& lines) {
    PathString text;
    for (const PathString& line : lines) {
        if (!text.empty()) {
            text += OSTREVEL_PATH("\r\n");
        }
        text += line;
    }
    return text;
}

}  // namespace ostrevel::app
