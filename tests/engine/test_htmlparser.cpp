/*
 * Checks the HTML scanner and its removal of image tags against rows written by hand and against a
 * second, simpler scanner in the namespace plain. The rows test the plain scanner as well, which
 * then supplies the expected results for thousands of random pages. A scan loads a page, which
 * brings its line ends to CR LF, then repeats FindNextTag and RemoveCurrentTag, and finally saves;
 * the random scan compares position, tag and pieces after each search. Further tests cover how a
 * tag is split, the change handlers, and loads and saves that fail.
 */
#include "engine/htmlparser.h"
#include "support/errors.h"
#include "tests/common/smalltmpfs.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The scanner written the plain way: one text, positions counted from 1, and
// every removal cutting the text at once. The parser must behave exactly so.
namespace plain {

// The name runs up to the first space; params holds the pieces after it, trimmed but with their
// quotes. Upper and lower case stay as written.
struct Tag {
    QByteArray name;
    QList<QByteArray> params;
};

// The cast matters where char is signed: a byte such as C3 would be negative there, pass as less
// than 32, and be trimmed off as a blank.
bool IsTrimmed(char c) {
    return uchar(c) <= 32 || uchar(c) == 127;
}

QByteArray Trim(const QByteArray &text) {
    int begin = 0;
    int end = text.size();
    while (begin < end && IsTrimmed(text[begin]))
        ++begin;
    while (end > begin && IsTrimmed(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// CR, LF and CR LF each end one line, and a NUL ends the whole text. A last line without an ending
// still counts, but an ending at the very end adds no empty line. Empty text gives no lines at
// all.
QList<QByteArray> SplitLines(const QByteArray &text) {
    QList<QByteArray> lines;
    int i = 0;
    while (i < text.size() && text[i] != '\0') {
        QByteArray line;
        while (i < text.size() && text[i] != '\r' && text[i] != '\n' && text[i] != '\0')
            line += text[i++];
        lines << line;
        // CR is tried before LF, so CR LF is taken as one ending. In LF CR the CR is left for the
        // next round and makes an empty line: b, LF, CR, c gives the lines b, empty, c.
        if (i < text.size() && text[i] == '\r')
            ++i;
        if (i < text.size() && text[i] == '\n')
            ++i;
    }
    return lines;
}

// Ends the last line with CR LF even if the source did not. Text already in this form comes back
// unchanged, so joining again on saving does no harm.
QByteArray JoinLines(const QByteArray &text) {
    QByteArray joined;
    for (const QByteArray &line : SplitLines(text))
        joined += line + "\r\n";
    return joined;
}

// Splits after the first space at spaces outside quotes and right after a closing quote. From a
// b="1"c="2" come the name a and the pieces b="1" and c="2". A quote of the other kind inside a
// quoted value toggles nothing, so x='it"s' stays one piece.
Tag ParseTag(const QByteArray &s) {
    Tag tag;
    const int space = s.indexOf(' ');
    tag.name = space < 0 ? s : s.left(space);
    if (space < 0)
        return tag;
    bool inDouble = false;
    bool inSingle = false;
    QByteArray piece;
    auto endPiece = [&] {
        // The space that ended the piece was already appended to it and is trimmed off here. In a
        // run of spaces the pieces become empty this way and are dropped.
        piece = Trim(piece);
        if (!piece.isEmpty())
            tag.params << piece;
        piece.clear();
    };
    for (int i = space + 1; i < s.size(); ++i) {
        const char c = s[i];
        piece += c;
        if (c == '"' && !inSingle)
            inDouble = !inDouble;
        if (c == '\'' && !inDouble)
            inSingle = !inSingle;
        if ((c == '"' || c == '\'') && !inDouble && !inSingle)
            endPiece();
        else if (c == ' ' && !inDouble && !inSingle)
            endPiece();
    }
    // Takes the piece that no space or closing quote ended, such as a lone slash or a value whose
    // quote is never closed.
    endPiece();
    return tag;
}

// Positions count from 1, and a tagStart of 0 means that there is no current tag. Load sets the
// text but not the positions, so a parser is loaded once, before its first search.
struct Parser {
    QByteArray text;
    int position = 0;
    int tagStart = 0;
    int tagLength = 0;
    Tag tag;

    void Load(const QByteArray &bytes) { text = JoinLines(bytes); }

    bool FindNextTag() {
        if (text.isEmpty())
            return false;
        // Moves one past the current <, not past its >, so a tag nested in an attribute is found
        // next. After a removal tagStart is 0 and the position stays, because the following text
        // has moved up to it.
        if (tagStart != 0)
            ++position;
        // A fresh scan stands at 0. Without this, indexOf would be given -1, which Qt counts from
        // the end of the text.
        if (position < 1)
            position = 1;
        if (position > text.size())
            position = text.size();
        const int open = text.indexOf('<', position - 1);
        const int close = open < 0 ? -1 : text.indexOf('>', open);
        if (open >= 0 && close >= 0) {
            // In a<img> the < has index 1 and the > index 5, so the tag starts at 2, has length 5,
            // and its inner text is the three letters between them. A > inside quotes ends the tag
            // as well.
            position = tagStart = open + 1;
            tagLength = close - open + 1;
            tag = ParseTag(text.mid(open + 1, close - open - 1));
            return true;
        }
        // tagLength keeps the length of the last tag here. The step by step test compares it, so
        // the real parser must do the same.
        position = text.size();
        tagStart = 0;
        tag = ParseTag("");
        return false;
    }

    // Leaves position where the tag began. With tagStart set to 0 a second call does nothing, and
    // neither does a call after a failed search.
    void RemoveCurrentTag() {
        if (tagStart == 0)
            return;
        text.remove(tagStart - 1, tagLength);
        tag = Tag();
        tagStart = tagLength = 0;
    }
};

QByteArray RemoveImageTags(const QByteArray &page) {
    Parser parser;
    parser.Load(page);
    while (parser.FindNextTag()) {
        // The name is compared without regard to case and after trimming, so <IMG> and an img
        // followed by a control byte match. It reaches to the first space: a tab or a slash
        // directly after img belongs to the name, and that tag stays.
        const QByteArray name = Trim(parser.tag.name.toUpper().toLower());
        if (name == "img" || name == "v:imagedata")
            parser.RemoveCurrentTag();
    }
    return JoinLines(parser.text);
}

} // namespace plain

// qFatal ends the whole run, since a page that cannot be read back would make the comparisons
// after it meaningless.
QByteArray ReadAll(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

void WriteAll(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Shows bytes outside printable ASCII as hex, so CR LF appears as \x0d\x0a and differences in line
// ends can be seen in a failure message.
QString Describe(const QByteArray &bytes) {
    QString text;
    for (const char c : bytes) {
        const uchar u = uchar(c);
        text +=
            (u >= 32 && u < 127) ? QString(QChar(u)) : QString("\\x%1").arg(u, 2, 16, QChar('0'));
    }
    return text;
}

// One step of a scan, as the scan's fields show it.
QString Step(bool found, qsizetype position, qsizetype tagStart, qsizetype tagLength,
             const QByteArray &name, const QList<QByteArray> &params) {
    QStringList pieces;
    for (const QByteArray &p : params)
        pieces << Describe(p);
    // Name and pieces go in through one arg call, so a percent sign and digit inside the name are
    // not taken for a further placeholder.
    return QString("%1 pos=%2 start=%3 len=%4 name=%5 params=[%6]")
        .arg(found)
        .arg(position)
        .arg(tagStart)
        .arg(tagLength)
        .arg(Describe(name), pieces.join('|'));
}

// Pieces that give the scanner trouble when joined at random: halves of tags, stray brackets and
// quotes, unusual line ends, control bytes and bytes above 127. "<IMG", " " and "/>" in a row make
// a tag to remove; "<" before any of them makes a nested one.
const char *const Fragments[] = {
    "<img src=\"a>b\">",
    "<IMG",
    "<img",
    "<img>",
    "<Img ",
    "<v:imagedata",
    "</v:imagedata>",
    "<V:ImageData src='x'/>",
    "<imgx>",
    "<image>",
    "<!--[if gte vml 1]>",
    "<![endif]-->",
    "<![if !vml]>",
    "<v:shape id=\"P\">",
    "</v:shape>",
    "<p class=MsoNormal>",
    "</p>",
    "\r",
    "\n",
    "\r\n",
    "\n\r",
    "Some text ",
    "x",
    " ",
    "  ",
    "<",
    ">",
    "\"",
    "'",
    "\t",
    "/",
    "/>",
    "=",
    "img",
    "\x7f",
    "\x01",
    "\xc3\xa9",
    "\xff",
    "o:title=\"\"",
    "src=\"a b\"",
};

// Joins 0 to 59 fragments. A NUL comes in about once in 200 picks and is added here because a C
// string cannot hold one. It stays rare because it ends the text, and whatever follows it would go
// untested.
QByteArray RandomPage(QRandomGenerator &random) {
    QByteArray page;
    const int count = random.bounded(60);
    for (int i = 0; i < count; ++i) {
        if (random.bounded(200) == 0)
            page += '\0';
        else
            page += Fragments[random.bounded(int(std::size(Fragments)))];
    }
    return page;
}

} // namespace

// The temporary folder serves the whole run, so a page written under the default name replaces the
// one of the test before.
class TestHtmlParser : public QObject {
    Q_OBJECT

    QTemporaryDir temp;

    QString PageWith(const QByteArray &bytes, const QString &name = "page.htm") {
        const QString path = temp.filePath(name);
        WriteAll(path, bytes);
        return path;
    }

  private slots:
    void initTestCase() { QVERIFY(temp.isValid()); }

    void removeImageTags_data() {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("saved");
        auto row = [](const char *name, QByteArrayView page, QByteArrayView saved) {
            QTest::newRow(name) << page.toByteArray() << saved.toByteArray();
        };
        row("empty file stays empty", "", "");
        row("no tags: LF becomes CR LF, final CR LF added", "a\nb", "a\r\nb\r\n");
        row("no tags: lone CR", "a\rb\r", "a\r\nb\r\n");
        row("CR LF, empty line, LF CR", "a\r\n\r\nb\n\rc", "a\r\n\r\nb\r\n\r\nc\r\n");
        // The length is given so that the NUL and the bytes after it are part of the page instead
        // of ending the literal.
        row("NUL ends the text", QByteArrayView("a<img>b\0<img>c\r\n", 16), "ab\r\n");
        row("NUL first", QByteArrayView("\0<p>", 4), "");
        row("only an image tag", "<img>", "\r\n");
        row("IMG with attributes and bare img", "<IMG SRC=\"a.png\" width=3>x<img>y", "xy\r\n");
        row("imgx and image stay", "<imgx><image src=a>", "<imgx><image src=a>\r\n");
        row("closing img stays", "</img>", "</img>\r\n");
        row("two image tags in a row", "a<img src=1><IMG src=2>b", "ab\r\n");
        row("VML element: only the opening tag goes",
            "<v:imagedata src=\"a.png\" o:title=\"\"></v:imagedata>", "</v:imagedata>\r\n");
        row("VML shape keeps its own tags",
            "<v:shape id=\"P1\">\r\n <v:imagedata src=\"a.png\" o:title=\"\"/>\r\n</v:shape>",
            "<v:shape id=\"P1\">\r\n \r\n</v:shape>\r\n");
        row("VML name in capitals", "<V:IMAGEDATA src=a>", "\r\n");
        row("line break after the name: stays", "<img\nsrc=a>", "<img\r\nsrc=a>\r\n");
        row("tab after the name: stays", "<img\tsrc=a>", "<img\tsrc=a>\r\n");
        row("blanks and controls around the name", "<\timg\t>|<img\x01>|<img\x7f>", "||\r\n");
        row("space before the name: stays", "< img>", "< img>\r\n");
        row("slash after the name: stays", "<img/>", "<img/>\r\n");
        row("slash after a space: removed", "<img />", "\r\n");
        row("line breaks inside the tag go with it", "a<img src=x\r\nwidth=1>b", "ab\r\n");
        row("> in a quoted value ends the tag", "<img alt=\"a>b\" src=c>rest",
            "b\" src=c>rest\r\n");
        row("< without > ends the scan", "a<img>b<img src=x", "ab<img src=x\r\n");
        // The first tag ends at the > of the inner <img>. The search then resumes one character
        // further, finds the inner tag at position 11 and removes its five characters, which
        // leaves the empty quotes.
        row("resume after <: tag inside an attribute", "<p title=\"<img>\">", "<p title=\"\">\r\n");
        // Both tags end at the same >, so removing the inner one takes that bracket away and the
        // outer <a stays open.
        row("nested < ends at the same >", "<a <img>", "<a \r\n");
        row("image tag inside a comment", "<!-- <img src=a> -->", "<!--  -->\r\n");
        row("conditional comments stay",
            "<!--[if gte vml 1]><v:imagedata src=\"a\"/><![endif]--><![if !vml]>"
            "<img src=\"b\"><![endif]>",
            "<!--[if gte vml 1]><![endif]--><![if !vml]><![endif]>\r\n");
        row("bytes above 127 kept as they are", "\xc3\xa9<img>\xff", "\xc3\xa9\xff\r\n");
    }

    // Each row is checked three ways: on a file, with the plain scanner and in memory. The plain
    // scanner can serve as the measure for random pages because it passes the same rows.
    void removeImageTags() {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, saved);
        const QString path = PageWith(page);
        RemoveImageTags(path);
        QCOMPARE(Describe(ReadAll(path)), Describe(saved));
        QCOMPARE(Describe(plain::RemoveImageTags(page)), Describe(saved));
        QCOMPARE(Describe(WithoutImageTags(page)), Describe(saved));
    }

    void removeImageTagsMatchesThePlainScanOnRandomPages() {
        // The fixed seed gives the same pages on each run, so the page number in a failure message
        // is enough to find the case again.
        QRandomGenerator random(20240611);
        const QString path = temp.filePath("random.htm");
        for (int i = 0; i < 3000; ++i) {
            const QByteArray page = RandomPage(random);
            WriteAll(path, page);
            RemoveImageTags(path);
            const QByteArray saved = ReadAll(path);
            const QByteArray expected = plain::RemoveImageTags(page);
            if (saved != expected || WithoutImageTags(page) != saved)
                QFAIL(qPrintable(QString("page %1: %2\nsaved:    %3\nexpected: %4")
                                     .arg(i)
                                     .arg(Describe(page), Describe(saved), Describe(expected))));
        }
    }

    // A page the office exported whole ends with its closing html tag, as
    // every page of its Writer and Calc exports does; a page cut short, or
    // one with a stretch the file system never wrote (NUL bytes), is not.
    void wholePages_data() {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<bool>("whole");
        QTest::newRow("text document")
            << QByteArray("<html>\n<body>\n<p>a</p>\n</body>\n</html>") << true;
        QTest::newRow("spreadsheet") << QByteArray("<html>\n<body>\n</body>\n\n</html>\n") << true;
        QTest::newRow("capitals, CR LF after")
            << QByteArray("<HTML><BODY></BODY></HTML>\r\n") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("blanks only") << QByteArray(" \r\n") << false;
        QTest::newRow("cut in the body") << QByteArray("<html>\n<body>\n<p>some te") << false;
        QTest::newRow("cut before the last tag") << QByteArray("<html><body></body>\n") << false;
        QTest::newRow("cut inside the last tag") << QByteArray("<html><body></body></htm") << false;
        QTest::newRow("text after the last tag") << QByteArray("<html></html>\nmore") << false;
        // The page begins and ends as it should, so the NUL bytes in the middle are the sole
        // reason to turn it down.
        QTest::newRow("a stretch never written")
            << "<html><body>" + QByteArray(4096, '\0') + "</body></html>" << false;
    }
    void wholePages() {
        QFETCH(QByteArray, page);
        QFETCH(bool, whole);
        QCOMPARE(IsWholePage(page), whole);
    }

    // Removes tags by chance rather than by name, and compares every step.
    void scanMatchesThePlainScanStepByStep() {
        QRandomGenerator random(77);
        const QString path = temp.filePath("steps.htm");
        for (int i = 0; i < 2000; ++i) {
            const QByteArray page = RandomPage(random);
            WriteAll(path, page);
            THtmlParser parser;
            parser.LoadFromFile(path);
            plain::Parser expected;
            expected.Load(page);
            QCOMPARE(parser.Text(), expected.text);
            for (int step = 0; step < 200; ++step) {
                const bool found = parser.FindNextTag();
                const bool expectedFound = expected.FindNextTag();
                const TTag &tag = parser.Tag();
                QCOMPARE(Step(found, parser.Position(), parser.TagStart(), parser.TagLength(),
                              tag.Name, tag.Params.Items()),
                         Step(expectedFound, expected.position, expected.tagStart,
                              expected.tagLength, expected.tag.name, expected.tag.params));
                // Half of the steps remove, including steps whose search failed; there the removal
                // must leave text and position alone. Both parsers get the same decision, so their
                // texts stay comparable.
                if (random.bounded(2) == 0) {
                    parser.RemoveCurrentTag();
                    expected.RemoveCurrentTag();
                    QCOMPARE(parser.Position(), qsizetype(expected.position));
                    QVERIFY(parser.Tag().Name.isEmpty() && parser.Tag().Params.Count() == 0);
                }
                // The text is compared at steps 0, 7, 14 and so on, so up to seven removals can
                // pile up between two looks at it. The comparison after the loop catches what came
                // last.
                if (step % 7 == 0)
                    QCOMPARE(parser.Text(), expected.text);
                // The scan goes on after a failed search three times out of four, which shows that
                // further calls at the end of the text agree as well.
                if (!found && random.bounded(4) == 0)
                    break;
            }
            QCOMPARE(parser.Text(), expected.text);
            parser.SaveToFile(path);
            QCOMPARE(ReadAll(path), plain::JoinLines(expected.text));
        }
    }

    void tagIsSplitIntoNameAndPieces_data() {
        QTest::addColumn<QByteArray>("inner");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QList<QByteArray>>("params");
        using L = QList<QByteArray>;
        QTest::newRow("VML image") << QByteArray("v:imagedata src=\"page_files/image001.png\" "
                                                 "o:title=\"\"/")
                                   << QByteArray("v:imagedata")
                                   << L{"src=\"page_files/image001.png\"", "o:title=\"\"", "/"};
        QTest::newRow("name only, case kept") << QByteArray("IMG") << QByteArray("IMG") << L{};
        QTest::newRow("quotes of the other kind are plain")
            << QByteArray("a x='it\"s' y=\"it's\" z") << QByteArray("a")
            << L{"x='it\"s'", "y=\"it's\"", "z"};
        // The quote after 1 closes the value and ends the piece at once, so c starts a new one
        // although no space lies between them.
        QTest::newRow("a closing quote ends a piece")
            << QByteArray("a b=\"1\"c=\"2\"") << QByteArray("a") << L{"b=\"1\"", "c=\"2\""};
        QTest::newRow("a quote opens a piece of its own")
            << QByteArray("a \"x y\"z") << QByteArray("a") << L{"\"x y\"", "z"};
        QTest::newRow("runs of spaces")
            << QByteArray("a   b    c ") << QByteArray("a") << L{"b", "c"};
        QTest::newRow("unclosed quote runs to the end")
            << QByteArray("a b=\"x y") << QByteArray("a") << L{"b=\"x y"};
        // The name ends at the first space and keeps its inner tab. The rest is tab, c, tab, d,
        // tab up to the next space: its outer tabs are trimmed and the inner one stays.
        QTest::newRow("tabs do not split, but are trimmed")
            << QByteArray("a\tb \tc\td\t d") << QByteArray("a\tb") << L{"c\td", "d"};
        // With the space at the very front the name is empty and img becomes a piece, which is why
        // < img> is not removed as an image.
        QTest::newRow("space first: empty name")
            << QByteArray(" img src=a") << QByteArray("") << L{"img", "src=a"};
        QTest::newRow("empty quotes")
            << QByteArray("a \"\"''") << QByteArray("a") << L{"\"\"", "''"};
    }

    void tagIsSplitIntoNameAndPieces() {
        QFETCH(QByteArray, inner);
        QFETCH(QByteArray, name);
        QFETCH(QList<QByteArray>, params);
        THtmlParser parser;
        // The brackets are added here, so an inner text must not contain a > of its own, which
        // would end the tag early.
        parser.LoadFromFile(PageWith("<" + inner + ">"));
        QVERIFY(parser.FindNextTag());
        QVERIFY(parser.CurrentTag() != nullptr);
        QCOMPARE(parser.CurrentTag()->Name, name);
        QCOMPARE(parser.CurrentTag()->Params.Items(), params);
        QCOMPARE(parser.TagName().toByteArray(), name);
    }

    void removalLeavesThePositionAfterTheRemovedTag() {
        THtmlParser parser;
        QCOMPARE(parser.Position(), 0);
        QVERIFY(!parser.FindNextTag());
        // With the added CR LF the text has 13 characters. The tags start at 1, 4 and 9, and
        // removing the five of <img> moves <b> from 9 to 4.
        parser.LoadFromFile(PageWith("<a><img><b>"));
        QCOMPARE(parser.Position(), 0);
        QCOMPARE(parser.CurrentTag(), nullptr);

        QVERIFY(parser.FindNextTag());
        QCOMPARE(parser.TagStart(), 1);
        QVERIFY(parser.FindNextTag());
        QCOMPARE(parser.TagStart(), 4);
        QCOMPARE(parser.TagLength(), 5);
        parser.RemoveCurrentTag();
        QCOMPARE(parser.Position(), 4);
        QCOMPARE(parser.TagStart(), 0);
        QCOMPARE(parser.CurrentTag(), nullptr);
        QCOMPARE(parser.Text(), QByteArray("<a><b>\r\n"));

        // The search starts at 4 itself. Stepping on by one, as it does when a tag is current,
        // would skip <b>, which has just moved there.
        QVERIFY(parser.FindNextTag());
        QCOMPARE(parser.TagStart(), 4);
        QCOMPARE(parser.CurrentTag()->Name, QByteArray("b"));
        // A failed search puts the position on the last character, 8 in the shortened text, and
        // leaves no current tag, so the removal below changes nothing.
        QVERIFY(!parser.FindNextTag());
        QCOMPARE(parser.Position(), 8);
        QCOMPARE(parser.CurrentTag(), nullptr);
        parser.RemoveCurrentTag();
        QCOMPARE(parser.Text(), QByteArray("<a><b>\r\n"));
    }

    // The parser silences the tag's handler while it fills or empties the
    // list; the list's own notification still comes.
    void paramsReportChangesToTheirTag() {
        THtmlParser parser;
        parser.LoadFromFile(PageWith("<a b c>"));
        QStringList calls;
        // The parser keeps using this same tag object, so handlers set before the search still
        // hear of the changes it makes.
        TTag &tag = parser.Tag();
        tag.OnChange = [&] { calls << "tag"; };
        tag.Params.OnChange = [&] { calls << "list"; };
        QCOMPARE(tag.Params.Tag(), &tag);

        QVERIFY(parser.FindNextTag());
        QCOMPARE(parser.CurrentTag()->Params.Count(), 2);
        parser.RemoveCurrentTag();
        // Filling the list with two pieces and then emptying it gives three calls of the list's
        // handler and none of the tag's.
        QCOMPARE(calls, QStringList({"list", "list", "list"}));

        calls.clear();
        tag.Params.Add("x");
        // A change made from outside reaches both handlers, the list's before the tag's.
        QCOMPARE(calls, QStringList({"list", "tag"}));
    }

    void loadFailsOnAnUnreadableFile_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << "missing.htm";
        QTest::newRow("a folder") << "folder";
    }

    void loadFailsOnAnUnreadableFile() {
        QFETCH(QString, name);
        QVERIFY(QDir(temp.path()).mkpath("folder"));
        const QString path = temp.filePath(name);
        // QFile can open neither a missing file nor a folder for reading. The message must contain
        // the path, so that a user can tell which page failed.
        try {
            RemoveImageTags(path);
            QFAIL("no error");
        } catch (const QuillError &e) {
            QVERIFY2(e.message().contains(path), qPrintable(e.message()));
        }
        THtmlParser parser;
        QVERIFY_THROWS_EXCEPTION(QuillError, parser.LoadFromFile(path));
    }

    void saveFailsOnAnUnwritableTarget_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("a folder") << "folder";
        QTest::newRow("in a missing folder") << "missing/page.htm";
    }

    void saveFailsOnAnUnwritableTarget() {
        QFETCH(QString, name);
        QVERIFY(QDir(temp.path()).mkpath("folder"));
        THtmlParser parser;
        // The page loads from a good file, so an error that follows can come from the save alone.
        parser.LoadFromFile(PageWith("<img>a"));
        const QString path = temp.filePath(name);
        try {
            parser.SaveToFile(path);
            QFAIL("no error");
        } catch (const QuillError &e) {
            QVERIFY2(e.message().contains(path), qPrintable(e.message()));
        }
    }

    // A page rewritten on a full disk: the error names it, and the page stays
    // as it was rather than being replaced by what fitted.
    void saveOnAFullDiskLeavesThePage() {
        TSmallTmpfs disk;
        QString why;
        if (!disk.Mount(why))
            QSKIP(qPrintable(why));
        const QString path = disk.FilePath("page.htm");
        const QByteArray page = "<p>text<img src=\"a.png\"></p>\r\n";
        WriteAll(path, page);
        // The page must be on the disk before the room is taken. Without the image tag the new
        // text is 17 bytes shorter than the old one, and still the save must fail rather than
        // write into the old file.
        QVERIFY2(disk.Fill(why), qPrintable(why));
        try {
            RemoveImageTags(path);
            QFAIL("no error");
        } catch (const QuillError &e) {
            QVERIFY2(e.message().contains(path), qPrintable(e.message()));
            QVERIFY2(e.message().contains("No space left on device"), qPrintable(e.message()));
        }
        QCOMPARE(ReadAll(path), page);
    }

    void savingKeepsTheFilePermissions() {
        const QString path = PageWith("<img>a", "perm.htm");
        // Read and write for the owner and read for the group, 0640 in octal. A save that puts a
        // new file in place of the page has to carry these over, since a new file gets its mode
        // from the umask.
        const auto permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(path, permissions));
        RemoveImageTags(path);
        QCOMPARE(ReadAll(path), QByteArray("a\r\n"));
        // The mask leaves out the bits 0x0700, in which Qt also reports what the current user may
        // do. They were not among the permissions set above and would make the comparison fail.
        QCOMPARE(QFile::permissions(path) & 0x7077, permissions);
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestHtmlParser)
#include "test_htmlparser.moc"
