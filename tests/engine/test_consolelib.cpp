/*
 * Tests how external programs are run and how their output is judged, from shell one-liners up to
 * the real table converter. RunCaptured is tried directly, while ConvertWithTextConverter finds
 * its program through the resource folder override, which points either to a temporary folder with
 * a fake script or to the build folder. Input tables and worksheets are put together byte by byte,
 * so the expected HTML rows can be traced to single fields. The tests of stopping and killing
 * learn process ids from files their scripts write, and one of them starts this same program again
 * as a runner.
 */
#include "engine/consolelib.h"
#include "support/appfolders.h"
#include "support/catalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <csignal>

namespace {
// Set in the environment of this test program when it runs as a helper that
// only calls RunCaptured with the variable's value.
const char *const runnerVariable = "QUILLMARK_TEST_RUN_CAPTURED";

// A failed open marks the test as failed but returns only from this helper, not from its caller.
void WriteFile(const QString &path, const QByteArray &data) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(data);
}

// A missing file reads as empty, which PidFrom turns into 0 and ProcessGone takes as a process
// that has ended.
QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteScript(const QString &path, const QByteArray &body) {
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
}

// Quotes inside the word are not escaped, so this suits only words without them.
QString Quoted(const QString &word) {
    return u'"' + word + u'"';
}

// Gives 0 when the file is missing or holds no number; callers must check for that before trusting
// the id.
qint64 PidFrom(const QString &path) {
    return ReadFile(path).trimmed().toLongLong();
}

// True once the process has ended (a zombie nobody has reaped yet counts).
bool ProcessGone(qint64 pid) {
    // Signal 0 only asks whether the process exists. An error other than ESRCH, such as a refused
    // permission, means it is still there.
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return errno == ESRCH;
    const QByteArray stat = ReadFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The line looks like "123 (sleep) S 1 ...". The program name may itself contain a
    // parenthesis, so the last one is taken, and the state letter stands two characters after it.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    // An empty read means the process went away between the signal and this line.
    return stat.isEmpty() || (nameEnd >= 0 && stat.mid(nameEnd + 2, 1) == "Z");
}

