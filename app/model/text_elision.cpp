#include "text_elision.h"

#include <algorithm>

namespace ostrevel::app {
namespace {

// The largest n in [0, limit] for which fits(n) holds, given that it holds
// for every smaller n; -1 when it holds for none.
template <typename Fits>
int Largest(int limit, const Fits& fits) {
    int low = -1;
    int high = limit;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (fits(middle)) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

constexpr char32_t ZeroWidthJoiner = 0x200D;

// A code point that belongs to the character before it: combining marks of
// the common scripts, variation selectors, emoji modifiers and tags, the
// joiner, and the vowels and finals of Hangul syllables written in parts.
bool Extends(char32_t c) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range Ranges[] = {
        {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD}, {0x05BF, 0x05C7},
        {0x0610, 0x061A},   {0x064B, 0x065F},   {0x0670, 0x0670}, {0x06D6, 0x06ED},
        {0x0900, 0x0903},   {0x093A, 0x094F},   {0x0951, 0x0957}, {0x0962, 0x0963},
        {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E}, {0x1160, 0x11FF},
        {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},   {0x200C, 0x200D}, {0x20D0, 0x20FF},
        {0x3099, 0x309A},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F}, {0x1F3FB, 0x1F3FF},
        {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
    };
    return std::any_of(std::begin(Ranges), std::end(Ranges),
                       [c](const Range& range) { return c >= range.first && c <= range.last; });
}

// The code points of the text, each with where it starts.
struct CodePoint {
    std::size_t at;
    char32_t value;
};

std::vector<CodePoint> Decode(PathView text) {
    std::vector<CodePoint> points;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        char32_t value = 0;
        if constexpr (sizeof(PathChar) == 1) {
            const auto lead = static_cast<unsigned char>(text[i]);
            const int length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 1;
            value = static_cast<char32_t>(length == 1 ? lead : lead & (0x7Fu >> length));
            ++i;
            for (int k = 1; k < length && i < text.size() &&
                            (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
                 ++k, ++i) {
                value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
            }
            // A stray continuation byte belongs to the sequence before it.
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
                ++i;
            }
        } else {
            const auto unit = static_cast<char32_t>(text[i]);
            ++i;
            value = unit;
            if (unit >= 0xD800 && unit <= 0xDBFF && i < text.size() &&
                static_cast<char32_t>(text[i]) >= 0xDC00 &&
                static_cast<char32_t>(text[i]) <= 0xDFFF) {
                value =
                    0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(text[i]) - 0xDC00);
                ++i;
            }
        }
        points.push_back({at, value});
    }
    return points;
}

// The cut points that lie within [first, last] of the text.
std::vector<std::size_t> CutPointsWithin(const std::vector<std::size_t>& cuts, std::size_t first,
                                         std::size_t last) {
    std::vector<std::size_t> within;
    for (const std::size_t cut : cuts) {
        if (cut >= first && cut <= last) {
            within.push_back(cut);
        }
    }
    return within;
}

PathString Join(std::initializer_list<PathView> parts) {
    PathString text;
    for (const PathView part : parts) {
        text += part;
    }
    return text;
}

}  // namespace

std::vector<std::size_t> CutPoints(PathView text) {
    const std::vector<CodePoint> points = Decode(text);
    std::vector<std::size_t> cuts;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const bool afterJoiner = k > 0 && points[k - 1].value == ZeroWidthJoiner;
        if (k == 0 || (!Extends(points[k].value) && !afterJoiner)) {
            cuts.push_back(points[k].at);
        }
    }
    if (cuts.empty() || cuts.back() != text.size()) {
        cuts.push_back(text.size());
    }
    return cuts;
}

