#!/usr/bin/env python3
"""Every link in the README and in docs/ leads somewhere: a relative link to a
file or folder of the repository that exists, an anchor (#name) to a heading
of the Markdown file it points into, named as GitHub names headings. Links to
other sites are not followed. Each broken link is named with its file and
line; the status is 1 when there is one.

Usage: scripts/check-links.py [FILE.md...]   (default: README.md docs/**/*.md)
"""
import re
import sys
import unicodedata
from pathlib import Path
from urllib.parse import unquote

ROOT = Path(__file__).resolve().parent.parent

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
CODE_SPAN = re.compile(r"(`+)(?!`)(.+?)(?<!`)\1(?!`)", re.S)
# [text](destination "title"): the text may hold one level of brackets, the
# destination balanced parentheses, and either may run over a line break.
INLINE_LINK = re.compile(
    r"\[(?:[^\[\]]|\[[^\[\]]*\])*\]"
    r"\(\s*(<[^<>\n]*>|(?:[^\s()]|\([^\s()]*\))*)"
    r"(?:\s+(?:\"[^\"]*\"|'[^']*'|\([^()]*\)))?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^<>\n]*>|\S+)", re.M)
HTML_LINK = re.compile(r"<(?:a|img)\b[^>]*?\b(?:href|src)=\"([^\"]*)\"", re.I)
HTML_ANCHOR = re.compile(r"<[a-z]+\b[^>]*?\b(?:id|name)=\"([^\"]*)\"", re.I)
ATX_HEADING = re.compile(r"^ {0,3}#{1,6}(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$")
SETEXT_UNDERLINE = re.compile(r"^ {0,3}(=+|-+)[ \t]*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
LINE_ANCHOR = re.compile(r"^L\d+(-L\d+)?$")


def without_code(text):
    """The text with fenced blocks and code spans blanked, line breaks kept, so
    that what they show is not taken for links and lines keep their numbers."""
    lines = text.split("\n")
    fence = None
    for index, line in enumerate(lines):
        match = FENCE.match(line)
        if fence is None and match:
            fence = match.group(1)
            lines[index] = ""
        elif fence is not None:
            if match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence) \
                    and not line[match.end():].strip():
                fence = None
            lines[index] = ""
    text = "\n".join(lines)
    return CODE_SPAN.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def plain_heading(text):
    """A heading's text as GitHub renders it: links give their text, code its
    content, emphasis markers and inline HTML nothing."""
    text = re.sub(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"<[^>]+>", "", text)
    text = text.replace("`", "").replace("*", "")
    return re.sub(r"(?<![^\W_])_+|_+(?![^\W_])", "", text)


def slug(heading):
    """GitHub's anchor for a heading: lower case, every character that is not
    a letter, mark, digit, underscore, space or hyphen dropped, each space a
    hyphen."""
    kept = "".join(c for c in plain_heading(heading).strip().lower()
                   if c in " -" or unicodedata.category(c)[0] in "LMN"
                   or unicodedata.category(c) == "Pc")
    return kept.replace(" ", "-")


def anchors(text):
    """Every anchor a Markdown text offers: its headings' (a repeated one gets
    -1, -2, ... as on GitHub) and the ids and names of its HTML elements."""
    names = set()
    seen = {}
    lines = without_code(text).split("\n")
    for index, line in enumerate(lines):
        heading = None
        match = ATX_HEADING.match(line)
        if match:
            heading = match.group(1) or ""
        elif index > 0 and lines[index - 1].strip() and "|" not in lines[index - 1] \
                and SETEXT_UNDERLINE.match(line) and not ATX_HEADING.match(lines[index - 1]):
            heading = lines[index - 1]
        if heading is None:
            continue
        base = slug(heading)
        count = seen.get(base, 0)
        seen[base] = count + 1
        names.add(base if count == 0 else f"{base}-{count}")
    names.update(HTML_ANCHOR.findall(text))
    return names


def destinations(text):
    """(line, destination) of every link, image and reference definition."""
    text = without_code(text)
    found = []
    for pattern in (INLINE_LINK, REFERENCE_DEFINITION, HTML_LINK):
        for match in pattern.finditer(text):
            destination = match.group(1).strip()
            if destination.startswith("<") and destination.endswith(">"):
                destination = destination[1:-1]
            found.append((text.count("\n", 0, match.start(1)) + 1, destination))
    return sorted(found)


def problem(source, destination, root, anchor_cache):
    """Why a link from `source` does not resolve, or None when it does."""
    if SCHEME.match(destination) or destination.startswith("//"):
        return None  # another site's
    path_part, _, anchor = destination.partition("#")
    path_part = unquote(path_part.split("?", 1)[0])
    if not path_part:
        target = source
    elif path_part.startswith("/"):
        target = root / path_part.lstrip("/")
    else:
        target = source.parent / path_part
    target = target.resolve()
    if target != root and root not in target.parents:
        return "leads outside the repository"
    if not target.exists():
        return f"no file {target.relative_to(root)}"
    if not anchor:
        return None
    if target.is_dir():
        return "an anchor into a folder"
    if target.suffix.lower() != ".md":
        return None if LINE_ANCHOR.match(anchor) else \
            f"an anchor into {target.relative_to(root)}, which has no headings"
    if target not in anchor_cache:
        anchor_cache[target] = anchors(target.read_text(encoding="utf-8"))
    if unquote(anchor) not in anchor_cache[target]:
        return f"no heading for #{anchor} in {target.relative_to(root)}"
    return None


def broken_links(files, root=ROOT):
    """(file, line, destination, reason) of every link that does not resolve."""
    anchor_cache = {}
    broken = []
    for file in files:
        source = Path(file).resolve()
        for line, destination in destinations(source.read_text(encoding="utf-8")):
            reason = problem(source, destination, root, anchor_cache)
            if reason:
                broken.append((source.relative_to(root), line, destination, reason))
    return broken


def main(arguments):
    files = [Path(a) for a in arguments] or \
        [ROOT / "README.md"] + sorted((ROOT / "docs").rglob("*.md"))
    broken = broken_links(files)
    for file, line, destination, reason in broken:
        print(f"{file}:{line}: broken link ({destination}): {reason}")
    if broken:
        print(f"{len(broken)} broken link(s)")
        return 1
    print(f"links: every link in {len(files)} files resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