void KillIfRunning(qint64 pid) {
    // Process id 0 would make kill signal the whole process group of the test, hence the check.
    if (pid > 0 && !ProcessGone(pid))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// A script that stores its process id in "<folder>/child" (written whole,
// so that a reader never sees half of it).
QByteArray StorePid(const QByteArray &what, const QByteArray &pid) {
    // The shell expands the id and takes the folder from its first argument. The rename puts the
    // finished file in place in one step, so a file that exists is complete.
    return "echo " + pid + " > \"$1/" + what + ".tmp\" && mv \"$1/" + what + ".tmp\" \"$1/" + what +
           "\"\n";
}

// ---- dBASE III tables, byte by byte ----

struct DbaseField {
    QByteArray name;
    char type;
    int length;
    int decimals;
};

// Longer text is cut, so a value always fills its field exactly and the fields after it stay in
// place.
QByteArray Padded(const QByteArray &text, int length) {
    return text.leftJustified(length, ' ', true);
}

// Builds header, field descriptors, records and end mark. The records are added as given: each
// must start with its deletion mark, a blank or "*", and be as long as the fields together plus
// one.
QByteArray DbaseTable(quint8 codePage, const QList<DbaseField> &fields,
                      const QList<QByteArray> &records) {
    // Starts at 1 for the deletion mark: fields of 10 and 6 bytes give records of 17.
    int recordLength = 1;
    for (const DbaseField &f : fields)
        recordLength += f.length;
    QByteArray data(32, '\0');
    data[0] = 0x03; // dBASE III without memo file
    // Years count from 1900, so 124 is 2024.
    data[1] = 124;  // last update 2024-03-15
    data[2] = 3;
    data[3] = 15;
    qToLittleEndian<quint32>(quint32(records.size()), data.data() + 4);
    // Length of the header up to the first record: with two fields 32 + 64 + 1 = 97, the last byte
    // being the carriage return after the descriptors.
    qToLittleEndian<quint16>(quint16(32 + 32 * fields.size() + 1), data.data() + 8);
    qToLittleEndian<quint16>(quint16(recordLength), data.data() + 10);
    // Tells the converter how to decode text: the tests use 0x03 for Windows-1252, 0x01 for DOS
    // code page 437 and 0x00 for none given.
    data[29] = char(codePage);
    for (const DbaseField &f : fields) {
        QByteArray descriptor(32, '\0');
        // Overwrites the start of the zeroed descriptor, so the name ends in zeros. It must stay
        // shorter than 11 bytes, because the type follows at offset 11.
        descriptor.replace(0, f.name.size(), f.name);
        descriptor[11] = f.type;
        descriptor[16] = char(f.length);
        descriptor[17] = char(f.decimals);
        data += descriptor;
    }
    data += '\r';
    for (const QByteArray &record : records)
        data += record;
    data += '\x1a';
    return data;
}

// ---- Lotus 1-2-3 records ----

QByteArray Le16(quint16 value) {
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray Le32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray LeDouble(double value) {
    QByteArray bytes(8, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The 10-byte extended real of Release 3.
QByteArray Extended(double value) {
    int exponent = 0;
    // For nonzero values the fraction lies from 0.5 up to 1, so scaling by 2^64 sets the top bit,
    // which this format stores explicitly. For -2.75 the fraction is 0.6875 with exponent 2, and
    // the mantissa becomes 0xB000000000000000.
    const double fraction = std::frexp(std::fabs(value), &exponent);
    QByteArray bytes(10, '\0');
    qToLittleEndian<quint64>(quint64(std::ldexp(fraction, 64)), bytes.data());
    // The format counts from a mantissa between 1 and 2, one power lower than frexp, and adds a
    // bias of 16383. For -2.75 that is 2 - 1 + 16383 = 0x4000, with the sign bit 0xC000.
    const quint16 signAndExponent = quint16((value < 0 ? 0x8000 : 0) | (exponent - 1 + 16383));
    qToLittleEndian(signAndExponent, bytes.data() + 8);
    return bytes;
}

// The length counts the body only, so a record with an empty body takes 4 bytes.
QByteArray Record(quint16 type, const QByteArray &body) {
    return Le16(type) + Le16(quint16(body.size())) + body;
}

// Release 2 cell address: format byte, column, row.
QByteArray At(quint16 col, quint16 row, quint8 format = 0xFF) {
    // The format byte decides how a number is shown: 0x02 turns 1234.5 into 1234.50 and 0x72 turns
    // 45366 into 2024-03-15, while the default leaves 3.25 as it is.
    return char(format) + Le16(col) + Le16(row);
}

// Release 3 cell address: row, sheet, column.
QByteArray At3(quint16 row, quint8 sheet, quint8 col) {
    // Row comes before column here, the reverse of Release 2, and the column has a single byte.
    return Le16(row) + char(sheet) + char(col);
}

// Labels begin with an alignment character, such as ' or ^, that must not reach the page, and 0x82
// is é in the DOS character set. The formula record carries its stored result, 45.25, and that is
// what the page shows.
QByteArray Release2Sheet() {
    return Record(0x00, Le16(0x0406))                                    // BOF
           + Record(0x0F, At(0, 0) + "'Name" + '\0')                     // LABEL A1
           + Record(0x0D, At(1, 0) + Le16(42))                           // INTEGER B1
           + Record(0x0E, At(0, 1) + LeDouble(3.25))                     // NUMBER A2
           + Record(0x10, At(1, 1) + LeDouble(45.25) + Le16(1) + "\x03") // FORMULA B2
           + Record(0x0F, At(2, 2) + "^R&D <1> \x82t\x82" + '\0')        // LABEL C3
           + Record(0x0E, At(0, 3, 0x02) + LeDouble(1234.5))             // fixed, 2 places
           + Record(0x0E, At(1, 3, 0x72) + LeDouble(45366))              // date
           + Record(0x01, {});                                           // EOF
}

QByteArray Release3Sheet() {
    QByteArray bof = Le16(0x1000) + Le16(4) + QByteArray(22, '\0');
    // Without this the é-like bytes of labels would have no stated character set; the labels below
    // use plain ASCII only.
    bof[16] = 0x01;                                        // default character group: code page 850
    // Small integers keep a flag in bit 0: 123 << 1 is plain 123, while a set flag makes bits 1 to
    // 3 choose a factor, here 5 times 0.05 = 0.25. In record 0x25 the low four bits give the power
    // of ten and 0x10 means divide, so 12345 becomes 123.45. The formula in A4 has a result ending
    // in two 0xFF bytes, which is no number; its text follows in a record of its own for the same
    // cell.
    return Record(0x00, bof)                               // BOF
           + Record(0x16, At3(0, 0, 0) + "\"Label" + '\0') // LABEL A1
           + Record(0x17, At3(0, 0, 1) + Extended(-2.75))  // NUMBER B1
           + Record(0x18, At3(1, 0, 0) + Le16(123 << 1))   // small integer A2
           + Record(0x18, At3(1, 0, 1) + Le16((5 << 4) | (2 << 1) | 1))  // 5 x 0.05 B2
           + Record(0x27, At3(2, 0, 0) + LeDouble(1e10 + 0.5))           // NUMBER A3
           + Record(0x25, At3(2, 0, 1) + Le32((12345u << 6) | 0x10 | 2)) // 12345 / 100 B3
           + Record(0x19, At3(3, 0, 2) + Extended(7) + "\x03\x00")       // FORMULA C4
           + Record(0x19, At3(3, 0, 0) + QByteArray(8, '\0') + "\xff\xff" + "\x03") +
           Record(0x1A, At3(3, 0, 0) + "text result" + '\0') // its text
           + Record(0x01, {});                               // EOF
}

// The rows of the page's only table.
QString TableOf(const QString &page) {
    const QString start = QStringLiteral("<table border=\"1\">\r\n");
    const qsizetype from = page.indexOf(start);
    const qsizetype to = page.indexOf(QStringLiteral("</table>"));
    // A missing, unclosed or second table yields a text that no expected rows equal, so the
    // comparison fails and says why.
    if (from < 0 || to < from || page.indexOf(start, from + 1) >= 0)
        return QStringLiteral("(not one table)");
    return page.mid(from + start.size(), to - from - start.size());
}
} // namespace

class TestConsolelib : public QObject {
    Q_OBJECT

  private slots:
    // Runs after each data row too. The override holds for the whole process and would otherwise
    // point later tests to a deleted temporary folder.
    void cleanup() { SetResourceFolderOverride(QString()); }

    void judgesTheConverterOutput_data() {
        QTest::addColumn<QByteArray>("converter");
        QTest::addColumn<bool>("staleHtml");
        QTest::addColumn<QString>("expected");
        // Stands for a message that names the HTML path, which is known only once the test has
        // made its folder.
        const QString noFile = QStringLiteral("<no file message>");
        // The converter is a shell fragment whose "$2" is the HTML path. Lower-case "error" in its
        // output means failure even with a page written, and the message comes back trimmed.
        QTest::newRow("error text wins over a written file")
            << QByteArray("printf '\\t Conversion error: bad table  \\n'; : > \"$2\"") << false
            << QStringLiteral("Conversion error: bad table");
        QTest::newRow("error on standard error")
            << QByteArray("echo 'fatal error' >&2") << false << QStringLiteral("fatal error");
        // The search for "error" is case-sensitive: with a page written, this output is ignored
        // and the error text stays empty.
        QTest::newRow("capital Error with a file is success")
            << QByteArray("echo 'Error in row 2'; : > \"$2\"") << false << QString();
        // With no page, the output itself is the message, untouched except for its line breaks.
        QTest::newRow("capital Error without a file stays untrimmed")
            << QByteArray("printf '  Error in row 2\\n'") << false
            << QStringLiteral("  Error in row 2\r\n");
        QTest::newRow("silent with a file is success")
            << QByteArray(": > \"$2\"") << false << QString();
        QTest::newRow("silent without a file") << QByteArray(":") << false << noFile;
        // The fake writes nothing, so the earlier page must be gone before the run or it would
        // pass for a result.
        QTest::newRow("an old file is deleted first") << QByteArray(":") << true << noFile;
    }

    void judgesTheConverterOutput() {
        QFETCH(QByteArray, converter);
        QFETCH(bool, staleHtml);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Spaces and quotes in the paths must reach the converter intact.
        const QString source = dir.filePath(QStringLiteral("my \"data\".dbf"));
        const QString html = dir.filePath(QStringLiteral("out page.htm"));
        // Put in front of the fake converter: a wrong argument prints a line containing "error",
        // which then shows up in the compared text. Single quotes keep the double quotes of the
        // source name literal in the shell.
        const QByteArray checkArguments =
            "if [ \"$#\" -ne 4 ] || [ \"$1\" != '" + source.toUtf8() + "' ] || [ \"$2\" != '" +
            html.toUtf8() +
            "' ] || [ \"$3\" != LOTUS32.CNV ] || [ \"$4\" != html32.cnv ]; then\n"
            "  echo \"error: unexpected arguments: $*\"; exit 1\nfi\n";
        // The script takes the converter's own file name, so the lookup in the overridden folder
        // finds it.
        WriteScript(dir.filePath(QLatin1String(tableConverterName)), checkArguments + converter);
        if (staleHtml)
            WriteFile(html, "<p>from an earlier run</p>");
        SetResourceFolderOverride(dir.path());

        // Set beforehand to show that success clears the text rather than leaving it alone.
        QString errorText = QStringLiteral("left over");
        ConvertWithTextConverter(source, html, errorText);

        if (expected == QLatin1String("<no file message>"))
            expected = MsgF("call word conversion dll error, can't create destination html file=%s",
                            {html});
        QCOMPARE(errorText, expected);
    }

    void aMissingConverterCannotRun() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The folder is empty, so the converter is not found there and starting it must fail.
        SetResourceFolderOverride(dir.path());
        const QString source = dir.filePath(QStringLiteral("a.wk1"));
        const QString html = dir.filePath(QStringLiteral("a.htm"));
        QString errorText;
        ConvertWithTextConverter(source, html, errorText);
        const QString commandLine = Quoted(dir.filePath(QLatin1String(tableConverterName))) + u' ' +
                                    Quoted(source) + u' ' + Quoted(html) +
                                    QStringLiteral(" \"LOTUS32.CNV\" \"html32.cnv\"");
        const QString start =
            QStringLiteral("can not run \"") + commandLine + QStringLiteral("\", ");
        // The reason after this start comes from the system and can vary, so only its presence is
        // checked.
        QVERIFY2(errorText.startsWith(start), qPrintable(errorText));
        QVERIFY2(errorText.size() > start.size(), "the system's reason is missing");
    }

    void runCapturedCollectsOutput_data() {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare LF becomes CR LF") << QStringLiteral("sh -c \"printf 'one\\ntwo\\n'\"")
                                               << QStringLiteral("one\r\ntwo\r\n");
        QTest::newRow("CR LF stays one line break")
            << QStringLiteral("sh -c \"printf 'one\\r\\ntwo'\"") << QStringLiteral("one\r\ntwo");
        // Text after a zero byte in the same read is dropped.
        QTest::newRow("a zero byte cuts its chunk")
            << QStringLiteral("sh -c \"printf 'abc\\0def'\"") << QStringLiteral("abc");
        QTest::newRow("standard error is collected")
            << QStringLiteral("sh -c \"printf oops >&2\"") << QStringLiteral("oops");
        QTest::newRow("the exit code does not matter")
            << QStringLiteral("sh -c \"echo hi; exit 3\"") << QStringLiteral("hi\r\n");
        // If the program inherited an open input, cat would wait for it and the run would not end.
        QTest::newRow("standard input is empty")
            << QStringLiteral("sh -c \"cat; echo done\"") << QStringLiteral("done\r\n");
        QString numbers;
        for (int i = 1; i <= 3000; ++i)
            numbers += QString::number(i) + QStringLiteral("\r\n");
        // seq writes 13893 bytes here, and a lost or split piece anywhere would show in the
        // comparison.
        QTest::newRow("long output is read to its end") << QStringLiteral("seq 1 3000") << numbers;
    }

    void runCapturedCollectsOutput() {
        QFETCH(QString, commandLine);
        QFETCH(QString, expected);
        QString output = QStringLiteral("left over");
        RunCaptured(commandLine, output);
        QCOMPARE(output, expected);
    }

    void runCapturedReportsAProgramThatCannotStart() {
        // The message repeats the command line with its own quotes inside the outer ones.
        const QString commandLine = QStringLiteral("\"/nonexistent/quillmark-tool\" one");
        QString output;
        RunCaptured(commandLine, output);
        const QString start =
            QStringLiteral("can not run \"") + commandLine + QStringLiteral("\", ");
        QVERIFY2(output.startsWith(start), qPrintable(output));
        QVERIFY2(output.size() > start.size(), "the system's reason is missing");
    }

    void stoppingARunKillsTheChildAndWhatItStarted() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString script = dir.filePath(QStringLiteral("sleeper"));
        // The grandchild's id is stored before the child's, so once the child file exists both ids
        // can be read. The final wait keeps the script running as the parent of sleep.
        WriteScript(script, "sleep 600 &\n" + StorePid("grandchild", "$!") +
                                StorePid("child", "$$") + "wait");
        const QString childFile = dir.filePath(QStringLiteral("child"));
        const QString grandchildFile = dir.filePath(QStringLiteral("grandchild"));
        // Reads the ids only on leaving, so it also cleans up when a check returns early.
        auto killLeftovers = qScopeGuard([&] {
            KillIfRunning(PidFrom(childFile));
            KillIfRunning(PidFrom(grandchildFile));
        });

        // Stop the run once the child is up. Should the stop not work, the
        // children are killed from here after a while, and the test fails.
        QElapsedTimer waited;
        waited.start();
        bool killedFromHere = false;
        QTimer poll;
        // The timer fires while RunCaptured waits, since nothing else handles events at that
        // point. The stop is repeated on each tick until the run returns.
        connect(&poll, &QTimer::timeout, [&] {
            if (QFileInfo::exists(childFile))
                StopCapturedRuns();
            if (waited.elapsed() > 20000 && !killedFromHere) {
                killedFromHere = true;
                // The sleep inherited the script's output, so killing the script alone could leave
                // that output open and the run still waiting.
                KillIfRunning(PidFrom(grandchildFile));
                KillIfRunning(PidFrom(childFile));
            }
        });
        poll.start(20);
        QString output;
        RunCaptured(Quoted(script) + u' ' + Quoted(dir.path()), output);
        poll.stop();
        QVERIFY2(!killedFromHere, "the run did not stop");

        const qint64 child = PidFrom(childFile), grandchild = PidFrom(grandchildFile);
        // Needed before the next checks: an id of 0 from a missing file would count as a process
        // that has ended.
        QVERIFY(child > 0 && grandchild > 0);
        // Polled, because a killed process may take a moment to disappear.
        QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(child), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(grandchild), 10000);
    }

    void aChildDiesWithItsKilledRunner() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString script = dir.filePath(QStringLiteral("sleeper"));
        // exec keeps the process id, so the stored id is that of the sleep itself.
        WriteScript(script, StorePid("child", "$$") + "exec sleep 600");
        const QString childFile = dir.filePath(QStringLiteral("child"));
        auto killLeftovers = qScopeGuard([&] { KillIfRunning(PidFrom(childFile)); });

        QProcess runner;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Makes the second copy of this program take the runner branch in main instead of running
        // the tests.
        environment.insert(QString::fromLatin1(runnerVariable),
                           Quoted(script) + u' ' + Quoted(dir.path()));
        runner.setProcessEnvironment(environment);
        runner.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(runner.waitForStarted());
        // The runner must not be killed before the child is up, or there would be nothing to
        // outlive it.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(childFile), 20000);

        // This sends SIGKILL, which leaves the runner no chance to clean up: the child must end
        // without its help.
        runner.kill();
        QVERIFY(runner.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(ProcessGone(PidFrom(childFile)), 10000);
    }

    void convertsDbaseTables_data() {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("expectedRows");

        const QList<DbaseField> nameAndAmount = {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 6, 2}};
        // Each record has 1 + 10 + 6 bytes. The one marked "*" must leave no row, and 0x80 must
        // become €, which Latin-1 would not give.
        QTest::newRow("Windows-1252 text and numbers, deleted record left out")
            << DbaseTable(0x03, nameAndAmount,
                          {" " + Padded("M\xfcller", 10) + "  1.50",
                           "*" + Padded("Deleted", 10) + "  9.99",
                           " " + Padded("Caf\xe9 \x80", 10) + "-12.25"})
            << QStringLiteral("<tr><th>NAME</th><th>AMOUNT</th></tr>\r\n"
                              "<tr><td>Müller</td><td>1.50</td></tr>\r\n"
                              "<tr><td>Café €</td><td>-12.25</td></tr>\r\n");

        const QList<DbaseField> mixed = {
            {"DAY", 'D', 8, 0}, {"OK", 'L', 1, 0}, {"NOTES", 'M', 10, 0}, {"TEXT", 'C', 12, 0}};
        // Records have 1 + 8 + 1 + 10 + 12 = 32 bytes. A memo field holds a block number, shown as
        // "(memo)" when filled; a blank date, a "?" logical and a blank memo give empty cells.
        QTest::newRow("dates, logicals, memos, markup; no code page is Windows-1252")
            << DbaseTable(0x00, mixed,
                          {" 20240315T         1" + Padded("a<b & \"c\"", 12),
                           "         ?          " + Padded("x\x80", 12)})
            << QStringLiteral("<tr><th>DAY</th><th>OK</th><th>NOTES</th><th>TEXT</th></tr>\r\n"
                              "<tr><td>2024-03-15</td><td>True</td><td>(memo)</td>"
                              "<td>a&lt;b &amp; &quot;c&quot;</td></tr>\r\n"
                              "<tr><td></td><td></td><td></td><td>x€</td></tr>\r\n");

        // 0x81 is ü in this code page, so decoding it as Windows-1252 would fail the comparison.
        QTest::newRow("DOS code page 437")
            << DbaseTable(0x01, {{"WORD", 'C', 6, 0}}, {" " + Padded("Gr\x81n", 6)})
            << QStringLiteral("<tr><th>WORD</th></tr>\r\n<tr><td>Grün</td></tr>\r\n");
    }

    void convertsDbaseTables() {
        QFETCH(QByteArray, table);
        QFETCH(QString, expectedRows);
        convertWithTheRealConverter(QStringLiteral("my table.dbf"), table, expectedRows);
    }

    void convertsLotusWorksheets_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("sheet");
        QTest::addColumn<QString>("expectedRows");
        // Cells without a record become empty ones, so every row is as wide as the widest, here
        // three columns.
        QTest::newRow("Release 2")
            << QStringLiteral("budget.wk1") << Release2Sheet()
            << QStringLiteral("<tr><td>Name</td><td>42</td><td></td></tr>\r\n"
                              "<tr><td>3.25</td><td>45.25</td><td></td></tr>\r\n"
                              "<tr><td></td><td></td><td>R&amp;D &lt;1&gt; été</td></tr>\r\n"
                              "<tr><td>1234.50</td><td>2024-03-15</td><td></td></tr>\r\n");
        QTest::newRow("Release 3, extension in capitals")
            << QStringLiteral("BUDGET.WK3") << Release3Sheet()
            << QStringLiteral("<tr><td>Label</td><td>-2.75</td><td></td></tr>\r\n"
                              "<tr><td>123</td><td>0.25</td><td></td></tr>\r\n"
                              "<tr><td>10000000000.5</td><td>123.45</td><td></td></tr>\r\n"
                              "<tr><td>text result</td><td></td><td>7</td></tr>\r\n");
    }

    void convertsLotusWorksheets() {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, sheet);
        QFETCH(QString, expectedRows);
        convertWithTheRealConverter(fileName, sheet, expectedRows);
    }

    void refusesWhatItCannotConvert_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        const QByteArray table = DbaseTable(0x03, {{"NAME", 'C', 4, 0}}, {" abcd", " efgh"});
        QByteArray wrongRecordLength = table;
        // Offset 10 is the low byte of the record length, which is 5 for one field of 4 bytes.
        wrongRecordLength[10] = 9;
        const QByteArray sheet = Release2Sheet();
        QTest::newRow("unknown extension") << QStringLiteral("notes.txt") << QByteArray("hello");
        // Empty content tells the test not to create the source at all.
        QTest::newRow("missing source") << QStringLiteral("gone.dbf") << QByteArray();
        // Removes the end mark and the last 3 bytes of the second record, while the header still
        // promises two.
        QTest::newRow("truncated table") << QStringLiteral("t.dbf") << table.left(table.size() - 4);
        QTest::newRow("record length not matching the fields")
            << QStringLiteral("t.dbf") << wrongRecordLength;
        QTest::newRow("not a worksheet") << QStringLiteral("t.wk2") << QByteArray("hello, world");
        // The end record has no body, so these 4 bytes are exactly that record.
        QTest::newRow("worksheet without its end")
            << QStringLiteral("t.wk1") << sheet.left(sheet.size() - 4);
        QTest::newRow("unknown worksheet version")
            << QStringLiteral("t.wk4") << Record(0x00, Le16(0x5120)) + Record(0x01, {});
    }

    void refusesWhatItCannotConvert() {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath(fileName);
        if (!content.isEmpty())
            WriteFile(source, content);
        const QString html = dir.filePath(QStringLiteral("page.htm"));
        SetResourceFolderOverride(QString::fromUtf8(QUILLMARK_BUILD_DIR));

        QString errorText;
        ConvertWithTextConverter(source, html, errorText);
        // The word must be there in lower case, since that is what marks converter output as a
        // failure.
        QVERIFY2(errorText.contains(QStringLiteral("error")), qPrintable(errorText));
        QVERIFY(errorText == errorText.trimmed());
        // A refused source must not leave a partial page behind.
        QVERIFY(!QFileInfo::exists(html));
    }

  private:
    void convertWithTheRealConverter(const QString &fileName, const QByteArray &content,
                                     const QString &expectedRows) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath(fileName);
        WriteFile(source, content);
        const QString html = dir.filePath(QStringLiteral("~Quillmark/page one.htm"));
        // The page goes into a subfolder that must exist before the converter writes there.
        QVERIFY(QDir().mkpath(QFileInfo(html).path()));
        SetResourceFolderOverride(QString::fromUtf8(QUILLMARK_BUILD_DIR));

        QString errorText;
        ConvertWithTextConverter(source, html, errorText);
        QCOMPARE(errorText, QString());
        // Decoded as UTF-8, matching the charset the page must declare, so letters such as ü
        // compare as characters.
        const QString page = QString::fromUtf8(ReadFile(html));
        QVERIFY(page.contains(QStringLiteral("<meta charset=\"utf-8\">")));
        QCOMPARE(TableOf(page), expectedRows);
    }
};

// The test program doubles as a runner that another test can kill.
int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QString runnerCommand = qEnvironmentVariable(runnerVariable);
    // Comes before any test is set up, so the runner never starts the suite and so never starts
    // itself again.
    if (!runnerCommand.isEmpty()) {
        QString output;
        RunCaptured(runnerCommand, output);
        // The output is dropped: the runner exists only to be killed while the run is going on.
        return 0;
    }
    TestConsolelib test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_consolelib.moc"
