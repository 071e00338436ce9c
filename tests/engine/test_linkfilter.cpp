/*
 * Checks the filter that takes script and data addresses out of HTML pages, first on bytes in
 * memory and then on files. Paired tables feed it: one lists spellings that must lose their
 * attribute, the other lists pages that must come back unchanged. The file tests then cover
 * rewriting in place and the two failures, a full disk and an unreadable path, where the error
 * must name the page. A last table covers moving picture addresses from one folder to another.
 * Expected results are exact bytes, so a stray blank or changed line break fails a row.
 */
#include "engine/linkfilter.h"

#include "tests/common/smalltmpfs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that cannot be opened reads as empty, which fails the comparisons here because their
// expected pages are not empty.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace

class TestLinkFilter : public QObject {
    Q_OBJECT

    QTemporaryDir work;

  private slots:
    void scriptLinksAreRemovedTheirTextKept_data() {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("expected");
        // Takes byte arrays so that string literals are converted first. Streamed directly, a
        // literal would be stored as a QString and not match the column type.
        const auto row = [](const char *name, const QByteArray &page, const QByteArray &expected) {
            QTest::newRow(name) << page << expected;
        };

        // What the link rows below must yield: the attribute goes together with the blank before
        // it, while the tag and its text stay.
        const QByteArray plain = "<p><a>click</a></p>";
        const auto link = [](const QByteArray &attribute) {
            return "<p><a " + attribute + ">click</a></p>";
        };
        row("javascript", link("href=\"javascript:alert(1)\""), plain);
        row("vbscript", link("href='vbscript:MsgBox(1)'"), plain);
        row("data", link("href=\"data:text/html;base64,PHNjcmlwdD4=\""), plain);
        row("letter case", link("HREF=\"JaVaScRiPt:alert(1)\""), plain);
        row("unquoted", link("href=javascript:alert(1)"), plain);
        row("blanks around =", link("href = \"javascript:alert(1)\""), plain);
        // Browsers strip control characters and blanks in front of an address, so this still names
        // a script.
        row("leading blanks and controls", link("href=\" \x01\x1f\tjavascript:alert(1)\""), plain);
        // Browsers also drop tabs and line breaks inside an address. The scheme has to be compared
        // after doing the same.
        row("tab inside", link("href=\"java\tscript:alert(1)\""), plain);
        row("line break inside", link("href=\"java\r\nscript:alert(1)\""), plain);
        row("decimal reference", link("href=\"&#106;avascript:alert(1)\""), plain);
        // The number ends at the first character that is not a digit, here the "a", so 0000106 is
        // still 106, the letter j. The hex rows need their semicolon, because "a" is a hex digit
        // too.
        row("decimal, zeros, no semicolon", link("href=\"&#0000106avascript:alert(1)\""), plain);
        row("hex reference", link("href=\"&#x6A;avascript:alert(1)\""), plain);
        row("hex reference, upper X", link("href=\"&#X6a;avascript:alert(1)\""), plain);
        row("reference for a tab", link("href=\"java&#9;script:alert(1)\""), plain);
        row("named colon", link("href=\"javascript&colon;alert(1)\""), plain);
        row("named Tab and NewLine", link("href=\"java&Tab;scr&NewLine;ipt:alert(1)\""), plain);
        row("every letter a reference",
            link("href=\"&#x76;&#x62;&#x73;&#x63;&#x72;&#x69;&#x70;&#x74;&#x3a;x\""), plain);

        row("other attributes stay",
            "<a class=\"x\" href=\"javascript:alert(1)\" target=\"_blank\">click</a>",
            "<a class=\"x\" target=\"_blank\">click</a>");
        // A > inside a quoted value does not end the tag. Taking it for the end would hide the
        // href that follows.
        row("\">\" in an earlier value", "<a title=\"a>b\" href=\"javascript:alert(1)\">click</a>",
            "<a title=\"a>b\">click</a>");
        // The blank before the removed attribute has to stay here. Without it the result would be
        // x=1title=t, a single attribute with another value.
        row("next attribute without a blank",
            "<a x=1 href=\"javascript:alert(1)\"title=t>click</a>", "<a x=1 title=t>click</a>");
        // A slash after the tag name separates attributes like a blank does, and it is removed
        // along with the attribute.
        row("slash before the attribute", "<a/href=\"javascript:alert(1)\">click</a>",
            "<a>click</a>");
        // Each matching attribute goes, not just the first; otherwise removing that one would
        // bring the second into effect.
        row("two links in one tag", "<a href=\"javascript:a\" href=\"data:,b\">click</a>",
            "<a>click</a>");

        row("area", "<map><area shape=\"rect\" href=\"javascript:x\" alt=\"a\"></map>",
            "<map><area shape=\"rect\" alt=\"a\"></map>");
        row("iframe", "<iframe src=\"javascript:x\"></iframe>", "<iframe></iframe>");
        row("frame", "<frame src=\"data:text/html,x\">", "<frame>");
        row("embed", "<embed src=\"data:image/svg+xml,x\">", "<embed>");
        row("object", "<object data=\"javascript:x\"></object>", "<object></object>");
        row("form", "<form action=\"javascript:x\" method=\"post\"></form>",
            "<form method=\"post\"></form>");
        row("button", "<button formaction=\"javascript:x\">go</button>", "<button>go</button>");
        row("xlink:href", "<svg><a xlink:href=\"javascript:x\">t</a></svg>", "<svg><a>t</a></svg>");
        // Inside style, <!-- is plain text and the element ends at </style>, so the link after it
        // is live. A filter that skipped to --> as for a comment would miss it.
        row("after a comment ended inside style",
            "<style><!--</style><a href=\"javascript:x\">click</a>-->",
            "<style><!--</style><a>click</a>-->");

        // The literal is split before the "e" because a hex escape takes in every hex digit that
        // follows: \x9fe would be one escape that is too large.
        const QByteArray page = "<html>\r\n<body lang=\"de\">\n<p>Gr\xc3\xbc\xc3\x9f"
                                "e <a href=\"javascript:x\">hier</a>\r\n<img src=\"a.png\"></p>"
                                "\n</body>";
        row("the rest of the page stays byte for byte", page,
            QByteArray("<html>\r\n<body lang=\"de\">\n<p>Gr\xc3\xbc\xc3\x9f"
                       "e <a>hier</a>\r\n<img src=\"a.png\"></p>\n</body>"));
    }
    void scriptLinksAreRemovedTheirTextKept() {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, expected);
        int removed = 0;
        QCOMPARE(WithoutScriptLinks(page, &removed), expected);
        // Only more than zero is asked, since a row may hold several such attributes, as "two
        // links in one tag" does.
        QVERIFY(removed > 0);
    }

    void otherPagesStayAsTheyAre_data() {
        QTest::addColumn<QByteArray>("page");
        // The last two look like the scheme but are relative paths: one has no colon, and in the
        // other a slash comes before it.
        for (const char *address :
             {"http://example.org/a?b=1&amp;c=2", "https://example.org/", "mailto:ann@example.org",
              "pages/next.htm", "#chapter-2", "javascript/intro.htm", "./javascript:x"})
            QTest::newRow(address) << "<p><a href=\"" + QByteArray(address) + "\">click</a></p>";
        QTest::newRow("empty address") << QByteArray("<p><a href=\"\" name=x>click</a></p>");
        // A data address is removed from frames, embeds and links, but in a picture it only
        // carries the image and stays.
        QTest::newRow("picture from data") << QByteArray("<img src=\"data:image/png;base64,AA\">");
        QTest::newRow("script address as a title")
            << QByteArray("<a title=\"javascript:x\" href=\"http://example.org\">t</a>");
        QTest::newRow("script address as text") << QByteArray("<p>javascript:alert(1)</p>");
        QTest::newRow("in a comment") << QByteArray("<!-- <a href=\"javascript:x\">t</a> -->");
        QTest::newRow("in a script's text")
            << QByteArray("<script>s = '<a href=\"javascript:x\">';</script>");
        // The soft hyphen is not among the characters browsers drop, so the address does not
        // become a script one.
        QTest::newRow("unknown reference in the scheme")
            << QByteArray("<a href=\"java&shy;script:x\">t</a>");
        // The closing > never comes, and an HTML parser discards a tag cut off by the end of the
        // page, so no link arises.
        QTest::newRow("tag the page ends in") << QByteArray("<p>t <a href=\"javascript:x\"");
        QTest::newRow("no markup") << QByteArray("plain text, 3 < 4 > 2 & more");
    }
    void otherPagesStayAsTheyAre() {
        QFETCH(QByteArray, page);
        // Starts at a value the filter cannot count to, so 0 afterwards proves that it set the
        // number itself.
        int removed = -1;
        QCOMPARE(WithoutScriptLinks(page, &removed), page);
        QCOMPARE(removed, 0);
    }

    // Whether a conversion keeps the links is its request's choice
    // (test_wordlib): the filter itself always filters.
    void pageFilesAreFiltered() {
        const QString path = work.filePath("page.htm");
        const QByteArray page = "<p><a href=\"javascript:x\">click</a></p>\n";
        QVERIFY(writeFile(path, page));
        QString error;
        QVERIFY2(RemoveScriptLinks(path, error), qPrintable(error));
        QCOMPARE(readFile(path), QByteArray("<p><a>click</a></p>\n"));
    }

    // A page filtered on a full disk: the error names it, and the page stays
    // as it was rather than being replaced by what fitted.
    void aPageOnAFullDiskStaysAsItWas() {
        TSmallTmpfs disk;
        QString why;
        // Where such a disk cannot be mounted, the test is skipped with the reason instead of
        // failing.
        if (!disk.Mount(why))
            QSKIP(qPrintable(why));
        const QString path = disk.FilePath("page.htm");
        const QByteArray page = "<p><a href=\"javascript:x\">click</a></p>\n";
        QVERIFY(writeFile(path, page));
        // Filled only after the page has been written and closed, so the page itself is whole and
        // the filter's output is what finds no room.
        QVERIFY2(disk.Fill(why), qPrintable(why));
        QString error;
        QVERIFY(!RemoveScriptLinks(path, error));
        QVERIFY2(error.contains(path), qPrintable(error));
        QVERIFY2(error.contains("No space left on device"), qPrintable(error));
        QCOMPARE(readFile(path), page);
    }

    void aPageThatCannotBeReadFailsWithItsName() {
        const QString path = work.filePath("folder.htm");
        // A folder under the page's name exists but cannot be read as a file.
        QVERIFY(QDir().mkpath(path));
        QString error;
        QVERIFY(!RemoveScriptLinks(path, error));
        QVERIFY2(error.contains(path), qPrintable(error));
    }

    // The addresses of pictures exported into a folder of the work folder,
    // however the export wrote them, lead into the page's own pictures'
    // folder; every other address and byte stays.
    void addressesIntoAFolderAreMoved_data() {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("expected");
        // The percent-encoded bytes are not valid UTF-8, so they must pass through undecoded to
        // remain the same name.
        const QByteArray moved = "bad%FF%FE_files/";
        // Resolved against the page in /out/dir%E9/, the two steps up reach the root and the
        // address becomes /work/x/p_files/p_htm_1.png. That lies in the folder, so only
        // p_htm_1.png is kept behind the new prefix.
        QTest::newRow("relative, up and down")
            << QByteArray(R"(<img src="../../work/x/p_files/p_htm_1.png" width="9">)")
            << QByteArray(R"(<img src=")" + moved + R"(p_htm_1.png" width="9">)");
        QTest::newRow("absolute, single quotes")
            << QByteArray("<IMG SRC='file:///work/x/p_files/a%20b.gif'>")
            << QByteArray("<IMG SRC='" + moved + "a%20b.gif'>");
        QTest::newRow("bytes that are not UTF-8 in the rest")
            << QByteArray(R"(<img src="../../work/x/p_files/a%FF.png">)")
            << QByteArray(R"(<img src=")" + moved + R"(a%FF.png">)");
        QTest::newRow("unquoted background, link beside")
            << QByteArray(R"(<body background=../../work/x/p_files/bg.jpg><a href="other.doc">)")
            << QByteArray("<body background=" + moved + R"(bg.jpg><a href="other.doc">)");
        // p_filesX merely begins like the folder's name, so a comparison has to include the slash
        // after it. The address inside the comment is left alone too.
        QTest::newRow("other folders and addresses stay")
            << QByteArray(R"(<img src="../../work/x/p_filesX/a.png"><a href="http://h/p_files/">)"
                          R"(<img src="pic.png"><!-- <img src="../../work/x/p_files/c.png"> -->)")
            << QByteArray(R"(<img src="../../work/x/p_filesX/a.png"><a href="http://h/p_files/">)"
                          R"(<img src="pic.png"><!-- <img src="../../work/x/p_files/c.png"> -->)");
    }
    void addressesIntoAFolderAreMoved() {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, expected);
        // The arguments after the page are its own address, against which relative ones are
        // resolved, then the folder to look for and the prefix that replaces it.
        QCOMPARE(WithAddressesMoved(page, "file:///out/dir%E9/bad%FF%FE.htm", "/work/x/p_files",
                                    "bad%FF%FE_files/"),
                 expected);
    }
};

QTEST_GUILESS_MAIN(TestLinkFilter)
#include "test_linkfilter.moc"