PathString ElideMiddle(PathView path, int maxWidth, const MeasureWidth& widthOf) {
    const PathString whole(path);
    if (widthOf(whole) <= maxWidth) {
        return whole;
    }
    const std::vector<std::size_t> cuts = CutPoints(path);
    const std::size_t slash = path.find_last_of(OSTREVEL_PATH("\\/"));
    const std::size_t tailStart = slash == PathView::npos ? 0 : slash;
    const PathView tail = path.substr(tailStart);
    // The head keeps its first characters, up to a cut point before the tail.
    const std::vector<std::size_t> headCuts = CutPointsWithin(cuts, 0, tailStart);
    const int headKept = Largest(static_cast<int>(headCuts.size()) - 1, [&](int n) {
        return widthOf(Join({path.substr(0, headCuts[static_cast<std::size_t>(n)]), Ellipsis,
                             tail})) <= maxWidth;
    });
    if (headKept >= 0) {
        return Join({path.substr(0, headCuts[static_cast<std::size_t>(headKept)]), Ellipsis, tail});
    }
    // The tail keeps its last characters, from a cut point within it; the
    // points are taken from the end, so that more is kept as n grows.
    std::vector<std::size_t> tailCuts = CutPointsWithin(cuts, tailStart, path.size());
    std::reverse(tailCuts.begin(), tailCuts.end());
    const int tailKept = Largest(static_cast<int>(tailCuts.size()) - 1, [&](int n) {
        return widthOf(Join({Ellipsis, path.substr(tailCuts[static_cast<std::size_t>(n)])})) <=
               maxWidth;
    });
    return Join({Ellipsis, path.substr(tailCuts[static_cast<std::size_t>(std::max(tailKept, 0))])});
}

PathString ElideArchiveEntry(PathView text, std::size_t archiveLength, int maxWidth,
                             const MeasureWidth& widthOf) {
    if (archiveLength == 0 || archiveLength >= text.size()) {
        return ElideMiddle(text, maxWidth, widthOf);
    }
    const PathString whole(text);
    if (widthOf(whole) <= maxWidth) {
        return whole;
    }
    const std::vector<std::size_t> cuts = CutPoints(text);
    const PathView archive = text.substr(0, archiveLength);
    const std::size_t slash = archive.find_last_of(OSTREVEL_PATH("\\/"));
    // From the separator before the archive's name (or its start) to the end.
    const std::size_t nameStart = slash == PathView::npos ? 0 : slash;
    const PathView fromName = text.substr(nameStart);

    // The archive's folder gives way, in its middle.
    const std::vector<std::size_t> folderCuts = CutPointsWithin(cuts, 0, nameStart);
    const int folderKept = Largest(static_cast<int>(folderCuts.size()) - 1, [&](int n) {
        return widthOf(Join({text.substr(0, folderCuts[static_cast<std::size_t>(n)]), Ellipsis,
                             fromName})) <= maxWidth;
    });
    if (nameStart > 0 && folderKept >= 0) {
        return Join(
            {text.substr(0, folderCuts[static_cast<std::size_t>(folderKept)]), Ellipsis, fromName});
    }

    // Then the entry's folders, keeping its start and the texture's name.
    const PathView before = nameStart > 0 ? PathView(Ellipsis) : PathView();
    const PathView named = text.substr(nameStart, archiveLength + 1 - nameStart);  // "\NAME:"
    const std::size_t entryStart = archiveLength + 1;
    const std::size_t entrySlash = text.find_last_of(OSTREVEL_PATH('/'));
    const std::size_t lastName =
        entrySlash == PathView::npos || entrySlash < entryStart ? entryStart : entrySlash;
    const PathView textureName = text.substr(lastName);
    if (lastName > entryStart) {
        const std::vector<std::size_t> entryCuts = CutPointsWithin(cuts, entryStart, lastName);
        const int entryKept = Largest(static_cast<int>(entryCuts.size()) - 1, [&](int n) {
            return widthOf(Join({before, named,
                                 text.substr(entryStart,
                                             entryCuts[static_cast<std::size_t>(n)] - entryStart),
                                 Ellipsis, textureName})) <= maxWidth;
        });
        if (entryKept >= 0) {
            return Join({before, named,
                         text.substr(entryStart,
                                     entryCuts[static_cast<std::size_t>(entryKept)] - entryStart),
                         Ellipsis, textureName});
        }
    }

    // Last, the texture's name from its front, the end kept.
    std::vector<std::size_t> nameCuts = CutPointsWithin(cuts, lastName, text.size());
    std::reverse(nameCuts.begin(), nameCuts.end());
    const int nameKept = Largest(static_cast<int>(nameCuts.size()) - 1, [&](int n) {
        return widthOf(Join({before, named, Ellipsis,
                             text.substr(nameCuts[static_cast<std::size_t>(n)])})) <= maxWidth;
    });
    return Join({before, named, Ellipsis,
                 text.substr(nameCuts[static_cast<std::size_t>(std::max(nameKept, 0))])});
}

}  // namespace ostrevel::app
