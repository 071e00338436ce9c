#!/usr/bin/python3
"""Compares the pages of two conversions of one tree: the program's and the office's own.

Called by bench/fidelity.sh once both sides have converted; run by hand it compares any two
page trees made from one source tree:

    /usr/bin/python3 bench/fidelity.py SOURCES QUILLMARK_PAGES OFFICE_PAGES [--show N]
        [--program-log FILE] [--program-status N] [--office-calls FILE] [--folder NAME]
        [--times SECONDS SECONDS]

SOURCES holds every source as a copy named after it with its extension once more
("sub/report.docx" as "sub/report.docx.docx"), so that report.doc and report.docx of one folder
make two pages: the program writes QUILLMARK_PAGES/sub/report.docx.htm (pictures in
report.docx_files/), the office OFFICE_PAGES/sub/report.docx.html (pictures beside it). A page
counts when its file is not empty. For the pages both sides made, five measures:

- text: the visible text of the body (no head, title, script or style), character references
  decoded, runs of blanks folded into one, the numbers of page fields left out;
- page fields: the numbers that page-number and page-count fields print. The office's batch
  stores a document before its layout is finished, so its numbers can be those of a layout
  pass (a 46-page document's footer saying "Page 22 of 22") where the program prints the
  finished layout's; a page whose fields print a layout's numbers on both sides (1 or more)
  is listed apart and not counted as differing. A 0 or a missing number is a difference;
- tables: per table, nested ones included, in the order they open, its rows and the cells of
  each row;
- pictures: the number of <img> and of links to the page's own pictures, and every such
  picture given by a relative address exists on disk;
- links: the list of a href addresses, in-page anchors included as they are written.

Prints the summary and the first differing pages. Exit status 0 when every compared page is
equal on every measure and the program converted every file the office converted; 1
otherwise; 2 on a usage error.
"""

import argparse
import difflib
import html.parser
import os
import re
import sys
import urllib.parse

EXTENSIONS = (".doc", ".docx", ".rtf", ".txt")
MEASURES = ("text", "page fields", "tables", "pictures", "links")
# Blanks as a browser folds them; a no-break space is text and stays.
BLANKS = re.compile(r"[ \t\n\r\f]+")
# Elements whose start and end part words even with no blank written between them.
BREAKS = frozenset(
    "address article aside blockquote br caption dd div dl dt figcaption figure footer form "
    "h1 h2 h3 h4 h5 h6 header hr li main nav ol p pre section table tbody td tfoot th thead "
    "tr ul".split())
HIDDEN = frozenset(("script", "style", "title"))
# Addresses the program takes out of its pages by design (their <a> and text stay); the
# office's batch keeps them.
SCRIPT_SCHEMES = ("javascript:", "vbscript:", "data:")


