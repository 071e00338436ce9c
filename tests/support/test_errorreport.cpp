/*
 * Pins down the exact text of an error report in both of its forms, a mailto URL and plain text to
 * copy, and of the system description that goes into it. Values from os-release and uname are
 * gathered into a record, the record is turned into a description of several lines, and the report
 * joins those lines into one. The tests take these steps one by one with fixed input, and a few
 * also read the running machine, so they expect a Linux system. The catalogue lookup is state
 * shared by the whole process and is reset after each test.
 */
#include "support/catalog.h"
#include "support/errorreport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// Lets the record be a column of a data table: addColumn and QFETCH carry it in a QVariant, which
// needs the type known to Qt's meta-type system. The macro has to stand outside the namespace
// below.
Q_DECLARE_METATYPE(TOSVersionRecord)

namespace {

// ReportHead and the copied report further down spell out this address and the caption again, so a
// change here has to be made there too. The @ stays unencoded in the URL.
const QString Address = "support@quillmark.example";
const QString Caption = "Quillmark 2.0";

// The report up to and including the system line for Caption and a description
// of Debian 12 on kernel 6.1.
const QString ReportHead =
    "mailto:support@quillmark.example?Subject=Conversion%20Error%2C%20please%20help%21"
    "&Body=Please%20fill%20in%20details%20of%20your%20error%20to%20send%20in%20for%20support."
    "%0D%0A%0D%0A"
    "Product%20Name%20%3A%20Quillmark%202.0%0D%0A"
    "OS%20%3A%20Debian%20GNU%2FLinux%2012%20%28bookworm%29%20Linux%206.1.0-18-amd64"
    "%20%28Build%20%231%20SMP%29%0D%0A";
// Three lines here, but ReportHead has them on one: each line break becomes a blank, so
// "(bookworm)\nLinux" is expected as "%28bookworm%29%20Linux".
const QString Description = "Debian GNU/Linux 12 (bookworm)\nLinux 6.1.0-18-amd64\n(Build #1 SMP)";

// What uname gives on a Debian 12 machine.
TOSVersionRecord DebianKernel() {
    TOSVersionRecord record;
    record.kernelName = "Linux";
    record.kernelRelease = "6.1.0-18-amd64";
    record.kernelVersion = "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)";
    record.machine = "x86_64";
    return record;
}

// A failed QVERIFY leaves this helper only and the calling test runs on, though it is already
// marked as failed. The file is closed when it goes out of scope, so the content can be read as
// soon as the helper returns.
void WriteFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class TestErrorReport : public QObject {
    Q_OBJECT
  private slots:
    // Runs after every test and every data row. Without it the German lookup set by one test would
    // stay in force and break the English texts expected by the others.
    void cleanup() { SetCatalogLookup({}); }

    void urlEncode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("spacesAsPlus");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unreserved copied") << "AZaz09-._" << false << "AZaz09-._";
        QTest::newRow("blank as %20") << "a b" << false << "a%20b";
        QTest::newRow("blank as plus") << "a b" << true << "a+b";
        QTest::newRow("colon") << "OS : x" << false << "OS%20%3A%20x";
        QTest::newRow("CR LF") << "a\r\nb" << false << "a%0D%0Ab";
        // Besides the reserved characters, the tilde is encoded as well (%7E). The C++ escape \x1f
        // ends at the slash, since that is no hex digit, so the text starts with the single byte
        // 1F.
        QTest::newRow("upper-case hex") << "\x1f/?&=#~" << false << "%1F%2F%3F%26%3D%23%7E";
        // Text that looks encoded gets no special treatment: the % becomes %25 and the digits
        // stay, so "%20" turns into "%2520", while the real blank becomes a plus.
        QTest::newRow("percent with plus") << "%20 x" << true << "%2520+x";
        // The encoding works on UTF-8 bytes, not on characters: Ü gives the two bytes C3 9C and €
        // the three bytes E2 82 AC, each with its own percent sign.
        QTest::newRow("non-ASCII as UTF-8 bytes")
            << "Übersicht €" << false << "%C3%9Cbersicht%20%E2%82%AC";
        QTest::newRow("empty") << "" << true << "";
    }
    void urlEncode() {
        QFETCH(QString, text);
        QFETCH(bool, spacesAsPlus);
        QFETCH(QString, expected);
        QCOMPARE(URLEncode(text, spacesAsPlus), expected);
    }

