#!/usr/bin/python3
"""Makes the document set that the command-line benchmark converts.

Run with the system Python (it needs python3-uno):

    /usr/bin/python3 bench/make-bench-set.py FOLDER [--count N] [--force]

The script writes N documents (default 90, a multiple of three) into FOLDER, named
bench-001.docx, bench-002.doc, bench-003.rtf, bench-004.docx, ... : the formats take turns,
so a third of the set is Word 2007 XML, a third Word 97 and a third Rich Text Format, and any
first M documents of the set mix them too.

The content varies with the document's number, the same on every run: text of 1 to 8 pages
in sections with headings, bulleted and numbered lists, tables from 2 x 2 to 30 x 6 cells,
one or two embedded PNG pictures, footnotes, comments, and in every tenth document tracked
changes (an insertion and a deletion). Every document starts with the line
"Bench document NNN", NNN being its number, so that a page can be told apart from the others.

Some parts hold figures that only the office's layout knows, as the office computed them
when it wrote the document, and some sit beside the text rather than in it:

  every 2nd (2, 4, 6 ...)     a header reading "Bench document NNN" and a footer
                              "Page N of M" (page number and page count fields)
  every 5th (1, 6, 11 ...)    a table of contents of the headings down to level 2, with the
                              page numbers of a layout made before the document is written
  every 4th (3, 7, 11 ...)    "Section K begins on page X.", X a field showing the page of a
                              bookmark around a heading in the second half of the document
  every 5th (3, 8, 13 ...)    two text boxes: a text frame holding "Framed note of bench
                              document NNN" and a rectangle shape holding "Shape note of bench
                              document NNN", each anchored to a paragraph of its own
  every 7th (2, 9, 16 ...)    a horizontal rule drawn as a line shape
  every 7th (5, 12, 19 ...)   a horizontal rule as an empty paragraph in the style
                              "Horizontal Line"
  every 20th (11, 31, 51 ...) 31 to 38 pages of text (over 40 once laid out), with the
                              header and footer, the table of contents and the page reference

None of the steps is a multiple of three, so each format gets each part: a set of 90 holds
each in each format at least four times, and a long document once or twice (11, 31, 51, 71).

When FOLDER already holds the whole set (its .manifest names this script's layout and the
count, and every document is there), the script does nothing and starts no office: scripts
may call it on every run. Otherwise it starts a headless office of its own with a private
profile and temporary folder, writes every document (each to a temporary name first, so an
interrupted run leaves no half-written document under a set name), reopens each one to check
that the office reads back what it was made with (the parts above included: fields, the
table of contents with its page numbers, the bookmark, the boxes' texts, the rule, 30 pages
for a long document), writes .manifest last (one line per document: its name, pages and
parts) and ends the office again. --force remakes the set in any case.
"""

import argparse
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.connection import NoConnectException

OFFICE = "/usr/lib/libreoffice/program/soffice"
PARAGRAPH_BREAK = 0
ARABIC = 4  # com.sun.star.style.NumberingType
PAGE = 0  # com.sun.star.text.ReferenceFieldPart
BOOKMARK = 2  # com.sun.star.text.ReferenceFieldSource
# Bumped whenever the documents change, so that sets made before are made again.
LAYOUT = 2
MANIFEST = ".manifest"
FORMATS = [("docx", "MS Word 2007 XML"), ("doc", "MS Word 97"), ("rtf", "Rich Text Format")]
NAME = re.compile(r"^bench-(\d{3,})\.(docx|doc|rtf)$")

# About this many characters of body text fill a page of the office's default page style.
CHARS_PER_PAGE = 3000
TABLE_SIZES = [(2, 2), (4, 3), (6, 4), (10, 5), (16, 4), (30, 6)]
AUTHORS = ["Anna Berger", "Tom Jansen", "Léa Dubois", "Jörg Maier"]