class Page(html.parser.HTMLParser):
    """One page read once for all four measures."""

    def __init__(self, path, pictures_prefix):
        super().__init__(convert_charrefs=True)
        self.directory = os.path.dirname(path)
        self.pictures_prefix = pictures_prefix
        self.parts = []
        self.hidden = 0
        self.in_head = False
        self.tables = []  # [parent table index or -1, [cells per row]]
        self.open_tables = []
        self.images = []
        self.picture_links = []
        self.links = []
        self.page_fields = []  # the numbers page-number and page-count fields print
        self.in_page_field = False
        # The office writes UTF-8 unless its profile says otherwise, and both sides convert
        # with a fresh profile.
        with open(path, "rb") as f:
            self.feed(f.read().decode("utf-8", "replace"))
        self.close()
        self.text = BLANKS.sub(" ", "".join(self.parts)).strip()

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag == "head":
            self.in_head = True
        elif tag == "body":
            self.in_head = False
        elif tag in HIDDEN:
            self.hidden += 1
        if tag in BREAKS:
            self.parts.append(" ")
        if tag == "sdfield" and is_page_field(attributes):
            self.in_page_field = True
            self.page_fields.append("")
            self.parts.append("#")
        if tag == "table":
            parent = self.open_tables[-1] if self.open_tables else -1
            self.open_tables.append(len(self.tables))
            self.tables.append([parent, []])
        elif tag == "tr" and self.open_tables:
            self.tables[self.open_tables[-1]][1].append(0)
        elif tag in ("td", "th") and self.open_tables:
            rows = self.tables[self.open_tables[-1]][1]
            if not rows:  # a cell outside any row starts one, as a browser reads it
                rows.append(0)
            rows[-1] += 1
        elif tag == "img":
            self.images.append(attributes.get("src") or "")
        elif tag == "a" and attributes.get("href") is not None:
            href = attributes["href"]
            if self.own_picture(href):
                self.picture_links.append(href)
            else:
                self.links.append(href)

    def handle_endtag(self, tag):
        if tag == "head":
            self.in_head = False
        elif tag in HIDDEN:
            self.hidden = max(0, self.hidden - 1)
        elif tag == "table" and self.open_tables:
            self.open_tables.pop()
        elif tag == "sdfield":
            self.in_page_field = False
        if tag in BREAKS:
            self.parts.append(" ")

    def handle_data(self, data):
        if self.in_page_field:
            self.page_fields[-1] += data.strip()
        elif not self.in_head and not self.hidden:
            self.parts.append(data)

    def own_picture(self, href):
        """Whether a link goes to a picture this page's conversion wrote."""
        parts = urllib.parse.urlsplit(href)
        if parts.scheme or parts.netloc or not parts.path:
            return False
        return urllib.parse.unquote(parts.path).startswith(self.pictures_prefix)

    def local_file(self, address):
        """The file a relative address names, or None for an address elsewhere."""
        parts = urllib.parse.urlsplit(address)
        if parts.scheme or parts.netloc or not parts.path or parts.path.startswith("/"):
            return None
        return os.path.join(self.directory, urllib.parse.unquote(parts.path))

    def missing_pictures(self):
        return [address for address in self.images + self.picture_links
                if self.local_file(address) is not None
                and not os.path.isfile(self.local_file(address))]


def is_page_field(attributes):
    """A field whose number comes from the layout: the page number or the page count."""
    kind = (attributes.get("type") or "").upper()
    return kind == "PAGE" or (kind == "DOCSTAT" and (attributes.get("subtype") or "").upper()
                                                     == "PAGE")


def from_a_layout(numbers):
    """Whether page fields print what a layout gives: a page from 1 up, never 0."""
    return bool(numbers) and all(n.isdigit() and int(n) >= 1 for n in numbers)


def is_script_link(href):
    # Compared as the program's filter and a browser compare a scheme: case and ASCII blanks
    # and control characters ignored.
    squeezed = "".join(c for c in href if ord(c) > 32).lower()
    return squeezed.startswith(SCRIPT_SCHEMES)


def table_shapes(tables):
    """Each table as "T2 (in T1) 1×2+3×3": its runs of rows × cells per row."""
    shapes = []
    for number, (parent, rows) in enumerate(tables, 1):
        runs = []
        for cells in rows:
            if runs and runs[-1][1] == cells:
                runs[-1][0] += 1
            else:
                runs.append([1, cells])
        shape = "+".join("%d×%d" % (count, cells) for count, cells in runs) or "no rows"
        inside = " (in T%d)" % (parent + 1) if parent >= 0 else ""
        shapes.append("T%d%s %s" % (number, inside, shape))
    return shapes


def shorten(text, limit=160):
    return text if len(text) <= limit else text[:limit - 1] + "…"