    void composeErrorReport_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("hasOffice");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QString>("expected");
        const QStringList errors{"Error: /home/ann/Report 1.doc", "Fehler: Übersicht.doc"};
        // The office line has its place between the system line and the log heading, and is left
        // out altogether when no version is known.
        const QString officeLine = "Office%20Version%20%3A%2024%0D%0A";
        const QString logPart = "Error%20Logs%20%3A%20%0D%0A"
                                "Error%3A%20%2Fhome%2Fann%2FReport%201.doc%0D%0A"
                                "Fehler%3A%20%C3%9Cbersicht.doc%0D%0A";
        QTest::newRow("with office line")
            << Description << true << errors << ReportHead + officeLine + logPart;
        QTest::newRow("without office line")
            << Description << false << errors << ReportHead + logPart;
        // The log heading stays even when there is nothing to list under it.
        QTest::newRow("no errors") << Description << true << QStringList()
                                   << ReportHead + officeLine + "Error%20Logs%20%3A%20%0D%0A";
        // Cuts the head just before its system line, so that the next row can put one without a
        // description in its place.
        const QString headWithoutOS = ReportHead.left(ReportHead.indexOf("OS%20"));
        QTest::newRow("empty description")
            << "" << false << QStringList()
            << headWithoutOS + "OS%20%3A%20%0D%0AError%20Logs%20%3A%20%0D%0A";
    }
    void composeErrorReport() {
        QFETCH(QString, description);
        QFETCH(bool, hasOffice);
        QFETCH(QStringList, errors);
        QFETCH(QString, expected);
        // The table holds a plain flag. True stands for version 24, the number written in
        // officeLine.
        const std::optional<int> office = hasOffice ? std::optional<int>(24) : std::nullopt;
        const QString report = ComposeErrorReport(Address, Caption, description, office, errors);
        QCOMPARE(report, expected);
        // The main window hands the text over as an already encoded URL.
        const QUrl url = QUrl::fromEncoded(report.toLatin1(), QUrl::StrictMode);
        // Strict parsing refuses a stray percent sign or a forbidden character. The comparison of
        // toEncoded with the report then shows that Qt passes the text on unchanged, neither
        // decoding nor encoding it a second time.
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), QString("mailto"));
        QCOMPARE(QString::fromLatin1(url.toEncoded()), report);
    }

    // Without a mail program the report is shown to be copied: plain text,
    // nothing percent-encoded, no "mailto:".
    void reportToCopyIsPlainText() {
        const TErrorReport report =
            MakeErrorReport(Address, Caption, Description, 24,
                            {"Error: /home/ann/Report 1.doc", "Fehler: Übersicht.doc"});
        // Lines end in a bare LF here, not in the CR LF of the URL, and no line break follows the
        // last error. The address moves from the URL into the opening sentence.
        QCOMPARE(ReportToCopy(report),
                 QString("No mail program could be opened. Please send this report to "
                         "support@quillmark.example:\n\n"
                         "Subject: Conversion Error, please help!\n\n"
                         "Please fill in details of your error to send in for support.\n\n"
                         "Product Name : Quillmark 2.0\n"
                         "OS : Debian GNU/Linux 12 (bookworm) Linux 6.1.0-18-amd64 (Build #1 SMP)\n"
                         "Office Version : 24\n"
                         "Error Logs : \n"
                         "Error: /home/ann/Report 1.doc\n"
                         "Fehler: Übersicht.doc"));
    }

    void composeErrorReportTranslatesTexts() {
        SetCatalogLookup([](const QString &english) {
            if (english == "Conversion Error, please help!")
                return QString("Konvertierungsfehler!");
            if (english == "Error Logs : ")
                return QString("Fehlerprotokoll: ");
            // A null string means that the catalogue has no such text, and the English one is
            // used. The check for "Product Name" below relies on this.
            return QString();
        });
        const QString report = ComposeErrorReport(Address, Caption, "", std::nullopt, {"x"});
        // Translation comes before encoding: the exclamation mark of the German subject appears as
        // %21.
        QVERIFY(report.contains("?Subject=Konvertierungsfehler%21&Body="));
        QVERIFY(report.endsWith("Fehlerprotokoll%3A%20%0D%0Ax%0D%0A"));
        QVERIFY(report.contains("Product%20Name%20%3A%20"));
    }

    // The rows fix which field supplies each line. The heading is the pretty name, else name and
    // version, else the name, else the kernel name. An edition adds a line of its own, then come
    // the kernel line and the build line.
    void osDescription_data() {
        QTest::addColumn<TOSVersionRecord>("record");
        QTest::addColumn<QString>("expected");
        // Without a build id the kernel version fills the brackets of the last line. The machine
        // field is set in DebianKernel but appears nowhere in the text.
        const QString kernelLines =
            "Linux 6.1.0-18-amd64\n(Build #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01))";

        TOSVersionRecord debian = DebianKernel();
        debian.name = "Debian GNU/Linux";
        debian.version = "12 (bookworm)";
        debian.prettyName = "Debian GNU/Linux 12 (bookworm)";
        QTest::newRow("pretty name") << debian << "Debian GNU/Linux 12 (bookworm)\n" + kernelLines;

        // The build id wins over the kernel version, which is set here too. The edition gets its
        // line although the pretty name already mentions it, which makes four lines instead of
        // three.
        TOSVersionRecord edition = DebianKernel();
        edition.prettyName = "Fedora Linux 40 (Workstation Edition)";
        edition.variant = "Workstation Edition";
        edition.buildId = "20240415.0";
        QTest::newRow("edition and build id")
            << edition
            << "Fedora Linux 40 (Workstation Edition)\nWorkstation Edition\n"
               "Linux 6.1.0-18-amd64\n(Build 20240415.0)";

        TOSVersionRecord noPretty = debian;
        noPretty.prettyName.clear();
        QTest::newRow("name and version")
            << noPretty << "Debian GNU/Linux 12 (bookworm)\n" + kernelLines;

        TOSVersionRecord nameOnly = DebianKernel();
        nameOnly.name = "Arch Linux";
        QTest::newRow("name without version") << nameOnly << "Arch Linux\n" + kernelLines;

        // The kernel name serves as heading, so "Linux" opens both the first and the second line.
        QTest::newRow("missing os-release") << DebianKernel() << "Linux\n" + kernelLines;

        // The kernel line stays as an empty line when its fields are empty, so the build line is
        // still the third.
        TOSVersionRecord noUname;
        noUname.prettyName = "Debian GNU/Linux 12 (bookworm)";
        noUname.buildId = "2024";
        QTest::newRow("missing uname")
            << noUname << QString("Debian GNU/Linux 12 (bookworm)\n\n(Build 2024)");

        // With nothing known the result is empty, without blank lines or an empty pair of
        // brackets.
        QTest::newRow("empty record") << TOSVersionRecord() << QString();
    }
    void osDescription() {
        QFETCH(TOSVersionRecord, record);
        QFETCH(QString, expected);
        QCOMPARE(GetOSDescription(record), expected);
    }

    // Describes the machine the test runs on, so only the shape can be checked: three lines, or
    // four with an edition.
    void runningSystemDescription() {
        const QStringList lines = GetOSDescription().split('\n');
        QVERIFY2(lines.size() == 3 || lines.size() == 4, qPrintable(lines.join(" | ")));
        QVERIFY(lines.constFirst().size() > 0);
        // Counted from the end, because an edition line would shift the position from the start.
        // The size check above keeps the index in range.
        QVERIFY(lines.at(lines.size() - 2).startsWith("Linux "));
        QVERIFY(lines.constLast().startsWith("(Build ") && lines.constLast().endsWith(")"));
    }

    // Values follow the quoting rules of a shell. The literals carry C++ escapes on top of those
    // of the file, so \\\" in the source is \" in the line parsed.
    void parseOSReleaseValue_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unquoted") << "V=bookworm"
                                  << "bookworm";
        QTest::newRow("double quotes") << "V=\"12 (bookworm)\""
                                       << "12 (bookworm)";
        QTest::newRow("single quotes keep backslashes") << "V='a \"b\" \\$'"
                                                        << "a \"b\" \\$";
        // Inside double quotes a backslash is dropped before a quote, dollar sign, backquote or
        // backslash. Before the n it stays, so \n remains two characters and is no line break.
        QTest::newRow("escapes in double quotes") << "V=\"say \\\"hi\\\" \\$x \\`y\\` \\\\ \\n\""
                                                  << "say \"hi\" $x `y` \\ \\n";
        QTest::newRow("escape outside quotes") << "V=a\\ b\\\""
                                               << "a b\"";
        // Pieces that touch form one value, whatever their quotes: "a b", 'c d' and e join to "a
        // bc de".
        QTest::newRow("concatenated") << "V=\"a b\"'c d'e"
                                      << "a bc de";
        QTest::newRow("empty") << "V="
                               << "";
        QTest::newRow("empty quotes") << "V=\"\""
                                      << "";
        QTest::newRow("carriage return") << "V=\"x\"\r"
                                         << "x";
        // A missing closing quote does not cost the value: what follows the opening quote is taken
        // to the end of the line.
        QTest::newRow("unterminated quote") << "V=\"abc"
                                            << "abc";
    }
    void parseOSReleaseValue() {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        const QMap<QString, QString> values = ParseOSRelease(line);
        // value() gives an empty string for a missing key too, so the rows expecting an empty
        // value need this check to mean anything.
        QVERIFY(values.contains("V"));
        QCOMPARE(values.value("V"), expected);
    }

    void parseOSReleaseSkipsCommentsAndBadLines() {
        const QMap<QString, QString> values =
            ParseOSRelease("# NAME=comment\n\nnot an assignment\n=x\n1A=x\nA B=x\n"
                           "  ID=debian  \nID_LIKE=x\nID=ubuntu\n");
        // A key that is empty, starts with a digit or contains a blank drops its line. Of the two
        // ID lines the last decides, and ID_LIKE is a key of its own.
        const QMap<QString, QString> expected{{"ID", "ubuntu"}, {"ID_LIKE", "x"}};
        QCOMPARE(values, expected);
    }

    void readsOSReleaseFile() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("os-release");
        WriteFile(path, "# written by hand\r\n"
                        "NAME=\"Fedora Linux\"\r\n"
                        "PRETTY_NAME='Fedora Linux 40 (Workstation Edition)'\r\n"
                        "VERSION=\"40 (Workstation Edition)\"\r\n"
                        "VERSION_ID=40\r\n"
                        "VARIANT=\"Workstation \\\"Edition\\\"\"\r\n"
                        "VARIANT_ID=workstation\r\n"
                        "BUILD_ID=\"r\\u00e9 \\$1\"\r\n"
                        "ID=fedora\r\n"
                        "VERSION_CODENAME=\"Ümlaut\"\r\n");
        TOSVersionRecord record;
        QVERIFY(GetOSVersionRecord(record, path, dir.filePath("none")));
        QCOMPARE(record.name, QString("Fedora Linux"));
        QCOMPARE(record.prettyName, QString("Fedora Linux 40 (Workstation Edition)"));
        QCOMPARE(record.version, QString("40 (Workstation Edition)"));
        QCOMPARE(record.versionId, QString("40"));
        QCOMPARE(record.variant, QString("Workstation \"Edition\""));
        QCOMPARE(record.variantId, QString("workstation"));
        QCOMPARE(record.buildId, QString("r\\u00e9 $1"));
        QCOMPARE(record.id, QString("fedora"));
        QCOMPARE(record.versionCodename, QString("Ümlaut"));
        // The kernel fields come from the running system, not from the file, so the release can
        // only be checked for not being empty.
        QCOMPARE(record.kernelName, QString("Linux"));
        QVERIFY(!record.kernelRelease.isEmpty());
    }

    void fallsBackWhenFirstFileIsMissing() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fallback = dir.filePath("usr-lib-os-release");
        WriteFile(fallback, "NAME=Fallback\n");
        TOSVersionRecord record;
        // Left over from an earlier use of the record: reading has to clear fields the file does
        // not set, or values of two systems would mix.
        record.variant = "stale";
        QVERIFY(GetOSVersionRecord(record, dir.filePath("missing"), fallback));
        QCOMPARE(record.name, QString("Fallback"));
        QVERIFY(record.variant.isEmpty());

        // A first file that exists is used alone, even without the fields wanted.
        const QString first = dir.filePath("etc-os-release");
        WriteFile(first, "ID=other\n");
        // The record still holds the name "Fallback" from the first call, so the empty name below
        // shows both that it was cleared and that the second file was not read.
        QVERIFY(GetOSVersionRecord(record, first, fallback));
        QCOMPARE(record.id, QString("other"));
        QVERIFY(record.name.isEmpty());
    }

    void unameAloneWithoutAnyFile() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TOSVersionRecord record;
        // Having neither file is no failure: the call still returns true, with the kernel fields
        // filled.
        QVERIFY(GetOSVersionRecord(record, dir.filePath("a"), dir.filePath("b")));
        QVERIFY(record.prettyName.isEmpty() && record.name.isEmpty());
        QCOMPARE(record.kernelName, QString("Linux"));
        QVERIFY(GetOSDescription(record).startsWith("Linux\nLinux "));
    }
};

QTEST_APPLESS_MAIN(TestErrorReport)
#include "test_errorreport.moc"