WORDS = """
account action agreement amount analysis answer approach area argument article
balance basis board budget building business capacity case century chance change
chapter choice client committee community company condition contract control cost
council country court customer data decision delivery demand department design
detail development difference direction director discussion district document
economy effect effort energy environment evidence example experience factor figure
finance force form function future group growth health history impact increase
industry information interest issue journey knowledge language level library line
machine management market material measure meeting member method model month
movement network number office opinion order organisation page paper part payment
period place plan policy position power practice pressure price problem process
product programme project property proposal quality quarter question range rate
reason record region report request research resource response result review risk
road rule safety sale scale schedule school season section sector service share
site situation source space staff stage standard statement station step strategy
structure study subject summary supply support system table target team term test
theory time trade training transport trend unit university value version view
volume week work world year café naïve Straße Köln Ærø façade
""".split()
VERBS = """
shows needs covers follows reaches meets raises keeps opens leaves gives brings
names takes reads sets holds changes supports explains replaces limits
""".split()


def props(**values):
    result = []
    for name, value in values.items():
        prop = PropertyValue()
        prop.Name = name
        prop.Value = value
        result.append(prop)
    return tuple(result)


def png_bytes(width, height, tint):
    """An RGB picture: a colour gradient with a dark frame, tinted by TINT (0-255)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter type: none
        for x in range(width):
            edge = x in (0, width - 1) or y in (0, height - 1)
            rows += bytes((25, 25, 25)) if edge else bytes(
                ((255 * x // width + tint) % 256, (255 * y // height) % 256, (tint * 3) % 256))

    def chunk(kind, data):
        crc = zlib.crc32(kind + data) & 0xFFFFFFFF
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


# The pictures the documents take theirs from: (width, height, tint) in pixels.
PICTURES = [(64, 48, 0), (160, 100, 90), (240, 160, 170), (96, 96, 40)]


class Office:
    """A headless office with a private profile and temporary folder, ended on exit."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quillmark-bench-set-")
        self.tmp = os.path.join(self.root, "tmp")
        os.mkdir(self.tmp)
        self.process = None
        self.desktop = None

    def __enter__(self):
        pipe = "quillmark_bench_set_%d" % os.getpid()
        env = dict(os.environ, TMPDIR=self.tmp)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.process = subprocess.Popen(
            [OFFICE, "--headless", "--invisible", "--nologo", "--norestore", "--nodefault",
             "--nolockcheck",
             "-env:UserInstallation=" + uno.systemPathToFileUrl(self.root + "/profile"),
             "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe],
            env=env, start_new_session=True,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            local = uno.getComponentContext()
            resolver = local.ServiceManager.createInstanceWithContext(
                "com.sun.star.bridge.UnoUrlResolver", local)
            url = "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe
            deadline = time.time() + 90
            while True:
                try:
                    self.ctx = resolver.resolve(url)
                    break
                except NoConnectException:
                    if time.time() > deadline or self.process.poll() is not None:
                        raise RuntimeError("the office did not come up")
                    time.sleep(0.5)
            self.smgr = self.ctx.ServiceManager
            self.desktop = self.smgr.createInstanceWithContext("com.sun.star.frame.Desktop",
                                                               self.ctx)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.desktop is not None:
            try:
                self.desktop.terminate()
            except Exception:
                pass
        if self.process is not None:
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                pass
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def writer(self):
        return self.desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0,
                                                 props(Hidden=True))

    def load(self, path):
        return self.desktop.loadComponentFromURL(uno.systemPathToFileUrl(path), "_blank", 0,
                                                 props(Hidden=True, ReadOnly=True))


def yes(flag):
    return "yes" if flag else "no"


class Plan:
    """What document NUMBER holds; the same on every run."""

    def __init__(self, number):
        self.number = number
        self.title = "Bench document %03d" % number
        self.rng = random.Random(7919 * number + 17)
        rng = self.rng
        self.extension, self.filter = FORMATS[(number - 1) % len(FORMATS)]
        self.name = "bench-%03d.%s" % (number, self.extension)
        self.pages = rng.randint(1, 8)
        self.long = number % 20 == 11
        if self.long:
            self.pages += 30
        self.sections = max(2, self.pages * 2)
        self.tables = [rng.choice(TABLE_SIZES) for _ in range(rng.choice((0, 1, 1, 2, 3)))]
        self.pictures = [rng.randrange(len(PICTURES)) for _ in range(rng.choice((1, 1, 2)))]
        self.bullets = rng.choice((0, 1, 1, 2))
        self.numbered = rng.choice((0, 1, 1, 2))
        self.footnotes = rng.choice((1, 2, 4)) if number % 4 in (1, 2) else 0
        self.comments = rng.choice((1, 2, 3)) if number % 5 in (0, 3) else 0
        self.tracked = number % 10 == 7
        # Which section each part goes into.
        self.placed = {}
        for kind, count in (("table", len(self.tables)), ("picture", len(self.pictures)),
                            ("bullets", self.bullets), ("numbered", self.numbered),
                            ("footnote", self.footnotes), ("comment", self.comments),
                            ("tracked", 1 if self.tracked else 0)):
            for _ in range(count):
                self.placed.setdefault(rng.randrange(self.sections), []).append(kind)
        # The parts the layout computes or that sit beside the text. Their places come from a
        # generator of their own, so that the parts above keep theirs.
        self.page_fields = self.long or number % 2 == 0
        self.contents = self.long or number % 5 == 1
        self.page_reference = self.long or number % 4 == 3
        self.boxes = number % 5 == 3
        self.rule = {2: "line", 5: "style"}.get(number % 7, "")
        beside = random.Random(7919 * number + 29)
        for kind, wanted in (("boxes", self.boxes), ("rule", self.rule)):
            if wanted:
                self.placed.setdefault(beside.randrange(self.sections), []).append(kind)
        # The section whose heading the page reference points to.
        self.target = beside.randrange(self.sections // 2, self.sections)
        self.bookmark = "Section%d" % (self.target + 1) if self.page_reference else ""
        self.frame_text = "Framed note of %s" % self.title.lower()
        self.shape_text = "Shape note of %s" % self.title.lower()

    def summary(self):
        tables = ",".join("%dx%d" % size for size in self.tables) or "-"
        return ("%s text-pages=%d tables=%s pictures=%d bullet-lists=%d numbered-lists=%d "
                "footnotes=%d comments=%d tracked=%s page-fields=%s contents=%s "
                "page-reference=%s text-boxes=%s rule=%s" % (
                    self.name, self.pages, tables, len(self.pictures), self.bullets,
                    self.numbered, self.footnotes, self.comments, yes(self.tracked),
                    yes(self.page_fields), yes(self.contents),
                    self.bookmark or "no", yes(self.boxes), self.rule or "no"))

    def words(self, count):
        return " ".join(self.rng.choice(WORDS) for _ in range(count))

    def sentence(self):
        rng = self.rng
        words = [rng.choice(WORDS) for _ in range(rng.randint(3, 7))]
        words.insert(rng.randint(1, len(words) - 1), rng.choice(VERBS))
        if rng.random() < 0.2:
            words.append(str(rng.randint(2, 2024)))
        text = " ".join(words)
        return text[0].upper() + text[1:] + "."

    def paragraph(self, length):
        sentences = []
        while sum(len(s) + 1 for s in sentences) < length:
            sentences.append(self.sentence())
        return " ".join(sentences)


class Writer:
    """Appends parts to a new text document."""

    def __init__(self, office, pictures):
        self.office = office
        self.pictures = pictures
        self.doc = office.writer()
        self.text = self.doc.Text
        self.cursor = self.text.createTextCursor()

    def paragraph(self, content, style="Default Paragraph Style", numbering="", restart=False,
                  bookmark=""):
        self.cursor.ParaStyleName = style
        self.cursor.NumberingStyleName = numbering
        if numbering and restart:
            self.cursor.ParaIsNumberingRestart = True
        self.text.insertString(self.cursor, content, False)
        if bookmark:
            span = self.text.createTextCursorByRange(self.cursor)
            span.gotoStartOfParagraph(True)
            mark = self.doc.createInstance("com.sun.star.text.Bookmark")
            mark.Name = bookmark
            self.text.insertTextContent(span, mark, True)
        self.end_paragraph()

    def body_text(self, content):
        """Starts a paragraph of body text; end_paragraph() ends it."""
        self.cursor.ParaStyleName = "Default Paragraph Style"
        self.cursor.NumberingStyleName = ""
        self.text.insertString(self.cursor, content, False)

    def field(self, kind, **values):
        field = self.doc.createInstance("com.sun.star.text.textfield." + kind)
        for name, value in values.items():
            setattr(field, name, value)
        return field

    def page_fields(self, header):
        """A header reading HEADER and a footer "Page N of M" on every page."""
        style = self.doc.StyleFamilies.getByName("PageStyles").getByName("Standard")
        style.HeaderIsOn = True
        style.FooterIsOn = True
        style.HeaderText.setString(header)
        footer = style.FooterText
        cursor = footer.createTextCursor()
        footer.insertString(cursor, "Page ", False)
        footer.insertTextContent(cursor, self.field(
            "PageNumber", NumberingType=ARABIC,
            SubType=uno.Enum("com.sun.star.text.PageNumberType", "CURRENT")), False)
        footer.insertString(cursor, " of ", False)
        footer.insertTextContent(cursor, self.field("PageCount", NumberingType=ARABIC), False)

    def contents(self):
        """A table of contents of the headings down to level 2, filled in by finish()."""
        index = self.doc.createInstance("com.sun.star.text.ContentIndex")
        index.CreateFromOutline = True
        index.Level = 2
        self.text.insertTextContent(self.cursor, index, False)

    def page_reference(self, before, bookmark, after):
        """A paragraph of text with the page of BOOKMARK between BEFORE and AFTER."""
        self.body_text(before)
        self.text.insertTextContent(self.cursor, self.field(
            "GetReference", ReferenceFieldSource=BOOKMARK, ReferenceFieldPart=PAGE,
            SourceName=bookmark), False)
        self.text.insertString(self.cursor, after, False)
        self.end_paragraph()

    def anchored(self, kind, width, height):
        """Anchors a new KIND (a service name) to the current paragraph, with no text beside
        it, and returns it."""
        shape = self.doc.createInstance(kind)
        shape.AnchorType = uno.Enum("com.sun.star.text.TextContentAnchorType", "AT_PARAGRAPH")
        shape.TextWrap = uno.Enum("com.sun.star.text.WrapTextMode", "NONE")
        shape.Size = uno.createUnoStruct("com.sun.star.awt.Size", width, height)
        self.text.insertTextContent(self.cursor, shape, False)
        return shape

    def text_frame(self, content, inside):
        self.body_text(content)
        self.anchored("com.sun.star.text.TextFrame", 9000, 1500).Text.setString(inside)
        self.end_paragraph()

    def text_shape(self, content, inside):
        self.body_text(content)
        self.anchored("com.sun.star.drawing.RectangleShape", 9000, 1500).setString(inside)
        self.end_paragraph()

    def line(self, content):
        self.body_text(content)
        self.anchored("com.sun.star.drawing.LineShape", 16000, 0)
        self.end_paragraph()

    def finish(self):
        """Lays the document out and fills in what the layout decides: the tables of
        contents' page numbers and the fields (page references)."""
        indexes = self.doc.DocumentIndexes
        for i in range(indexes.Count):
            indexes.getByIndex(i).update()
        self.doc.TextFields.refresh()

    def end_paragraph(self):
        self.text.insertControlCharacter(self.cursor, PARAGRAPH_BREAK, False)
        self.cursor.ParaIsNumberingRestart = False

    def table(self, rows):
        table = self.doc.createInstance("com.sun.star.text.TextTable")
        table.initialize(len(rows), len(rows[0]))
        self.text.insertTextContent(self.cursor, table, False)
        table.DataArray = tuple(tuple(row) for row in rows)

    def picture(self, index):
        width, height, _ = PICTURES[index]
        picture = self.doc.createInstance("com.sun.star.text.TextGraphicObject")
        picture.Graphic = self.pictures[index]
        picture.AnchorType = uno.Enum("com.sun.star.text.TextContentAnchorType",
                                      "AS_CHARACTER")
        picture.Width = width * 25  # 1/100 mm: a pixel becomes a quarter millimetre
        picture.Height = height * 25
        self.text.insertTextContent(self.cursor, picture, False)
        self.end_paragraph()

    def footnote(self, content):
        footnote = self.doc.createInstance("com.sun.star.text.Footnote")
        self.text.insertTextContent(self.cursor, footnote, False)
        footnote.setString(content)

    def comment(self, author, content):
        comment = self.doc.createInstance("com.sun.star.text.textfield.Annotation")
        comment.Author = author
        comment.Content = content
        self.text.insertTextContent(self.cursor, comment, False)

    def tracked(self, inserted, deleted_from, deleted_length):
        """With change tracking on: deletes DELETED_LENGTH characters of the current
        paragraph from DELETED_FROM on and appends INSERTED to it."""
        self.doc.RecordChanges = True
        span = self.text.createTextCursorByRange(self.cursor)
        span.gotoStartOfParagraph(False)
        span.goRight(deleted_from, False)
        span.goRight(deleted_length, True)
        span.setString("")
        self.text.insertString(self.cursor, inserted, False)
        self.doc.RecordChanges = False

    def store(self, path, filter_name):
        part = path + ".part"
        try:
            self.doc.storeToURL(uno.systemPathToFileUrl(part), props(FilterName=filter_name))
            os.replace(part, path)
        finally:
            self.doc.close(True)
            if os.path.exists(part):
                os.remove(part)


def build(office, pictures, plan, path):
    w = Writer(office, pictures)
    rng = plan.rng
    if plan.page_fields:
        w.page_fields(plan.title)
    w.paragraph(plan.title, "Heading 1")
    if plan.contents:
        w.contents()
    w.paragraph(plan.paragraph(200))
    if plan.page_reference:
        w.page_reference("Section %d begins on page " % (plan.target + 1), plan.bookmark, ".")
    body = CHARS_PER_PAGE * plan.pages
    per_section = body // plan.sections
    for section in range(plan.sections):
        w.paragraph("%d %s" % (section + 1, plan.words(rng.randint(2, 5)).capitalize()),
                    "Heading 2", bookmark=plan.bookmark if section == plan.target else "")
        parts = plan.placed.get(section, [])
        written = 0
        # The footnotes, comments and tracked changes go into the section's text, one of
        # each kind per paragraph; the other parts follow it.
        while written < per_section or set(parts) & {"footnote", "comment", "tracked"}:
            content = plan.paragraph(rng.randint(250, 800))
            written += len(content)
            w.body_text(content)
            if "footnote" in parts:
                parts.remove("footnote")
                w.footnote(plan.sentence())
            if "comment" in parts:
                parts.remove("comment")
                w.comment(rng.choice(AUTHORS), plan.sentence())
            if "tracked" in parts:
                parts.remove("tracked")
                w.tracked(" Added in review: " + plan.sentence(), 10, 25)
            w.end_paragraph()
            if written < per_section and rng.random() < 0.25:
                w.paragraph(plan.words(rng.randint(2, 4)).capitalize(), "Heading 3")
        for part in parts:
            if part == "bullets":
                for _ in range(rng.randint(3, 7)):
                    w.paragraph(plan.sentence(), "List", numbering="List 1")
            elif part == "numbered":
                for item in range(rng.randint(3, 6)):
                    w.paragraph(plan.sentence(), "List", numbering="Numbering 123",
                                restart=item == 0)
            elif part == "table":
                rows, columns = plan.tables.pop(0)
                header = [plan.words(1).capitalize() for _ in range(columns)]
                cells = [header] + [
                    [plan.words(rng.randint(1, 3)) if c == 0 else str(rng.randint(1, 9999))
                     for c in range(columns)] for _ in range(rows - 1)]
                w.table(cells)
                # Tables with nothing between them become one in Word's formats.
                w.paragraph("Table: " + plan.sentence())
            elif part == "picture":
                w.picture(plan.pictures.pop(0))
                w.paragraph("Figure: " + plan.sentence())
            elif part == "boxes":
                w.text_frame("Framed: " + plan.sentence(), plan.frame_text)
                w.text_shape("Boxed: " + plan.sentence(), plan.shape_text)
            elif part == "rule" and plan.rule == "line":
                w.line("Ruled: " + plan.sentence())
            elif part == "rule":
                w.paragraph("", "Horizontal Line")
    w.paragraph("End of %s." % plan.title.lower())
    w.finish()
    w.store(path, plan.filter)


def verify(office, plan, path):
    """Reads the document back; returns what is missing from it (empty when nothing)."""
    doc = office.load(path)
    try:
        problems = []
        content = doc.Text.getString()
        if plan.title not in content.splitlines():
            problems.append("the line %r" % plan.title)
        expected = Plan(plan.number)
        if doc.TextTables.Count != len(expected.tables):
            problems.append("%d tables (found %d)" % (len(expected.tables), doc.TextTables.Count))
        if doc.GraphicObjects.Count != len(expected.pictures):
            problems.append("%d pictures (found %d)" % (len(expected.pictures),
                                                        doc.GraphicObjects.Count))
        if doc.Footnotes.Count != expected.footnotes:
            problems.append("%d footnotes (found %d)" % (expected.footnotes, doc.Footnotes.Count))
        comments = 0
        fields = doc.TextFields.createEnumeration()
        while fields.hasMoreElements():
            if fields.nextElement().supportsService("com.sun.star.text.textfield.Annotation"):
                comments += 1
        if comments != expected.comments:
            problems.append("%d comments (found %d)" % (expected.comments, comments))
        if expected.tracked and doc.Redlines.Count < 2:
            problems.append("tracked changes (found %d)" % doc.Redlines.Count)
        problems += verify_layout_parts(doc, expected)
        return problems
    finally:
        doc.close(True)


def fields_of(doc):
    """The document's text fields, by kind ("PageNumber", "GetReference", ...)."""
    found = {}
    fields = doc.TextFields.createEnumeration()
    while fields.hasMoreElements():
        field = fields.nextElement()
        for service in field.SupportedServiceNames:
            if service.startswith("com.sun.star.text.textfield."):
                found.setdefault(service.rsplit(".", 1)[1], []).append(field)
    return found


def texts_beside(doc):
    """The texts of the document's frames and drawing shapes."""
    texts = [doc.TextFrames.getByIndex(i).Text.getString() for i in range(doc.TextFrames.Count)]
    page = doc.DrawPage
    for i in range(page.Count):
        texts.append(getattr(page.getByIndex(i), "String", ""))
    return texts


def verify_layout_parts(doc, expected):
    """What the layout computed and what sits beside the text: returns what is missing."""
    problems = []
    pages = doc.CurrentController.PageCount
    if expected.long and pages < 30:
        problems.append("30 pages (found %d)" % pages)
    fields = fields_of(doc)
    if expected.page_fields:
        style = doc.StyleFamilies.getByName("PageStyles").getByName("Standard")
        header = style.HeaderText.getString() if style.HeaderIsOn else None
        footer = style.FooterText.getString() if style.FooterIsOn else None
        if header != expected.title:
            problems.append("the header %r (found %r)" % (expected.title, header))
        if not re.fullmatch(r"Page \d+ of \d+", footer or ""):
            problems.append("the footer 'Page N of M' (found %r)" % footer)
        if not fields.get("PageNumber") or not fields.get("PageCount"):
            problems.append("page number and page count fields (found %s)" % sorted(fields))
    indexes = doc.DocumentIndexes
    if indexes.Count != (1 if expected.contents else 0):
        problems.append("%d tables of contents (found %d)" % (expected.contents, indexes.Count))
    elif expected.contents:
        # One line per heading of level 1 and 2, with the page it starts on.
        numbers = [int(n) for n in re.findall(r"\t(\d+)$", indexes.getByIndex(0).getAnchor()
                                              .getString(), re.M)]
        if (len(numbers) != 1 + expected.sections or numbers != sorted(numbers) or
                not 1 <= numbers[0] <= numbers[-1] <= pages or
                pages >= 3 and numbers[-1] == numbers[0]):
            problems.append("a table of contents of %d headings numbered 1 to %d (found %s)" % (
                1 + expected.sections, pages, numbers))
    if expected.page_reference:
        references = [field for field in fields.get("GetReference", [])
                      if field.ReferenceFieldPart == PAGE]
        shown = [field.getAnchor().getString() for field in references]
        if (len(references) != 1 or references[0].SourceName != expected.bookmark or
                not shown[0].isdigit() or not 1 <= int(shown[0]) <= pages):
            problems.append("a reference to the page of %s (found %s)" % (expected.bookmark,
                                                                          shown))
        if not doc.Bookmarks.hasByName(expected.bookmark):
            problems.append("the bookmark %s" % expected.bookmark)
    beside = texts_beside(doc)
    if expected.boxes:
        for inside in (expected.frame_text, expected.shape_text):
            if inside not in beside:
                problems.append("a box holding %r (found %s)" % (inside, beside))
    if expected.rule == "line":
        page = doc.DrawPage
        if not any(page.getByIndex(i).ShapeType == "com.sun.star.drawing.LineShape"
                   for i in range(page.Count)):
            problems.append("a line shape")
    elif expected.rule == "style":
        paragraphs = doc.Text.createEnumeration()
        styles = set()
        while paragraphs.hasMoreElements():
            paragraph = paragraphs.nextElement()
            if paragraph.supportsService("com.sun.star.text.Paragraph"):
                styles.add(paragraph.ParaStyleName)
        if "Horizontal Line" not in styles:
            problems.append("a paragraph in the style Horizontal Line")
    return problems


def manifest_lines(count):
    return ["quillmark bench set, layout %d, %d documents" % (LAYOUT, count)] + [
        Plan(number).summary() for number in range(1, count + 1)]


def complete(folder, count):
    """True when FOLDER holds the whole set as this script makes it."""
    try:
        with open(os.path.join(folder, MANIFEST), encoding="utf-8") as f:
            if f.read().splitlines() != manifest_lines(count):
                return False
    except OSError:
        return False
    for number in range(1, count + 1):
        path = os.path.join(folder, Plan(number).name)
        if not os.path.isfile(path) or os.path.getsize(path) == 0:
            return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--count", type=int, default=90,
                        help="documents in the set, a positive multiple of 3 (default 90)")
    parser.add_argument("--force", action="store_true", help="make the set even when it is there")
    args = parser.parse_args()
    if args.count < 3 or args.count % 3:
        parser.error("--count must be a positive multiple of 3")
    folder = os.path.abspath(args.folder)
    if not args.force and complete(folder, args.count):
        print("bench set complete: %d documents in %s" % (args.count, folder))
        return 0
    os.makedirs(folder, exist_ok=True)
    started = time.time()
    manifest = os.path.join(folder, MANIFEST)
    if os.path.exists(manifest):
        os.remove(manifest)
    # Documents of an earlier, larger set would be taken for part of this one.
    for entry in os.listdir(folder):
        match = NAME.match(entry)
        if match and int(match.group(1)) > args.count:
            os.remove(os.path.join(folder, entry))
    failures = []
    with Office() as office:
        provider = office.smgr.createInstanceWithContext(
            "com.sun.star.graphic.GraphicProvider", office.ctx)
        pictures = []
        for index, (width, height, tint) in enumerate(PICTURES):
            path = os.path.join(office.tmp, "picture%d.png" % index)
            with open(path, "wb") as f:
                f.write(png_bytes(width, height, tint))
            pictures.append(provider.queryGraphic(props(URL=uno.systemPathToFileUrl(path))))
        for number in range(1, args.count + 1):
            plan = Plan(number)
            path = os.path.join(folder, plan.name)
            build(office, pictures, plan, path)
            problems = verify(office, plan, path)
            if problems:
                failures.append("%s lacks %s" % (plan.name, ", ".join(problems)))
            if number % 30 == 0 or number == args.count:
                print("made %d of %d documents" % (number, args.count), flush=True)
    for failure in failures:
        print("check failed:", failure, file=sys.stderr)
    if failures:
        return 1
    with open(manifest + ".part", "w", encoding="utf-8") as f:
        f.write("\n".join(manifest_lines(args.count)) + "\n")
    os.replace(manifest + ".part", manifest)
    print("bench set made: %d documents in %s (%.0f s)" % (args.count, folder,
                                                           time.time() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