def word_diff(ours, theirs, windows=3, context=5, longest=12, most=2000):
    """The first stretches where two texts differ, in wdiff notation with a few words around.
    Only the part between the common start and end is matched, and of it the first `most`
    words, so that two pages that differ throughout still take a moment, not minutes."""
    a, b = ours.split(" ") if ours else [], theirs.split(" ") if theirs else []
    same_start = 0
    while same_start < min(len(a), len(b)) and a[same_start] == b[same_start]:
        same_start += 1
    same_end = 0
    while (same_end < min(len(a), len(b)) - same_start
           and a[-1 - same_end] == b[-1 - same_end]):
        same_end += 1
    start = max(0, same_start - context)
    a_part = a[start:len(a) - max(0, same_end - context)]
    b_part = b[start:len(b) - max(0, same_end - context)]
    cut = len(a_part) > most or len(b_part) > most
    a_part, b_part = a_part[:most], b_part[:most]

    def run(words, mark_open, mark_close):
        if len(words) > longest:
            words = words[:longest] + ["…(%d more)" % (len(words) - longest)]
        return mark_open + " ".join(words) + mark_close if words else ""

    groups = list(difflib.SequenceMatcher(None, a_part, b_part, autojunk=False)
                  .get_grouped_opcodes(context))
    if cut and len(groups) > 1 and groups[-1][-1][0] != "equal":
        groups.pop()  # a difference made by the cut itself
    lines = []
    for group in groups[:windows]:
        parts = ["…" if start + group[0][1] > 0 else ""]
        for op, i1, i2, j1, j2 in group:
            if op == "equal":
                parts.append(" ".join(a_part[i1:i2]))
            else:
                parts += [run(a_part[i1:i2], "[-", "-]"), run(b_part[j1:j2], "{+", "+}")]
        parts.append("…" if start + group[-1][2] < len(a) else "")
        lines.append(" ".join(part for part in parts if part))
    if len(groups) > windows:
        lines.append("… and %d more differing stretch(es)%s" % (
            len(groups) - windows, " in the first %d words that differ" % most if cut else ""))
    elif cut:
        lines.append("… (only the first %d words that differ were matched)" % most)
    return lines


def first_difference(ours, theirs):
    for index, (x, y) in enumerate(zip(ours, theirs)):
        if x != y:
            return index
    return min(len(ours), len(theirs))


def item_at(values, index):
    return values[index] if index < len(values) else "(none)"


def describe_links(links):
    return "%d: %s" % (len(links), shorten(" ".join(links) or "-", 200))


def describe_pictures(page):
    text = "%d picture(s)" % len(page.images)
    if page.picture_links:
        text += ", %d link(s) to pictures" % len(page.picture_links)
    missing = page.missing_pictures()
    if missing:
        text += ", missing on disk: " + shorten(" ".join(missing), 200)
    return text


def compare(program_page, office_page):
    """The measures on which two pages differ, each with the lines to print."""
    differences = {}
    if program_page.text != office_page.text:
        differences["text"] = word_diff(program_page.text, office_page.text)
    # The office's HTML export prints a footer once, with the numbers its fields showed last.
    # Where the office's batch stores before its layout is finished, those numbers differ
    # from the finished layout's; the program's are those of a finished layout. Numbers
    # printed where there was no layout (0) or missing ones are a difference; a page whose
    # fields both sides fill from a layout is counted apart and printed.
    if program_page.page_fields != office_page.page_fields:
        lines = ["quillmark %s" % (" ".join(program_page.page_fields) or "none"),
                 "office    %s" % (" ".join(office_page.page_fields) or "none")]
        if (len(program_page.page_fields) == len(office_page.page_fields)
                and from_a_layout(program_page.page_fields)
                and from_a_layout(office_page.page_fields)):
            differences["layout pass"] = lines
        else:
            differences["page fields"] = lines
    if program_page.tables != office_page.tables:
        ours, theirs = table_shapes(program_page.tables), table_shapes(office_page.tables)
        index = first_difference(program_page.tables, office_page.tables)
        differences["tables"] = [
            "quillmark %d table(s): %s" % (len(ours), shorten(", ".join(ours), 200)),
            "office    %d table(s): %s" % (len(theirs), shorten(", ".join(theirs), 200)),
            "first difference: quillmark %s, office %s" % (item_at(ours, index),
                                                           item_at(theirs, index))]
    # The two sides name and place their pictures differently: counted and looked for, not
    # compared by name.
    if (len(program_page.images) != len(office_page.images)
            or len(program_page.picture_links) != len(office_page.picture_links)
            or program_page.missing_pictures() or office_page.missing_pictures()):
        differences["pictures"] = ["quillmark " + describe_pictures(program_page),
                                   "office    " + describe_pictures(office_page)]
    if program_page.links != office_page.links:
        index = first_difference(program_page.links, office_page.links)
        lines = ["quillmark " + describe_links(program_page.links),
                 "office    " + describe_links(office_page.links)]
        lines.append("first difference at link %d: quillmark %r, office %r" % (
            index + 1, item_at(program_page.links, index), item_at(office_page.links, index)))
        differences["links"] = lines
    return differences


