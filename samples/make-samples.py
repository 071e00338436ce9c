#!/usr/bin/python3
"""Makes the sample documents that scripts/run converts.

Run with the system Python (it needs python3-uno):

    /usr/bin/python3 samples/make-samples.py [--out FOLDER]

The script starts a headless office of its own with a private profile, writes the
documents into FOLDER (default: beside this script) and ends the office again.

Documents:
  report.docx        a heading, a paragraph, a table and a picture
  letter.doc         a short letter (Word 97)
  notes.rtf          notes with a bulleted list
  readme.txt         plain UTF-8 text
  more/minutes.docx  meeting minutes with a table, in a sub-folder
"""

import argparse
import os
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


def props(**values):
    result = []
    for name, value in values.items():
        prop = PropertyValue()
        prop.Name = name
        prop.Value = value
        result.append(prop)
    return tuple(result)


def png_bytes(width=48, height=32):
    """A small RGB picture: a colour gradient with a dark frame."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            edge = x in (0, width - 1) or y in (0, height - 1)
            rows += bytes((30, 30, 30)) if edge else bytes((5 * x % 256, 8 * y % 256, 180))

    def chunk(kind, data):
        crc = zlib.crc32(kind + data) & 0xFFFFFFFF
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


class Office:
    """A headless office with a private profile, ended on exit."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quillmark-samples-")
        self.process = None
        self.desktop = None

    def __enter__(self):
        pipe = "quillmark_samples_%d" % os.getpid()
        self.process = subprocess.Popen(
            [OFFICE, "--headless", "--invisible", "--nologo", "--norestore", "--nodefault",
             "--nolockcheck",
             "-env:UserInstallation=" + uno.systemPathToFileUrl(self.root + "/profile"),
             "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe],
            start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
                    self.__exit__(None, None, None)
                    raise RuntimeError("the office did not come up")
                time.sleep(0.5)
        self.smgr = self.ctx.ServiceManager
        self.desktop = self.smgr.createInstanceWithContext("com.sun.star.frame.Desktop",
                                                           self.ctx)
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


class Writer:
    """Appends paragraphs, tables and pictures to a new text document."""

    def __init__(self, office):
        self.office = office
        self.doc = office.writer()
        self.text = self.doc.Text
        self.cursor = self.text.createTextCursor()

    def paragraph(self, content, style="Default Paragraph Style", bullet=False):
        self.cursor.ParaStyleName = style
        # "List 1" is the office's bulleted list style.
        self.cursor.NumberingStyleName = "List 1" if bullet else ""
        self.text.insertString(self.cursor, content, False)
        self.text.insertControlCharacter(self.cursor, PARAGRAPH_BREAK, False)

    def table(self, rows):
        table = self.doc.createInstance("com.sun.star.text.TextTable")
        table.initialize(len(rows), len(rows[0]))
        self.text.insertTextContent(self.cursor, table, False)
        for row, cells in enumerate(rows):
            for column, value in enumerate(cells):
                table.getCellByPosition(column, row).setString(value)

    def picture(self, path):
        provider = self.office.smgr.createInstanceWithContext(
            "com.sun.star.graphic.GraphicProvider", self.office.ctx)
        graphic = provider.queryGraphic(props(URL=uno.systemPathToFileUrl(path)))
        picture = self.doc.createInstance("com.sun.star.text.TextGraphicObject")
        picture.Graphic = graphic
        picture.AnchorType = uno.Enum("com.sun.star.text.TextContentAnchorType",
                                      "AS_CHARACTER")
        picture.Width = 2400
        picture.Height = 1600
        self.text.insertTextContent(self.cursor, picture, False)
        self.text.insertControlCharacter(self.cursor, PARAGRAPH_BREAK, False)

    def save(self, path, filter_name):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        try:
            self.doc.storeToURL(uno.systemPathToFileUrl(path), props(FilterName=filter_name))
        finally:
            self.doc.close(True)


def make_report(office, out, picture_path):
    w = Writer(office)
    w.paragraph("Quarterly Report", "Heading 1")
    w.paragraph("Sales grew in every region this quarter. The chart below shows the trend; "
                "the table gives the figures.")
    w.picture(picture_path)
    w.table([["Region", "Q1", "Q2"], ["North", "120", "135"], ["South", "98", "110"],
             ["West", "143", "151"]])
    w.paragraph("Prepared by the finance team.")
    w.save(os.path.join(out, "report.docx"), "MS Word 2007 XML")


def make_letter(office, out):
    w = Writer(office)
    w.paragraph("Dear Ms. Jansen,")
    w.paragraph("Thank you for your order of 12 March. The books will be shipped on Monday "
                "and should reach you within the week.")
    w.paragraph("Kind regards,")
    w.paragraph("Tom Berger")
    w.save(os.path.join(out, "letter.doc"), "MS Word 97")


def make_notes(office, out):
    w = Writer(office)
    w.paragraph("Notes for the workshop", "Heading 2")
    for item in ("Book the room on the second floor",
                 "Send the agenda by Friday",
                 "Order coffee for twelve people"):
        w.paragraph(item, "List", bullet=True)
    w.paragraph("Questions go to the front desk.")
    w.save(os.path.join(out, "notes.rtf"), "Rich Text Format")


def make_minutes(office, out):
    w = Writer(office)
    w.paragraph("Minutes of the team meeting", "Heading 1")
    w.paragraph("Present: Ana, Boris, Chen, Dana.")
    w.table([["Topic", "Decision", "Owner"],
             ["Release date", "moved to June", "Ana"],
             ["New laptops", "approved", "Chen"]])
    w.paragraph("Next meeting: Tuesday, 10:00.")
    w.save(os.path.join(out, "more", "minutes.docx"), "MS Word 2007 XML")


def make_readme(out):
    lines = ["Sample documents",
             "",
             "These files show what Quillmark does: each one becomes an HTML page.",
             "Run scripts/run to convert them all, sub-folders included.",
             ""]
    with open(os.path.join(out, "readme.txt"), "w", encoding="utf-8", newline="\r\n") as f:
        f.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.dirname(os.path.abspath(__file__)))
    out = os.path.abspath(parser.parse_args().out)
    os.makedirs(out, exist_ok=True)
    with Office() as office:
        picture_path = os.path.join(office.root, "chart.png")
        with open(picture_path, "wb") as f:
            f.write(png_bytes())
        make_report(office, out, picture_path)
        make_letter(office, out)
        make_notes(office, out)
        make_minutes(office, out)
    make_readme(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