def shown(name):
    """A name as printed: a line break or other control character escaped, so that a name
    stays on its line."""
    escapes = {"\n": "\\n", "\t": "\\t", "\r": "\\r"}
    return "".join(escapes.get(c) or ("\\x%02x" % ord(c) if ord(c) < 32 or ord(c) == 127
                                      else c) for c in name)


def page_file(path):
    return path if os.path.isfile(path) and os.path.getsize(path) > 0 else None


def program_says(log_lines, copy):
    """The program's last line on a file it did not convert, without time and path."""
    # The log shows a name's control characters escaped, as shown() does.
    names = {copy, shown(copy)}
    said = [line for line in log_lines
            if any(name in line for name in names) and "successfully convert" not in line]
    if not said:
        return ""
    said = re.sub(r"^[0-9:]+\s*", "", said[-1].strip())
    for name in names:
        said = said.replace(name, "<file>")
    return said


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("sources")
    parser.add_argument("program_pages")
    parser.add_argument("office_pages")
    parser.add_argument("--show", type=int, default=10, help="differing pages shown")
    parser.add_argument("--program-log")
    parser.add_argument("--program-status", type=int)
    parser.add_argument("--office-calls", help='"STATUS FILES FOLDER" and a NUL per office call')
    parser.add_argument("--folder", help="the folder named in the summary")
    parser.add_argument("--times", nargs=2, type=float, metavar="SECONDS")
    options = parser.parse_args()
    for folder in (options.sources, options.program_pages, options.office_pages):
        if not os.path.isdir(folder):
            parser.error("no folder %s" % folder)
    if options.show < 0:
        parser.error("--show needs a number of pages")

    # Each source as its path below the folder, from the copies' names.
    sources = []
    for directory, folders, files in os.walk(options.sources):
        folders.sort()
        for file in sorted(files):
            copy = os.path.abspath(os.path.join(directory, file))
            name, extension = os.path.splitext(os.path.relpath(copy, os.path.abspath(
                options.sources)))
            if name.lower().endswith(EXTENSIONS) and name.lower().endswith(extension.lower()):
                sources.append((name, copy))
    sources.sort()

    log_lines = []
    if options.program_log and os.path.exists(options.program_log):
        with open(options.program_log, encoding="utf-8", errors="replace") as f:
            log_lines = f.read().splitlines()

    program_made, office_made = {}, {}
    for name, _ in sources:
        program = page_file(os.path.join(options.program_pages, name + ".htm"))
        office = page_file(os.path.join(options.office_pages, name + ".html"))
        if program:
            program_made[name] = program
        if office:
            office_made[name] = office
    only_office = [(name, copy) for name, copy in sources
                   if name in office_made and name not in program_made]
    only_program = [name for name, _ in sources
                    if name in program_made and name not in office_made]
    neither = [(name, copy) for name, copy in sources
               if name not in office_made and name not in program_made]
    both = [name for name, _ in sources if name in program_made and name in office_made]

    equal = dict.fromkeys(MEASURES, 0)
    differing = []
    layout_passes = []
    script_links = 0
    for name in both:
        base = os.path.basename(name)
        # A page's own pictures: the program's in NAME_files/, the office's beside the page
        # as NAME_html_*; a link to one counts as a picture, not as a link.
        program_page = Page(program_made[name], base + "_files/")
        office_page = Page(office_made[name], base + "_html_")
        # The program takes script links out of its pages on purpose; the office's batch
        # leaves them in. Counted and printed, not compared.
        kept = [href for href in office_page.links if not is_script_link(href)]
        script_links += len(office_page.links) - len(kept)
        office_page.links = kept
        differences = compare(program_page, office_page)
        for measure in MEASURES:
            if measure not in differences and not (measure == "page fields"
                                                   and "layout pass" in differences):
                equal[measure] += 1
        if "layout pass" in differences:
            layout_passes.append((name, differences.pop("layout pass")))
        if differences:
            differing.append((name, differences))

    # The summary.
    counts = {}
    for name, _ in sources:
        extension = os.path.splitext(name)[1].lower()
        counts[extension] = counts.get(extension, 0) + 1
    print("folder: %s" % shown(options.folder or options.sources))
    print("files: %d (%s; sub-folders included)" % (len(sources), ", ".join(
        "%d %s" % (counts[e], e) for e in EXTENSIONS if e in counts) or "none of .doc, .docx, "
        ".rtf, .txt"))
    program_note = []
    if options.times:
        program_note.append("%.1f s" % options.times[0])
    if options.program_status is not None:
        program_note.append("exit code %d" % options.program_status)
    print("pages made: quillmark %d%s" % (
        len(program_made), " (%s)" % ", ".join(program_note) if program_note else ""))
    calls = []
    if options.office_calls and os.path.exists(options.office_calls):
        with open(options.office_calls, encoding="utf-8", errors="replace") as f:
            calls = [record.split(" ", 2) for record in f.read().split("\0") if record]
    office_note = []
    if options.times:
        office_note.append("%.1f s" % options.times[1])
    if calls:
        office_note.append("%d call(s), one per sub-folder and 200 files" % len(calls))
    print("            office    %d%s" % (
        len(office_made), " (%s)" % ", ".join(office_note) if office_note else ""))
    for status, files, folder in calls:
        if status != "0":
            print("  note: the office's call on %s file(s) of %s ended with status %s%s" % (
                files, shown(folder or "."), status,
                " (timed out or killed?)" if 124 <= int(status) <= 137 else ""))
    if options.program_status is not None and 124 <= options.program_status <= 137:
        print("  note: the program's run ended with status %d (timed out or killed?)"
              % options.program_status)

    print("converted by the office, not by quillmark (%d)%s" % (
        len(only_office), ":" if only_office else ""))
    for name, copy in only_office:
        said = program_says(log_lines, copy)
        print("  %s%s" % (shown(name), "   [%s]" % shown(said) if said else ""))
    print("converted by quillmark, not by the office (%d)%s" % (
        len(only_program), ":" if only_program else ""))
    for name in only_program:
        print("  " + shown(name))
    print("converted by neither (%d)%s" % (len(neither), ":" if neither else ""))
    for name, copy in neither:
        said = program_says(log_lines, copy)
        print("  %s%s" % (shown(name), "   [%s]" % shown(said) if said else ""))

    print("pages compared: %d" % len(both))
    for measure in MEASURES:
        print("  %-11s %d/%d equal" % (measure, equal[measure], len(both)))
    if layout_passes:
        print("  of the others, %d page(s) print page fields filled from a layout on both sides "
              "with other numbers (the office's batch stores before its layout is finished; "
              "not counted as a difference):" % len(layout_passes))
        for name, lines in layout_passes[:options.show]:
            print("    %s: %s" % (shown(name), "; ".join(lines)))
    print("normalised: pictures compared by count and presence, not by name (quillmark writes "
          "NAME_files/, the office NAME_html_* beside the page); links to them count as "
          "pictures; %d script link(s) (javascript:, vbscript:, data:) of the office's pages "
          "left out, as quillmark takes them out by design" % script_links)

    if differing and options.show:
        print()
        print("differing pages (%s of %d; text: [-quillmark's words-] {+the office's+}):" % (
            "first %d" % options.show if options.show < len(differing) else "all",
            len(differing)))
        for name, differences in differing[:options.show]:
            print("  %s: %s" % (shown(name), ", ".join(m for m in MEASURES if m in differences)))
            for measure in MEASURES:
                for index, line in enumerate(differences.get(measure, ())):
                    print("    %-11s %s" % (measure if index == 0 else "", line))
    elif differing:
        print("differing pages: %d (none shown)" % len(differing))

    reasons = []
    if differing:
        reasons.append("%d differing page(s)" % len(differing))
    if only_office:
        reasons.append("%d file(s) converted by the office only" % len(only_office))
    if sources and not office_made:
        reasons.append("the office converted none of the files, so nothing was compared")
    failed = bool(reasons)
    print("result: %s" % ("FAIL: " + "; ".join(reasons) if failed else "ok"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
