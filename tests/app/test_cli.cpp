// The program run from a terminal: build/quillmark converting folders through
// a real LibreOffice, without a display.

#include "app/commandoptions.h"
#include "app/profilefile.h"
#include "app/runmutex.h"
#include "app/settings.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/language.h"
#include "tests/common/offices.h"
#include "tests/common/smalltmpfs.h"
#include "tests/common/specialfiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString Program = QStringLiteral(QUILLMARK_BUILD_DIR "/quillmark");
const QString Fixtures = QStringLiteral(QUILLMARK_SOURCE_DIR "/tests/engine/fixtures/");

QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList nonEmptyLines(const QString &text) {
    return text.split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
}

// The files below the folder whose bytes hold the text.
QStringList filesHolding(const QString &folder, const QByteArray &text) {
    QStringList found;
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        QFile file(walk.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            found << file.fileName();
    }
    return found;
}

// Whether the page was written whole: read to its end it closes its body and
// itself, holds the document's text from first word to last, and every
// picture it links lies beside it, whole.
bool isWholeReportPage(const QString &page, QString &problem) {
    const QString html = readText(page);
    const QString end = html.trimmed().right(32);
    if (!end.endsWith("</html>") || !end.contains("</body>")) {
        problem = page + " ends with: " + end;
        return false;
    }
    for (const char *word : {"Quarterly", "Birnen"}) {
        if (!html.contains(QString::fromUtf8(word))) {
            problem = page + " lacks " + word;
            return false;
        }
    }
    const QRegularExpression picture("<img src=\"([^\"]+)\"");
    for (const QRegularExpressionMatch &match : picture.globalMatch(html)) {
        const QString file = QFileInfo(page).path() + "/" + match.captured(1);
        QFile bytes(file);
        // A PNG ends with its IEND chunk.
        if (!bytes.open(QIODevice::ReadOnly) ||
            (file.endsWith(".png") && !bytes.readAll().endsWith("IEND\xAE\x42\x60\x82")) ||
            bytes.size() == 0) {
            problem = page + " links a picture that is not whole: " + file;
            return false;
        }
    }
    return true;
}

int countSuccessLines(const QString &text) {
    return int(text.count(QStringLiteral("        successfully convert ")));
}

// The standard output of a running program until it has told of `count`
// converted files, it ends, or two minutes pass.
QString outputUntilConverted(QProcess &process, int count) {
    QString out;
    QElapsedTimer waited;
    waited.start();
    while (countSuccessLines(out) < count && waited.elapsed() < 120000 &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(50);
        out += QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    return out;
}

// The standard output of a running program until it holds the text, it
// ends, or two minutes pass.
QString outputUntilItHolds(QProcess &process, const QString &text) {
    QString out;
    QElapsedTimer waited;
    waited.start();
    while (!out.contains(text) && waited.elapsed() < 120000 &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(50);
        out += QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    return out;
}

bool noOfficeUsing(const QString &folder) {
    QElapsedTimer waited;
    waited.start();
    while (!OfficesUsing(folder).isEmpty()) {
        if (waited.elapsed() > 15000)
            return false;
        QTest::qWait(100);
    }
    return true;
}

// Names that hold what a shell, a mask or a line-based file would read as
// something else.
struct OddName {
    const char *row;
    QString name;
    QString page;
    QStringList neighbours; // what a reading as a mask would also convert
};
QList<OddName> oddNames() {
    const QString longName = QString(246, u'a');
    return {
        {"semicolon", "semi;colon.docx", "semi;colon.htm", {"colon.docx", "semi"}},
        {"brackets", "[brackets].docx", "[brackets].htm", {"s.docx", "b.docx"}},
        {"parentheses", "Report (final).docx", "Report (final).htm", {"Report.docx"}},
        {"command substitution", "$(touch X.docx", "$(touch X.htm", {"X.docx"}},
        {"question mark", "what?.docx", "what?.htm", {"whatX.docx"}},
        {"star", "star*.docx", "star*.htm", {"starlet.docx"}},
        {"tab", "tab\there.docx", "tab\there.htm", {"tab.docx"}},
        {"backtick", "back`touch Y`tick.docx", "back`touch Y`tick.htm", {"Y.docx"}},
        {"newline", "new\nline.docx", "new\nline.htm", {"new.docx"}},
        {"250 bytes", longName + ".doc", longName + ".htm", {"a.doc"}},
    };
}

// Whether the process holds the file open (a descriptor of it is listed
// under /proc): it has opened the FIFO and waits for its data.
bool HoldsOpen(qint64 processId, const QString &path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QString("/proc/%1/fd").arg(processId));
    for (const QString &fd : descriptors.entryList(QDir::AllEntries | QDir::System)) {
        if (QFileInfo(descriptors.filePath(fd)).symLinkTarget() == canonical)
            return true;
    }
    return false;
}

struct RunResult {
    int exitCode = -1;
    QString out;
    QString err;     // without the summary line
    QString summary; // the last line on standard error when it is the summary
};

// "519 files: 493 converted, 26 failed in 29.7 s" at the end of standard error;
// a stopped run's with ", 17 not converted (stopped)" before " in".
const QRegularExpression SummaryLine(R"((?:^|\n)(\d+ files?: (\d+) converted, (\d+) failed)"
                                     R"((?:, (\d+) not converted \(stopped\))? in \d+\.\d s)\n$)");

// The summary taken off the end of standard error.
void TakeSummary(RunResult &result) {
    const QRegularExpressionMatch match = SummaryLine.match(result.err);
    if (!match.hasMatch())
        return;
    result.summary = match.captured(1);
    result.err.truncate(match.capturedStart(1));
}

// The records of a "--format" run, each as the fields outcome, source, page,
// reason, note; TSV's escapes are undone.
QList<QStringList> ReadRecords(const QString &out, const QString &format) {
    QList<QStringList> records;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
        if (format == "json") {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            QStringList fields;
            for (const char *key : {"outcome", "source", "page", "reason", "note"})
                fields << object.value(key).toString();
            records << fields;
            continue;
        }
        QStringList fields = line.split(u'\t');
        for (QString &field : fields) {
            static const QRegularExpression escape(R"(\\(.))");
            QString unescaped;
            qsizetype at = 0;
            for (auto it = escape.globalMatch(field); it.hasNext();) {
                const QRegularExpressionMatch found = it.next();
                const QChar c = found.captured(1).at(0);
                unescaped += field.mid(at, found.capturedStart() - at) +
                             (c == u't' ? u'\t' : c == u'n' ? u'\n' : c == u'r' ? u'\r' : c);
                at = found.capturedEnd();
            }
            field = unescaped + field.mid(at);
        }
        records << fields;
    }
    return records;
}
} // namespace

class TestCli : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    int caseNumber = 0;
    QString caseDir; // this test's own folder
    QString home;    // the data folder of every run

    QProcessEnvironment environment(const QString &dataFolder) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUILLMARK_HOME", dataFolder);
        env.insert("TMPDIR", work.filePath("tmp"));
        env.insert("XDG_RUNTIME_DIR", work.filePath("run"));
        env.insert("BROWSER", "true");
        env.insert("XDG_CONFIG_HOME", work.filePath("config"));
        env.insert("LANG", "C.UTF-8"); // the messages below are English
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM"); // the program chooses offscreen itself
        return env;
    }

    void start(QProcess &process, const QStringList &arguments, const QString &workingDir = {},
               const QString &dataFolder = {}) {
        process.setProcessEnvironment(environment(dataFolder.isEmpty() ? home : dataFolder));
        process.setWorkingDirectory(workingDir.isEmpty() ? caseDir : workingDir);
        process.start(Program, arguments);
    }

    RunResult run(const QStringList &arguments, const QString &workingDir = {},
                  const QString &dataFolder = {}) {
        QProcess process;
        start(process, arguments, workingDir, dataFolder);
        return finish(process);
    }

    RunResult finish(QProcess &process) {
        RunResult result;
        if (!process.waitForFinished(180000)) {
            process.kill();
            process.waitForFinished();
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        TakeSummary(result);
        return result;
    }

    QString src(const QString &name = {}) const { return caseDir + "/src/" + name; }

    // src/: report.docx, letter.doc, notes.rtf, readme.txt and sub/more.docx.
    void makeSources() {
        QDir().mkpath(src("sub"));
        QFile::copy(Fixtures + "report.docx", src("report.docx"));
        QFile::copy(Fixtures + "report.doc", src("letter.doc"));
        QFile::copy(Fixtures + "report.rtf", src("notes.rtf"));
        QFile::copy(Fixtures + "report.txt", src("readme.txt"));
        QFile::copy(Fixtures + "report.docx", src("sub/more.docx"));
    }

    QString expand(QString text) const {
        return text.replace("{src}", caseDir + "/src").replace("{case}", caseDir);
    }

    QString errorLog() const { return home + "/error.log"; }

    // Runs the program with arguments written in the escapes of printf's %b
    // ("bad\\xff.docx"): they reach it as the bytes they stand for, which an
    // argument of QProcess cannot carry (it would give U+FFFD).
    RunResult runWithBytes(const QStringList &arguments, const QString &dataFolder = {}) {
        QProcess process;
        process.setProcessEnvironment(environment(dataFolder.isEmpty() ? home : dataFolder));
        process.setWorkingDirectory(caseDir);
        process.start(
            "/bin/bash",
            QStringList{"-c",
                        R"sh(args=(); for a in "$@"; do args+=("$(printf '%b' "$a")"); )sh"
                        R"sh(done; exec "$0" "${args[@]}")sh",
                        Program} +
                arguments);
        return finish(process);
    }

    // The bytes of a path below this test's folder.
    QByteArray raw(const QByteArray &relative) const {
        return QFile::encodeName(caseDir) + '/' + relative;
    }
    bool rawExists(const QByteArray &relative) const {
        struct stat info {};
        return ::stat(raw(relative).constData(), &info) == 0;
    }
    QString readRaw(const QByteArray &relative) const {
        QFile file;
        const int fd = ::open(raw(relative).constData(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
                   ? QString::fromUtf8(file.readAll())
                   : QString();
    }
    void copyToRaw(const QString &fixture, const QByteArray &relative) const {
        const QByteArray target = raw(relative);
        const qsizetype slash = target.lastIndexOf('/');
        QVERIFY(std::filesystem::create_directories(target.left(slash).toStdString()) ||
                std::filesystem::is_directory(target.left(slash).toStdString()));
        QVERIFY(std::filesystem::copy_file(QFile::encodeName(Fixtures + fixture).toStdString(),
                                           target.toStdString()));
    }

    // The work folders of runs in the shared temporary folder.
    QStringList workFolders() const {
        return QDir(work.filePath("tmp"))
            .entryList({"quillmark-*"}, QDir::AllEntries | QDir::Hidden);
    }

  private slots:
    void initTestCase() {
        QVERIFY(work.isValid());
        QVERIFY2(QFileInfo(Program).isExecutable(), qPrintable(Program));
        QDir(work.path()).mkpath("tmp");
        QDir(work.path()).mkpath("run");
        QFile::setPermissions(work.filePath("run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        home = work.filePath("home");
    }

    void init() {
        caseDir = work.filePath(QString("case%1").arg(++caseNumber));
        QDir().mkpath(caseDir);
        makeSources();
        QFile::remove(errorLog());
    }

    void cleanupTestCase() { QVERIFY(noOfficeUsing(work.path())); }

    void conversions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("workingDir");
        QTest::addColumn<QStringList>("pages");  // made
        QTest::addColumn<QStringList>("absent"); // not made
        QTest::newRow("/s with a sub-folder")
            << QStringList{"{src}/*.docx", "/S", "/d:{case}/out"} << ""
            << QStringList{"out/report.htm", "out/sub/more.htm", "out/report_files"}
            << QStringList{"out/letter.htm", "src/report.htm"};
        QTest::newRow("/d: relative to the working directory")
            << QStringList{"{src}/", "/d:Pages"} << "{case}" << QStringList{"Pages/letter.htm"}
            << QStringList{"Pages/report.htm", "src/letter.htm"};
        QTest::newRow("beside the source without /d:")
            << QStringList{"{src}/*.rtf"} << "" << QStringList{"src/notes.htm"}
            << QStringList{"src/report.htm"};
        QTest::newRow("/dfn: names every page")
            << QStringList{"{src}/*.docx", "/s", "/dfn:{case}/out/Result.htm"} << ""
            << QStringList{"out/Result.htm", "out/sub/Result.htm"} << QStringList{"out/report.htm"};
        QTest::newRow("/ef: words replace /e: words")
            << QStringList{"{src}/*.*", "/e:notes", "/ef:{case}/words.txt", "/d:{case}/out"} << ""
            << QStringList{"out/notes.htm", "out/report.htm", "out/letter.htm"}
            << QStringList{"out/readme.htm"};
        QTest::newRow("mask in another case")
            << QStringList{"{src}/*.RTF", "/d:{case}/out"} << "" << QStringList{"out/notes.htm"}
            << QStringList{"out/report.htm", "out/letter.htm"};
        QTest::newRow("an existing folder without trailing slash")
            << QStringList{"{src}", "/s", "/d:{case}/out"} << ""
            << QStringList{"out/letter.htm"} << QStringList{"out/sub/more.htm", "out/report.htm"};
        QTest::newRow("two sources: both converted")
            << QStringList{"{src}/sub/*.docx", "{src}/*.rtf", "/d:{case}/out"} << ""
            << QStringList{"out/more.htm", "out/notes.htm"}
            << QStringList{"out/sub/more.htm", "out/report.htm"};
    }
    void conversions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, workingDir);
        QFETCH(QStringList, pages);
        QFETCH(QStringList, absent);
        QFile words(caseDir + "/words.txt");
        QVERIFY(words.open(QIODevice::WriteOnly));
        words.write("draft\r\nreadme\r\n");
        words.close();
        for (QString &argument : arguments)
            argument = expand(argument);

        const RunResult result = run(arguments, expand(workingDir));
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        QVERIFY2(result.err.trimmed().isEmpty(), qPrintable(result.err));
        for (const QString &page : pages)
            QVERIFY2(QFileInfo::exists(caseDir + "/" + page), qPrintable(page + "\n" + result.out));
        for (const QString &page : absent)
            QVERIFY2(!QFileInfo::exists(caseDir + "/" + page), qPrintable(page));

        const QStringList lines = nonEmptyLines(result.out);
        const int htmlPages = int(pages.filter(".htm").size());
        QCOMPARE(countSuccessLines(result.out), htmlPages);
        const QRegularExpression shape(
            "^\\d\\d:\\d\\d:\\d\\d        successfully convert /\\S+ to /\\S+\\.htm$");
        const QString dayLog = readText(home + QDate::currentDate().toString("/dd") + ".log");
        for (const QString &line : lines) {
            QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
            QVERIFY2(dayLog.contains(line + "\r\n"), qPrintable(line));
        }
        QVERIFY(!QFileInfo::exists(errorLog()));
    }

    // Every argument that is no option is a source, as a shell expands a
    // glob into many: each converts with the run's options, one naming
    // nothing is one error line and counts in the exit code, and a page
    // named by --dest-file takes one source only.
    void everyOperandIsASource_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("pages"); // made
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error"); // the one error line holds it; empty: none
        QTest::newRow("a glob expanded into 5 files")
            << QStringList{"--dest={case}/out", "{src}/letter.doc", "{src}/notes.rtf",
                           "{src}/readme.txt", "{src}/report.docx", "{src}/sub/more.docx"}
            << QStringList{"out/letter.htm", "out/notes.htm", "out/readme.htm", "out/report.htm",
                           "out/more.htm"}
            << 0 << "";
        // As the desktop entry's action runs it, with the files chosen.
        QTest::newRow("files alone: each page beside its file")
            << QStringList{"{src}/notes.rtf", "{src}/readme.txt", "{src}/sub/more.docx"}
            << QStringList{"src/notes.htm", "src/readme.htm", "src/sub/more.htm"} << 0 << "";
        QTest::newRow("a folder without its slash, and a file")
            << QStringList{"src", "src/notes.rtf", "-d", "out"}
            << QStringList{"out/letter.htm", "out/notes.htm"} << 0 << "";
        QTest::newRow("a missing source among good ones")
            << QStringList{"{src}/report.docx", "{case}/nothere/x.docx", "{src}/notes.rtf",
                           "--dest={case}/out"}
            << QStringList{"out/report.htm", "out/notes.htm"} << 1
            << "Error, \"{case}/nothere/x.docx\" is not exists!";
        QTest::newRow("--dest-file with two sources")
            << QStringList{"{src}/report.docx", "{src}/notes.rtf", "--dest-file={case}/out/a.htm"}
            << QStringList{} << 2 << "--dest-file names one page: give it one source only";
        QTest::newRow("--dest-file named .html")
            << QStringList{"{src}/report.docx", "--dest-file={case}/out/page.html"}
            << QStringList{"out/page.html"} << 0 << "";
    }
    void everyOperandIsASource() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, pages);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        for (QString &argument : arguments)
            argument = expand(argument);

        const RunResult result = run(arguments);

        QVERIFY2(result.exitCode == exitCode, qPrintable(result.out + result.err));
        QCOMPARE(countSuccessLines(result.out), pages.size());
        for (const QString &page : pages)
            QVERIFY2(readText(caseDir + "/" + page).contains(QString::fromUtf8("Grüße")),
                     qPrintable(page + "\n" + result.out));
        const QStringList made = QDir(caseDir + "/out").entryList({"*.htm*"}, QDir::Files);
        QCOMPARE(made.size(), std::count_if(pages.begin(), pages.end(), [](const QString &page) {
                     return page.startsWith("out/");
                 }));
        const QStringList errors = nonEmptyLines(result.err);
        if (error.isEmpty()) {
            QCOMPARE(errors, QStringList());
        } else if (exitCode == 2) {
            QCOMPARE(errors.first(), error);
            QVERIFY(result.err.contains("Usage: quillmark"));
        } else {
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors.first().endsWith("   " + expand(error)), qPrintable(result.err));
        }
    }

    // A name without "*" or "?" that names nothing is a missing source: one
    // error line counted in the exit code, and never the files of the folder
    // it would lie in, which "Delete Source File After Conversion" would
    // delete. The good source beside it still converts; a mask still
    // converts its folder.
    void namesOfNothingConvertNoFolder_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("listed"); // the --list file's lines; empty: no list
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error"); // the one error line ends with it; empty: none
        QTest::addColumn<QStringList>("pages");
        const QStringList good = {"src/notes.rtf", "-d", "out"};
        QTest::newRow("in/report") << QStringList{"src/report"} + good << "" << 1
                                   << "Error, \"{case}/src/report\" is not exists!"
                                   << QStringList{"out/notes.htm"};
        QTest::newRow("nothere") << QStringList{"nothere"} + good << "" << 1
                                 << "Error, \"{case}/nothere\" is not exists!"
                                 << QStringList{"out/notes.htm"};
        QTest::newRow("missing.doc") << QStringList{"missing.doc"} + good << "" << 1
                                     << "Error, \"{case}/missing.doc\" is not exists!"
                                     << QStringList{"out/notes.htm"};
        QTest::newRow("absolute, in a folder of documents")
            << QStringList{"{src}/nosuchfile"} + good << "" << 1
            << "Error, \"{case}/src/nosuchfile\" is not exists!" << QStringList{"out/notes.htm"};
        QTest::newRow("a --list line")
            << QStringList{"--list=list.txt", "-d", "out"} << "src/report\nsrc/notes.rtf\n" << 1
            << "Error, \"src/report\" is not exists!" << QStringList{"out/notes.htm"};
        QTest::newRow("a mask with *")
            << QStringList{"src/*.doc"} + good << "" << 0 << ""
            << QStringList{"out/letter.htm", "out/notes.htm"};
        QTest::newRow("a folder with its slash")
            << QStringList{"src/"} + good << "" << 0 << ""
            << QStringList{"out/letter.htm", "out/notes.htm"};
    }
    void namesOfNothingConvertNoFolder() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, listed);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QFETCH(QStringList, pages);
        const QString ownHome = caseDir + "/home";
        QDir().mkpath(ownHome);
        TProfileFile settings(ownHome + "/set.ini");
        QVERIFY(settings.writeString(SettingsSection, KeyDeleteSourceAfterConversion, "1"));
        if (!listed.isEmpty()) {
            QFile list(caseDir + "/list.txt");
            QVERIFY(list.open(QIODevice::WriteOnly));
            list.write(listed.toUtf8());
        }
        for (QString &argument : arguments)
            argument = expand(argument);

        const RunResult result = run(arguments, caseDir, ownHome);

        QVERIFY2(result.exitCode == exitCode, qPrintable(result.out + result.err));
        const QStringList errors = nonEmptyLines(result.err);
        if (error.isEmpty()) {
            QCOMPARE(errors, QStringList());
        } else {
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors.first().endsWith(expand(error)), qPrintable(errors.first()));
        }
        QStringList made = QDir(caseDir + "/out").entryList({"*.htm"}, QDir::Files);
        made.sort();
        QStringList expected;
        for (const QString &page : std::as_const(pages))
            expected << QFileInfo(page).fileName();
        QCOMPARE(made, expected);
        QCOMPARE(countSuccessLines(result.out), pages.size());
        // Only what was converted was deleted.
        QCOMPARE(QFileInfo::exists(src("letter.doc")), !pages.contains("out/letter.htm"));
        QVERIFY(QFileInfo::exists(src("report.docx")));
    }

    // A destination format that is none is a usage error naming the formats
    // there are: nothing is converted and no office starts. The one format
    // there is converts as before.
    void unknownDestinationFormatIsAUsageError_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("code"); // in the error; empty with exitCode 0: none
        QTest::addColumn<int>("exitCode");
        QTest::newRow("--dest-format=pdf") << "--dest-format=pdf" << "pdf" << 2;
        QTest::newRow("--dest-format=9") << "--dest-format=9" << "9" << 2;
        QTest::newRow("--dest-format=") << "--dest-format=" << "" << 2;
        QTest::newRow("/f:9") << "/f:9" << "9" << 2;
        QTest::newRow("/f:") << "/f:" << "" << 2;
        QTest::newRow("/f: 8") << "/f: 8" << " 8" << 2;
        QTest::newRow("--dest-format=8") << "--dest-format=8" << "" << 0;
        QTest::newRow("/F:8") << "/F:8" << "" << 0;
    }
    void unknownDestinationFormatIsAUsageError() {
        QFETCH(QString, option);
        QFETCH(QString, code);
        QFETCH(int, exitCode);
        const QString ownHome = caseDir + "/home";
        const RunResult result =
            run({src("notes.rtf"), option, "-d", caseDir + "/out", "--verbose"}, {}, ownHome);
        QVERIFY2(result.exitCode == exitCode, qPrintable(result.out + result.err));
        if (exitCode == 0) {
            QVERIFY(readText(caseDir + "/out/notes.htm").contains(QString::fromUtf8("Köln")));
            return;
        }
        const QStringList errors = nonEmptyLines(result.err);
        QVERIFY(!errors.isEmpty());
        QCOMPARE(errors.first(), "Error, the destination format " + code +
                                     " is not one of the formats: 8=Html Files(*.htm;*.html)");
        QVERIFY(result.err.contains("Usage: quillmark"));
        QCOMPARE(result.out, QString());
        QVERIFY(!result.err.contains("Starting LibreOffice"));
        QVERIFY(!QFileInfo::exists(caseDir + "/out"));
        QVERIFY(!QFileInfo::exists(ownHome + "/office"));
    }

    // "--dest-file=-": standard output holds the page alone, for a pipe;
    // nothing is written beside the source and no picture is kept.
    void pageToStandardOutput() {
        const RunResult result = run({"--dest-file=-", src("report.docx")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QCOMPARE(result.err, QString());
        QVERIFY2(result.out.trimmed().startsWith("<!DOCTYPE html", Qt::CaseInsensitive),
                 qPrintable(result.out.left(200)));
        QVERIFY(result.out.trimmed().endsWith("</html>", Qt::CaseInsensitive));
        QVERIFY(result.out.contains(QString::fromUtf8("Grüße")));
        QCOMPARE(countSuccessLines(result.out), 0);
        QCOMPARE(QDir(src()).entryList({"report*"}, QDir::AllEntries),
                 QStringList{"report.docx"});
        QCOMPARE(QDir(caseDir).entryList({"-*", "*.htm"}, QDir::AllEntries), QStringList());
        QCOMPARE(workFolders(), QStringList());
    }

    // With no argument and no screen there is no window to open: the usage
    // is an error.
    void noArgumentWithoutScreen() {
        const RunResult result = run({}, {}, caseDir + "/home");
        QCOMPARE(result.exitCode, 2);
        QCOMPARE(result.out, QString());
        QVERIFY2(result.err.startsWith("Usage: quillmark"), qPrintable(result.err));
    }

    // Runs without a window start no part of the toolkit's GUI: without a
    // runtime folder or a display they print only their own lines, and a
    // platform that needs a screen is never loaded.
    void noWindowMachineryWithoutAWindow_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platform"); // empty: unset
        QTest::addColumn<QString>("out");      // standard output holds it
        const QStringList convert{"{src}/notes.rtf", "--dest={case}/out"};
        for (const QString &platform : {QString(), QString("xcb")}) {
            const QString label = platform.isEmpty() ? "" : ", platform xcb";
            QTest::addRow("--help%s", qPrintable(label))
                << QStringList{"--help"} << platform << "Usage: quillmark";
            QTest::addRow("--version%s", qPrintable(label))
                << QStringList{"--version"} << platform << "Quillmark 0.1.0";
            QTest::addRow("one file%s", qPrintable(label))
                << convert << platform << "successfully convert";
        }
    }
    void noWindowMachineryWithoutAWindow() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, platform);
        QFETCH(QString, out);
        for (QString &argument : arguments)
            argument = expand(argument);
        QProcessEnvironment env = environment(caseDir + "/home");
        env.remove("XDG_RUNTIME_DIR");
        if (!platform.isEmpty())
            env.insert("QT_QPA_PLATFORM", platform);
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(caseDir);
        process.start(Program, arguments);
        const RunResult result = finish(process);
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QVERIFY2(result.out.contains(out), qPrintable(result.out));
        QCOMPARE(result.err, QString());
    }

    void helpConvertsNothing() {
        const QString ownHome = caseDir + "/home";
        const RunResult result = run({"/?", src()}, {}, ownHome);
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.out.contains("Usage:"), qPrintable(result.out));
        QVERIFY(!QFileInfo::exists(ownHome + "/office"));
        QVERIFY(!QFileInfo::exists(src("letter.htm")));
    }

    // The forms a Linux user tries first.
    void helpVersionAndUnknownOptions_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("-h") << "-h" << 0 << "Usage: quillmark"
                            << "";
        QTest::newRow("--help") << "--help" << 0 << "--password-file=FILE"
                                << "";
        QTest::newRow("--version") << "--version" << 0 << "Quillmark 0.1.0\nLibreOffice "
                                   << "";
        QTest::newRow("unknown") << "--sub-folders" << 2 << ""
                                 << "Unknown option: --sub-folders";
        QTest::newRow("unknown format") << "--format=xml" << 2 << ""
                                        << "The option --format=xml needs one of: text, tsv, json";
        QTest::newRow("no offices") << "/j:0" << 2 << ""
                                    << "The option /j:0 needs a number from 1 to 8";
        QTest::newRow("unknown slash option") << "/zzz" << 2 << ""
                                              << "Unknown option: /zzz";
        QTest::newRow("empty source (an unset variable)")
            << "" << 2 << ""
            << "The source argument is empty: name a file, a folder, or a folder and a mask";
    }
    void helpVersionAndUnknownOptions() {
        QFETCH(QString, argument);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const RunResult result = run({argument, src()}, {}, caseDir + "/home");
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.out.contains(out), qPrintable(result.out));
        QVERIFY2(result.err.contains(err), qPrintable(result.err));
        QVERIFY(!result.out.contains("Help page:"));
        if (exitCode == 2)
            QVERIFY(result.err.contains("Usage: quillmark"));
        QCOMPARE(countSuccessLines(result.out), 0);
        QVERIFY(!QFileInfo::exists(src("letter.htm")));
        QVERIFY(!QFileInfo::exists(caseDir + "/home/office"));
    }

    // --version names the office this run would use, found at run time, and
    // its version as its files record it; "Office Path" in set.ini wins.
    void versionNamesTheOffice_data() {
        QTest::addColumn<QString>("officePath"); // "Office Path"; {case} is the test's folder
        QTest::addColumn<QString>("expected");   // the office line; {version} any version
        QTest::newRow("found on PATH")
            << "" << "LibreOffice {version} in /usr/lib/libreoffice/program/";
        QTest::newRow("the configured office folder")
            << "{case}/office" << "LibreOffice 99.1 in {case}/office/program/";
        QTest::newRow("the configured program folder, blanks around it")
            << "  {case}/office/program  " << "LibreOffice 99.1 in {case}/office/program/";
        QTest::newRow("nothing at the configured path")
            << "{case}/none"
            << "LibreOffice was not found (looked in: {case}/none/program/, {case}/none/)";
    }
    void versionNamesTheOffice() {
        QFETCH(QString, officePath);
        QFETCH(QString, expected);
        const QString program = caseDir + "/office/program/";
        QDir().mkpath(program);
        for (const QString &name : {"soffice", "soffice.bin"}) {
            QFile file(program + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\nexit 1\n");
            file.close();
            QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
        }
        QFile rc(program + "bootstraprc");
        QVERIFY(rc.open(QIODevice::WriteOnly));
        rc.write("[Bootstrap]\nProductKey=LibreOffice 99.1\n");
        rc.close();
        QFile(program + "fundamentalrc").open(QIODevice::WriteOnly);
        const QString ownHome = caseDir + "/home";
        QDir().mkpath(ownHome);
        if (!officePath.isEmpty())
            TProfileFile(ownHome + "/set.ini")
                .writeString(SettingsSection, KeyOfficePath, officePath.replace("{case}", caseDir));
        const RunResult result = run({"--version"}, {}, ownHome);
        QCOMPARE(result.exitCode, 0);
        const QString pattern =
            QRegularExpression::escape("Quillmark 0.1.0\n" + expected.replace("{case}", caseDir))
                .replace(QRegularExpression::escape("{version}"), "\\d+(\\.\\d+)*");
        QVERIFY2(QRegularExpression('^' + pattern + '$').match(result.out.trimmed()).hasMatch(),
                 qPrintable(result.out));
    }

    // A run with "Office Path" naming no office converts nothing and says
    // where it looked; no other office is taken instead.
    void aConfiguredPathWithoutAnOfficeIsNamed() {
        const QString ownHome = caseDir + "/home";
        QDir().mkpath(ownHome);
        TProfileFile(ownHome + "/set.ini")
            .writeString(SettingsSection, KeyOfficePath, caseDir + "/none");
        QVERIFY(QFile::copy(Fixtures + "report.docx", caseDir + "/report.docx"));
        const RunResult result =
            run({caseDir + "/report.docx", "--dest=" + caseDir + "/out"}, {}, ownHome);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains("LibreOffice was not found (looked in: " + caseDir +
                                     "/none/program/, " + caseDir + "/none/)"),
                 qPrintable(result.err));
        QVERIFY(!QFileInfo::exists(caseDir + "/out/report.htm"));
        QVERIFY(!QFileInfo::exists(ownHome + "/office"));
    }

    // The completion the build installs is the program's own, made from its
    // table of options; nothing else of a run happens.
    void printCompletionWritesTheTable() {
        const QString ownHome = caseDir + "/home";
        const RunResult result = run({"--print-completion", "bash"}, {}, ownHome);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.err, QString());
        QCOMPARE(result.out, BashCompletion());
        QVERIFY(!QFileInfo::exists(ownHome + "/set.ini"));
    }

    // The password read from standard input, never from the command line.
    void passwordFromStandardInput() {
        QDir().mkpath(caseDir + "/locked");
        QFile::copy(Fixtures + "protected.docx", caseDir + "/locked/protected.docx");
        QProcess process;
        start(process, {"--password-file=-", caseDir + "/locked/*.docx", "-d", caseDir + "/out"});
        process.write("secret\n");
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(180000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        QVERIFY(readText(caseDir + "/out/protected.htm").contains(QString::fromUtf8("Köln")));
    }

    void firstRunWritesTheSettings() {
        const QString ownHome = caseDir + "/home";
        QCOMPARE(run({"/?"}, {}, ownHome).exitCode, 0);
        const TProfileFile settings(ownHome + "/set.ini");
        QCOMPARE(settings.readString(SettingsSection, KeyCreateLogFile, "<none>"), QString("1"));
        QCOMPARE(settings.readString(SettingsSection, KeyAutoStartWatch, "<none>"), QString("1"));
        QVERIFY(!settings.readString(SettingsSection, KeyManualDestFormat, "").isEmpty());
        QCOMPARE(settings.readString(SettingsSection, KeyLanguage, "<none>"), QString("<none>"));
    }

    // A source that does not exist (or a mistyped option taken for the
    // source) converts nothing: the run fails with exit code 1, and the source
    // is a file that failed, in the summary and in the error log.
    void missingSourceExitsWithOne_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("named");
        QTest::newRow("missing folder")
            << QStringList{"{case}/nothere/", "/d:{case}/out"} << "{case}/nothere/";
        QTest::newRow("mistyped option") << QStringList{"/dd:{case}/out"} << "/dd:{case}/";
    }
    void missingSourceExitsWithOne() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);
        for (QString &argument : arguments)
            argument = expand(argument);
        const RunResult result = run(arguments);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains(expand(named)) && result.err.contains("not exists"),
                 qPrintable(result.err));
        QCOMPARE(countSuccessLines(result.out), 0);
        QVERIFY2(result.summary.startsWith("1 file: 0 converted, 1 failed in "),
                 qPrintable(result.summary));
        const QStringList logged = nonEmptyLines(readText(errorLog()));
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().contains(expand(named)), qPrintable(logged.first()));
    }

    // Pages converted beside themselves would be written over their own
    // source, and deleted with it: each fails, and nothing is touched. The
    // exit status counts them up to 255, which stands for 255 or more.
    void pagesAreNeverConvertedOntoThemselves_data() {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("3") << 3 << 3;
        QTest::newRow("257") << 257 << 255;
    }
    void pagesAreNeverConvertedOntoThemselves() {
        QFETCH(int, pages);
        QFETCH(int, exitCode);
        const QString ownHome = caseDir + "/home";
        QDir().mkpath(ownHome);
        TProfileFile settings(ownHome + "/set.ini");
        settings.writeString(SettingsSection, KeyDeleteSourceAfterConversion, "1");
        QDir().mkpath(caseDir + "/pages");
        for (int page = 1; page <= pages; ++page) {
            QFile file(caseDir + QString("/pages/p%1.htm").arg(page));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<html><body>original</body></html>");
        }
        const RunResult result = run({caseDir + "/pages/*.htm"}, {}, ownHome);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE((result.out + result.err).count("the destination is the source file"), pages);
        QCOMPARE(QDir(caseDir + "/pages").entryList(QDir::Files).size(), pages);
        QCOMPARE(readText(caseDir + "/pages/p1.htm"),
                 QString("<html><body>original</body></html>"));
    }

    // A destination folder whose name holds brackets is used as it is named.
    void destinationFolderWithBrackets() {
        const RunResult result = run({src("*.rtf"), "/d:" + caseDir + "/out [x]"});
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        QVERIFY(readText(caseDir + "/out [x]/notes.htm").contains(QString::fromUtf8("Köln")));
    }

    // A page keeps the brackets of its source's name, so r(1).docx and
    // r[1].docx have a page each, across runs too: a later run never writes
    // over the page of another source, even when the sources are deleted
    // after their conversion. A folder named with brackets keeps its name in
    // the tree below the destination.
    void bracketedNamesKeepPagesOfTheirOwn() {
        const QString ownHome = caseDir + "/home";
        QDir().mkpath(ownHome);
        TProfileFile(ownHome + "/set.ini")
            .writeString(SettingsSection, KeyDeleteSourceAfterConversion, "1");
        QDir().mkpath(caseDir + "/in/dir[x]");
        QVERIFY(QFile::copy(Fixtures + "commented.docx", caseDir + "/in/r(1).docx"));

        const RunResult first =
            run({caseDir + "/in/r(1).docx", "-d", caseDir + "/out"}, {}, ownHome);
        QVERIFY2(first.exitCode == 0, qPrintable(first.out + first.err));
        const QString firstPage = readText(caseDir + "/out/r(1).htm");
        QVERIFY(firstPage.contains("Reviewed paragraph"));
        QVERIFY(!QFileInfo::exists(caseDir + "/in/r(1).docx"));

        QVERIFY(QFile::copy(Fixtures + "report.docx", caseDir + "/in/r[1].docx"));
        QVERIFY(QFile::copy(Fixtures + "report.doc", caseDir + "/in/dir[x]/s[2].doc"));
        const RunResult second =
            run({caseDir + "/in/*.docx;*.doc", "-s", "-d", caseDir + "/out"}, {}, ownHome);
        QVERIFY2(second.exitCode == 0, qPrintable(second.out + second.err));
        QVERIFY2(second.out.contains(" to " + caseDir + "/out/r[1].htm"), qPrintable(second.out));
        QCOMPARE(readText(caseDir + "/out/r(1).htm"), firstPage);
        for (const char *page : {"/out/r[1].htm", "/out/dir[x]/s[2].htm"})
            QVERIFY2(readText(caseDir + page).contains("Quarterly"), page);
        QVERIFY(QFileInfo(caseDir + "/out/r[1]_files").isDir());
        QVERIFY(QFileInfo(caseDir + "/out/dir[x]/s[2]_files").isDir());
        QVERIFY(!QFileInfo::exists(caseDir + "/out/dir(x)"));
        QCOMPARE(QDir(caseDir + "/in").entryList(QDir::Files), QStringList());
    }

    void nonIntegerOptionEndsTheRun() {
        const RunResult result = run({src(), "/t:abc", "/d:" + caseDir + "/out"});
        QCOMPARE(result.exitCode, 1);
        QVERIFY(result.err.contains("Error, Source Text File Delimited Format must be integer!"));
        QVERIFY(!QFileInfo::exists(caseDir + "/out"));
        const QString logged = readText(errorLog());
        QVERIFY2(QRegularExpression(
                     "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d   Error, Source Text File "
                     "Delimited Format must be integer!   \\[process \\d+ started "
                     "\\S+, batch 1\\]\r\n$")
                     .match(logged)
                     .hasMatch(),
                 qPrintable(logged));
    }

    void messagesInTheChosenLanguage_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("storedLanguage");
        QTest::newRow("from LANG") << "de_DE.UTF-8"
                                   << "";
        QTest::newRow("stored choice") << "C.UTF-8"
                                       << "de";
        QTest::newRow("stored choice over LANG") << "de_DE.UTF-8"
                                                 << "en";
    }
    void messagesInTheChosenLanguage() {
        QFETCH(QString, lang);
        QFETCH(QString, storedLanguage);
        const QString english = "Error, Source Text File Delimited Format must be integer!";
        // The stored choice wins over LANG.
        const QString code = storedLanguage.isEmpty() ? lang.section('.', 0, 0) : storedLanguage;
        SetResourceFolderOverride(QUILLMARK_BUILD_DIR);
        SwitchLanguage(code);
        const QString expected = Msg(english);
        SwitchLanguage({});
        SetResourceFolderOverride({});
        QCOMPARE(expected != english, code != "en");

        const QString ownHome = caseDir + "/home";
        if (!storedLanguage.isEmpty()) {
            QVERIFY(QDir().mkpath(ownHome));
            TProfileFile settings(ownHome + "/set.ini");
            QVERIFY(settings.writeString(SettingsSection, KeyLanguage, storedLanguage));
        }
        QProcessEnvironment env = environment(ownHome);
        env.insert("LANG", lang);
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(caseDir);
        process.start(Program, {src(), "/t:abc"});
        QVERIFY(process.waitForFinished(60000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(err.contains(expected), qPrintable(err));
    }

    void unreadableDocumentCountsOneError() {
        QFile::copy(Fixtures + "broken.docx", src("broken.docx"));
        const RunResult result = run({src("*.docx"), "/s", "/d:" + caseDir + "/out"});
        QCOMPARE(result.exitCode, 1);
        const QStringList errors = nonEmptyLines(result.err);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains("Error, Cann't convert " + src("broken.docx")),
                 qPrintable(errors.first()));
        QCOMPARE(countSuccessLines(result.out), 2);
        QVERIFY(QFileInfo::exists(caseDir + "/out/report.htm"));
        QVERIFY(QFileInfo::exists(caseDir + "/out/sub/more.htm"));
        const QStringList logged = nonEmptyLines(readText(errorLog()));
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().contains(errors.first() + "   [process "),
                 qPrintable(logged.first()));
    }

    // A destination without room: the file fails with the system's reason,
    // counts in the exit code and leaves nothing there.
    void fullDestinationFailsTheFile() {
        TSmallTmpfs disk;
        QString why;
        if (!disk.MountOn(caseDir + "/full", why, "1m"))
            QSKIP(qPrintable(why));
        QVERIFY2(disk.Fill(why), qPrintable(why));
        const RunResult result = run({"--no-service", src("report.docx"), "-d", caseDir + "/full"});
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(countSuccessLines(result.out), 0);
        const QStringList errors = nonEmptyLines(result.err);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().endsWith("   Error, Cann't convert " + src("report.docx") +
                                         "! Error Reason is Cannot write file \"" + caseDir +
                                         "/full/report.htm\". No space left on device"),
                 qPrintable(errors.first()));
        QVERIFY2(result.summary.startsWith("1 file: 0 converted, 1 failed"),
                 qPrintable(result.summary));
        QCOMPARE(
            QDir(disk.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"fill"});
    }

    // A destination that cannot be written fails the file with the system's
    // reason, before any office starts: a read-only mount stops root too, the
    // mode bits only other users. A folder missing below one cannot be made.
    void unwritableDestinationFailsTheFile_data() {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("reason"); // after "Error Reason is "
        QTest::newRow("read-only file system")
            << "{ro}"
            << "The folder {ro} cannot be written: Read-only file system";
        QTest::newRow("missing on a read-only file system")
            << "{ro}/out"
            << "The folder {ro}/out cannot be created: Read-only file system";
        QTest::newRow("mode 0555")
            << "{case}/locked"
            << "The folder {case}/locked cannot be written: Permission denied";
    }
    void unwritableDestinationFailsTheFile() {
        QFETCH(QString, destination);
        QFETCH(QString, reason);
        TSmallTmpfs disk;
        QString why;
        if (destination.startsWith("{ro}")) {
            if (!disk.MountOn(caseDir + "/ro", why, "256k") || !disk.RemountReadOnly(why))
                QSKIP(qPrintable(why));
        } else {
            if (::geteuid() == 0)
                QSKIP("root writes into a folder of mode 0555");
            QVERIFY(QDir().mkpath(caseDir + "/locked"));
            QVERIFY(QFile::setPermissions(
                caseDir + "/locked", QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        }
        destination = expand(destination).replace("{ro}", caseDir + "/ro");
        reason = expand(reason).replace("{ro}", caseDir + "/ro");
        const RunResult result = run({"--no-service", src("report.docx"), "-d", destination});
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(countSuccessLines(result.out), 0);
        const QStringList errors = nonEmptyLines(result.err);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().endsWith("   Error, Cann't convert " + src("report.docx") +
                                         "! Error Reason is " + reason),
                 qPrintable(errors.first()));
        QVERIFY2(result.summary.startsWith("1 file: 0 converted, 1 failed"),
                 qPrintable(result.summary));
        QVERIFY(!QFileInfo::exists(destination + "/report.htm"));
    }

    // A destination that fills up while two offices write into it: every
    // file reported converted has its page whole, with whole pictures; every
    // other file is one error line naming its page and the system's reason,
    // and has no page; the counts add up. With hardly any room left, the
    // office's export ends without an error and leaves its pages empty.
    void destinationThatFillsUp_data() {
        QTest::addColumn<int>("roomKb");
        QTest::addColumn<bool>("someConvert");
        QTest::newRow("room for a few") << 100 << true;
        QTest::newRow("room for none") << 4 << false;
    }
    void destinationThatFillsUp() {
        QFETCH(int, roomKb);
        QFETCH(bool, someConvert);
        TSmallTmpfs disk;
        QString why;
        if (!disk.MountOn(caseDir + "/small", why, "1m"))
            QSKIP(qPrintable(why));
        QVERIFY2(disk.Fill(why, roomKb * 1024), qPrintable(why));
        const QString ownHome = caseDir + "/home";
        const QStringList kinds = {"report.docx", "report.doc", "report.rtf"};
        const int files = 12;
        QDir().mkpath(caseDir + "/many");
        for (int n = 0; n < files; ++n) {
            const QString kind = kinds.at(n % 3);
            QVERIFY(QFile::copy(
                Fixtures + kind,
                caseDir +
                    QString("/many/doc%1.%2").arg(n, 2, 10, QChar('0')).arg(kind.section('.', 1))));
        }
        const RunResult result = run(
            {"--no-service", "--jobs=2", caseDir + "/many/*.doc*;*.rtf", "-d", caseDir + "/small"},
            {}, ownHome);

        const int converted = countSuccessLines(result.out);
        const QStringList errors = nonEmptyLines(result.err);
        QCOMPARE(converted + errors.size(), files);
        QCOMPARE(result.exitCode, int(errors.size()));
        QVERIFY2((converted > 0) == someConvert && !errors.isEmpty(),
                 qPrintable(result.out + result.err));
        QVERIFY2(result.summary.startsWith(QString("%1 files: %2 converted, %3 failed")
                                               .arg(files)
                                               .arg(converted)
                                               .arg(errors.size())),
                 qPrintable(result.summary));
        for (const QString &source : QDir(caseDir + "/many").entryList(QDir::Files)) {
            const QString path = caseDir + "/many/" + source;
            const QString page = caseDir + "/small/" + QFileInfo(source).completeBaseName();
            if (result.out.contains("successfully convert " + path + " to " + page + ".htm\n")) {
                QString problem;
                QVERIFY2(isWholeReportPage(page + ".htm", problem), qPrintable(problem));
                continue;
            }
            const QStringList lines = errors.filter("Error, Cann't convert " + path + "! ");
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().contains("! Error Reason is Cannot write file \"" + page +
                                            ".htm\". No space left on device"),
                     qPrintable(lines.first()));
            QVERIFY2(!QFileInfo::exists(page + ".htm"), qPrintable(page));
            QVERIFY2(!QFileInfo::exists(page + "_files"), qPrintable(page));
        }
        QCOMPARE(QDir(disk.Path()).entryList({"~*", "*.tmp"}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    // Two offices: long texts keep the first busy while the second starts;
    // every file is one line, the broken one the only error, and no office
    // outlives the run.
    void twoOfficesConvertAFolderWithABrokenFile() {
        const QString ownHome = caseDir + "/home";
        QFile::copy(Fixtures + "broken.docx", src("broken.docx"));
        QByteArray text;
        for (int line = 0; line < 20000; ++line)
            text += "Paragraph " + QByteArray::number(line) + " of a long text.\n";
        for (const char *name : {"long1.txt", "long2.txt", "long3.txt"}) {
            QFile file(src(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        const RunResult result =
            run({src("*.*"), "/s", "/j:2", "/d:" + caseDir + "/out"}, {}, ownHome);

        QCOMPARE(result.exitCode, 1);
        const QStringList errors = nonEmptyLines(result.err);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains("Error, Cann't convert " + src("broken.docx")),
                 qPrintable(errors.first()));
        QCOMPARE(countSuccessLines(result.out), 8);
        for (const char *page : {"report.htm", "letter.htm", "notes.htm", "readme.htm",
                                 "sub/more.htm", "long1.htm", "long2.htm", "long3.htm"})
            QVERIFY2(QFileInfo::exists(caseDir + "/out/" + page), page);
        QVERIFY(readText(caseDir + "/out/long3.htm").contains("Paragraph 19999 of a long text."));
        QVERIFY(QFileInfo(ownHome + "/office/profile-2").isDir());
        QVERIFY(OfficesUsing(ownHome).isEmpty());
    }

    // When no office can start, the run still finds its files, converts
    // none, and counts each one it would have converted: the exit codes of
    // many runs add up to the files not converted. The first line says why,
    // once, with the path and the reason; each file costs one short line.
    void nothingStartsAndEveryFileCounts_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("named");  // in the first line, and in no other
        QTest::addColumn<QString>("reason"); // in the first line
        QTest::addColumn<int>("otherLines"); // lines that name no source
        const QString noOffice = "{case}/no-office/";
        const QString officeReason = "you must install LibreOffice first";
        const QString profiles = "{case}/plain/home/office/";
        const QString readOnlyProfiles = "{case}/read-only/office/";
        QTest::newRow("office missing, 3 files") << "office" << 3 << noOffice << officeReason << 1;
        QTest::newRow("office missing, 40 files")
            << "office" << 40 << noOffice << officeReason << 1;
        // set.ini and the log files of that data folder fail as well, each
        // said once too.
        QTest::newRow("data folder below a file, 3 files")
            << "data" << 3 << profiles << "Not a directory" << 3;
        QTest::newRow("data folder below a file, 40 files")
            << "data" << 40 << profiles << "Not a directory" << 3;
        QTest::newRow("data folder read-only, 3 files")
            << "read-only data" << 3 << readOnlyProfiles << "Permission denied" << 3;
        QTest::newRow("TMPDIR below a file, 3 files") << "tmp" << 3 << "{case}/plain/tmp/"
                                                      << "Not a directory" << 1;
        QTest::newRow("TMPDIR missing, 40 files") << "missing tmp" << 40 << "{case}/no-tmp/"
                                                  << "No such file or directory" << 1;
        QTest::newRow("TMPDIR below a file, 300 files") << "tmp" << 300 << "{case}/plain/tmp/"
                                                        << "Not a directory" << 1;
    }
    void nothingStartsAndEveryFileCounts() {
        QFETCH(QString, cause);
        QFETCH(int, files);
        QFETCH(QString, named);
        QFETCH(QString, reason);
        QFETCH(int, otherLines);
        named = expand(named);
        QFile plain(caseDir + "/plain");
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QDir().mkpath(src("many"));
        QStringList sources;
        for (int i = 1; i <= files; ++i) {
            sources << src(QString("many/doc%1.docx").arg(i));
            QVERIFY(QFile::copy(Fixtures + "report.docx", sources.last()));
        }

        QProcessEnvironment env = environment(home);
        if (cause == "office")
            env.insert("QUILLMARK_OFFICE_PROGRAM", caseDir + "/no-office");
        else if (cause == "data")
            env.insert("QUILLMARK_HOME", caseDir + "/plain/home");
        else if (cause == "tmp")
            env.insert("TMPDIR", caseDir + "/plain/tmp");
        else if (cause == "missing tmp")
            env.insert("TMPDIR", caseDir + "/no-tmp");
        if (cause == "read-only data") {
            if (::geteuid() == 0)
                QSKIP("root writes into read-only folders");
            QDir().mkpath(caseDir + "/read-only");
            QFile::setPermissions(caseDir + "/read-only", QFile::ReadOwner | QFile::ExeOwner);
            env.insert("QUILLMARK_HOME", caseDir + "/read-only");
        }
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(caseDir);
        process.start(Program, {src("many/*.docx"), "--dest=" + caseDir + "/out"});
        const RunResult result = finish(process);

        QCOMPARE(result.exitCode, std::min(files, 255));
        const QStringList errors = nonEmptyLines(result.err);
        QVERIFY(!errors.isEmpty());
        // The causes come first: the one named here, and for a data folder that
        // cannot hold files, the log file too.
        QCOMPARE(errors.filter(named).size(), 1);
        const QString causeLine = errors.filter(named).first();
        QVERIFY2(errors.indexOf(causeLine) < otherLines && causeLine.contains(reason),
                 qPrintable(causeLine));
        QVERIFY2(!result.err.contains("ole object") && !result.err.contains("in use"),
                 qPrintable(result.err));
        if (cause != "office")
            QVERIFY2(!result.err.contains("install"), qPrintable(result.err));
        // One line per file, naming it, and nothing more than the cause.
        QCOMPARE(errors.size(), files + otherLines);
        for (const QString &source : std::as_const(sources))
            QCOMPARE(errors.filter(source + "!").size(), 1);
        QCOMPARE(nonEmptyLines(result.out), QStringList());
        QVERIFY(!QFileInfo::exists(caseDir + "/out"));
    }

    // The office's start and its restart after "Office Restart After"
    // conversions are information lines: printed with --verbose only, kept in the day log in
    // any case, and no error.
    void officeRestartIsPrintedWithVerbose_data() {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("--verbose") << true;
        QTest::newRow("without") << false;
    }
    void officeRestartIsPrintedWithVerbose() {
        QFETCH(bool, verbose);
        const QString ownHome = caseDir + "/home";
        QDir().mkpath(ownHome);
        TProfileFile settings(ownHome + "/set.ini");
        QVERIFY(settings.writeString(SettingsSection, KeyOfficeRestartAfter, "2"));
        QStringList arguments = {src("*.*"), "/j:1", "--dest=" + caseDir + "/out"};
        if (verbose)
            arguments << "--verbose";

        const RunResult result = run(arguments, {}, ownHome);

        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        const QStringList lines = nonEmptyLines(result.out);
        QCOMPARE(countSuccessLines(result.out), 4);
        const QStringList restarts = lines.filter(QRegularExpression(
            R"(^\d\d:\d\d:\d\d        LibreOffice restarted after 2 conversions$)"));
        QCOMPARE(restarts.size(), verbose ? 1 : 0);
        const QStringList starts = lines.filter(QRegularExpression(
            R"(^\d\d:\d\d:\d\d        (Starting LibreOffice…|LibreOffice started in \d+\.\d s)$)"));
        QCOMPARE(starts.size(), verbose ? 2 : 0);
        QCOMPARE(lines.size(), 4 + restarts.size() + starts.size());
        QCOMPARE(nonEmptyLines(result.err), QStringList());
        const QString dayLog =
            readText(ownHome + "/" + QDate::currentDate().toString("dd") + ".log");
        QCOMPARE(dayLog.count("LibreOffice restarted after 2 conversions"), 1);
    }

    // One record per file on standard output, read back by the test: a
    // converted file (whose name holds a tab), a broken one and one that
    // does not exist. Nothing else is on standard output, no progress is
    // drawn through a pipe, and the summary counts them.
    void recordFormats_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("tsv") << "tsv";
        QTest::newRow("json") << "json";
    }
    void recordFormats() {
        QFETCH(QString, format);
        const QString good = src("my\treport.docx");
        QVERIFY(QFile::rename(src("report.docx"), good));
        QFile::copy(Fixtures + "broken.docx", src("broken.docx"));
        const QString list = caseDir + "/list.txt";
        QFile listFile(list);
        QVERIFY(listFile.open(QIODevice::WriteOnly));
        listFile.write((good + "\n" + src("broken.docx") + "\n" + src("gone.docx") + "\n").toUtf8());
        listFile.close();

        const RunResult result =
            run({"--list=" + list, "--dest=" + caseDir + "/out", "--format=" + format});

        QCOMPARE(result.exitCode, 2);
        const QList<QStringList> records = ReadRecords(result.out, format);
        QCOMPARE(records.size(), 3);
        QHash<QString, QStringList> bySource;
        for (const QStringList &record : records) {
            QCOMPARE(record.size(), 5);
            bySource.insert(record[1], record);
        }
        const QStringList converted = bySource.value(good);
        QCOMPARE(converted.value(0), "ok");
        QCOMPARE(converted.value(2), caseDir + "/out/my\treport.htm");
        QVERIFY(QFileInfo::exists(converted.value(2)));
        QCOMPARE(converted.value(3), QString());
        const QStringList broken = bySource.value(src("broken.docx"));
        QCOMPARE(broken.value(0), "error");
        QVERIFY2(!broken.value(3).isEmpty(), qPrintable(result.out));
        const QStringList missing = bySource.value(src("gone.docx"));
        QCOMPARE(missing.value(0), "error");
        QCOMPARE(missing.value(2), QString());
        QVERIFY(!missing.value(3).isEmpty());
        QVERIFY(!result.out.contains("successfully convert"));
        // The errors still reach standard error and the error log.
        QVERIFY2(result.err.contains("Error, Cann't convert " + src("broken.docx")),
                 qPrintable(result.err));
        QVERIFY(readText(errorLog()).contains("Error, Cann't convert " + src("broken.docx")));
        QVERIFY2(result.summary.startsWith("3 files: 1 converted, 2 failed in "),
                 qPrintable(result.summary + "|" + result.err));
        QVERIFY(!result.err.contains('\r') && !result.err.contains("\x1b["));
    }

    // "-q" drops the lines of converted files; the errors and the summary stay.
    void quietKeepsErrorsAndTheSummary_data() {
        QTest::addColumn<QString>("option");
        QTest::newRow("-q") << "-q";
        QTest::newRow("--quiet") << "--quiet";
        QTest::newRow("without") << "";
    }
    void quietKeepsErrorsAndTheSummary() {
        QFETCH(QString, option);
        QFile::copy(Fixtures + "broken.docx", src("broken.docx"));
        QStringList arguments = {src("*.docx"), "/s", "/d:" + caseDir + "/out"};
        if (!option.isEmpty())
            arguments << option;
        const RunResult result = run(arguments);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(countSuccessLines(result.out), option.isEmpty() ? 2 : 0);
        QCOMPARE(nonEmptyLines(result.out).size(), option.isEmpty() ? 2 : 0);
        const QStringList errors = nonEmptyLines(result.err);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains("Error, Cann't convert " + src("broken.docx")),
                 qPrintable(result.err));
        QVERIFY2(result.summary.startsWith("3 files: 2 converted, 1 failed in "),
                 qPrintable(result.summary + "|" + result.err));
        QVERIFY(QFileInfo::exists(caseDir + "/out/sub/more.htm"));
    }

    // A set.ini the run cannot use is said in one line and left byte for byte
    // as it was: one far larger than a settings file holds is not read (the
    // run has the defaults, and writes the day log as they say), one that is
    // a symbolic link is read but never written through into its target.
    void settingsFileThatCannotBeUsedIsSaidOnceAndLeftAlone_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("told"); // after the time
        QTest::newRow("100 MB")
            << "large"
            << "Error, {home}/set.ini cannot be read: it is 100.0 MB, more than a settings file "
               "holds (1.0 MB); it is left as it was";
        QTest::newRow("symbolic link")
            << "link"
            << "Error, {home}/set.ini cannot be written: it is a symbolic link; it is "
               "left as it was";
    }
    void settingsFileThatCannotBeUsedIsSaidOnceAndLeftAlone() {
        QFETCH(QString, kind);
        QFETCH(QString, told);
        const QString ownHome = caseDir + "/home";
        QVERIFY(QDir().mkpath(ownHome));
        const QString settings = ownHome + "/set.ini";
        const QString stored = kind == "link" ? caseDir + "/elsewhere.ini" : settings;
        {
            QFile file(stored);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[Velmora\\Quillmark]\r\nCreate Log File=0\r\n;");
            // The rest a comment of zero bytes, taking no disk.
            if (kind == "large")
                QVERIFY(file.resize(qint64(100) * 1024 * 1024));
        }
        if (kind == "link")
            QVERIFY(QFile::link(stored, settings));
        const QFileInfo before(stored);
        QFile head(stored);
        QVERIFY(head.open(QIODevice::ReadOnly));
        const QByteArray firstBytes = head.read(4096);
        head.close();

        const RunResult result =
            run({"--no-service", src("report.docx"), "-d", caseDir + "/out"}, {}, ownHome);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(countSuccessLines(result.out), 1);
        QCOMPARE(nonEmptyLines(result.err), QStringList{told.replace("{home}", ownHome)});
        const QFileInfo after(stored);
        QCOMPARE(after.size(), before.size());
        QCOMPARE(after.lastModified(), before.lastModified());
        QVERIFY(head.open(QIODevice::ReadOnly));
        QCOMPARE(head.read(4096), firstBytes);
        // The file said not to write day logs: unread, the default writes them.
        QCOMPARE(!QDir(ownHome).entryList({"??.log"}).isEmpty(), kind == "large");
        if (kind == "link")
            QCOMPARE(QFileInfo(settings).symLinkTarget(), stored);
    }

    // A run that waits for another of the same user says so once, naming the
    // holder, and converts once the holder lets go. Its summary's time
    // counts the wait.
    void waitingRunNamesTheRunItWaitsFor() {
        QVERIFY(QDir().mkpath(home));
        TRunMutex held(home);
        QVERIFY(held.Acquire());
        QProcess process;
        start(process, {src("*.rtf"), "/d:" + caseDir + "/out"});
        const QString expected = QString("waiting for another Quillmark run (pid %1) to end…")
                                     .arg(QCoreApplication::applicationPid());
        QString err;
        QElapsedTimer waited;
        waited.start();
        while (!err.contains(expected) && waited.elapsed() < 30000) {
            process.waitForReadyRead(100);
            err += QString::fromLocal8Bit(process.readAllStandardError());
        }
        QVERIFY2(err.contains(expected), qPrintable(err));
        QVERIFY(!process.waitForFinished(3000));
        QVERIFY(!QFileInfo::exists(caseDir + "/out/notes.htm"));
        const qint64 waitedMs = waited.elapsed();
        held.Release();
        RunResult result = finish(process);
        result.err.prepend(err);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.err.count("waiting for another Quillmark run"), 1);
        QVERIFY(QFileInfo::exists(caseDir + "/out/notes.htm"));
        QVERIFY2(result.summary.startsWith("1 file: 1 converted, 0 failed in "),
                 qPrintable(result.summary + "|" + result.err));
        const double seconds = result.summary.section(" in ", -1).chopped(2).toDouble();
        QVERIFY2(seconds * 1000 >= waitedMs - 100,
                 qPrintable(result.summary + " after a wait of " + QString::number(waitedMs)));
    }

    // Stopped while it waits for another run, a run converts nothing and
    // starts no office: every file it would have converted counts.
    void stopWhileWaitingCountsEveryFile() {
        const QString ownHome = caseDir + "/home";
        QVERIFY(QDir().mkpath(ownHome));
        TRunMutex held(ownHome);
        QVERIFY(held.Acquire());
        QProcess process;
        start(process, {src("*.docx"), "-s", src("notes.rtf"), "/d:" + caseDir + "/out",
                        "--format=json"},
              {}, ownHome);
        QString err;
        QElapsedTimer waited;
        waited.start();
        while (!err.contains("waiting for another Quillmark run") && waited.elapsed() < 30000) {
            process.waitForReadyRead(100);
            err += QString::fromLocal8Bit(process.readAllStandardError());
        }
        QVERIFY2(err.contains("waiting for another Quillmark run"), qPrintable(err));
        ::kill(pid_t(process.processId()), SIGINT);
        RunResult result = finish(process);
        held.Release();

        QCOMPARE(result.exitCode, 3);
        QVERIFY2(result.summary.startsWith("3 files: 0 converted, 0 failed, 3 not converted "
                                           "(stopped) in "),
                 qPrintable(result.summary + "|" + result.err));
        const QList<QStringList> records = ReadRecords(result.out, "json");
        QCOMPARE(records.size(), 3);
        for (const QStringList &record : records)
            QCOMPARE(record.value(0), QString("skipped"));
        QVERIFY(!QFileInfo::exists(caseDir + "/out"));
        QVERIFY(!QFileInfo::exists(ownHome + "/office"));
    }

    void runsStartedTogetherConvertOneAfterTheOther() {
        QProcess first;
        QProcess second;
        QElapsedTimer clock;
        clock.start();
        QHash<QProcess *, qint64> firstOutput;
        QHash<QProcess *, qint64> finished;
        for (QProcess *process : {&first, &second}) {
            connect(process, &QProcess::readyReadStandardOutput, this, [&, process] {
                if (!firstOutput.contains(process))
                    firstOutput[process] = clock.elapsed();
            });
            connect(process, &QProcess::finished, this,
                    [&, process] { finished[process] = clock.elapsed(); });
        }
        start(first, {src("*.docx"), "/d:" + caseDir + "/one"});
        start(second, {src("*.rtf"), "/d:" + caseDir + "/two"});
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 2, 180000);
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(QFileInfo::exists(caseDir + "/one/report.htm"));
        QVERIFY(QFileInfo::exists(caseDir + "/two/notes.htm"));
        QCOMPARE(firstOutput.size(), 2);
        QProcess *earlier = firstOutput[&first] <= firstOutput[&second] ? &first : &second;
        QProcess *later = earlier == &first ? &second : &first;
        // The later run converts nothing before the earlier one has ended.
        QVERIFY2(firstOutput[later] >= finished[earlier],
                 qPrintable(QString("%1 < %2").arg(firstOutput[later]).arg(finished[earlier])));
    }

    void stopSignals_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGKILL") << int(SIGKILL);
    }
    // Two users (each with a runtime folder of their own, so neither waits for
    // the other) convert at the same time through one temporary folder. Each
    // run has its own office and work folder: every verdict is its own, and
    // whatever lies at the shared folder's old fixed names is left alone.
    void twoRunsAtOnceKeepTheirFilesApart() {
        const QString tmp = caseDir + "/tmp";
        QDir().mkpath(tmp);
        QFile victim(caseDir + "/victim.txt");
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("precious");
        victim.close();
        QVERIFY(QFile::link(victim.fileName(), tmp + "/quillmark.ini"));
        QFile planted(tmp + "/~Quillmark");
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.close();
        for (int copy = 1; copy <= 3; ++copy) {
            QFile::copy(Fixtures + "report.docx", src(QString("a%1.docx").arg(copy)));
            QFile::copy(Fixtures + "report.rtf", src(QString("b%1.rtf").arg(copy)));
        }

        QProcess first;
        QProcess second;
        for (const auto &[process, user] : {std::pair{&first, "one"}, std::pair{&second, "two"}}) {
            QProcessEnvironment env = environment(caseDir + "/home-" + user);
            const QString runtime = caseDir + "/run-" + user;
            QDir().mkpath(runtime);
            env.insert("XDG_RUNTIME_DIR", runtime);
            env.insert("TMPDIR", tmp);
            process->setProcessEnvironment(env);
            process->setWorkingDirectory(caseDir);
        }
        first.start(Program, {src("a*.docx"), "/d:" + caseDir + "/out-one"});
        second.start(Program, {src("b*.rtf"), "/d:" + caseDir + "/out-two"});
        QVERIFY(first.waitForFinished(300000) && second.waitForFinished(300000));
        const QString firstOut = QString::fromLocal8Bit(first.readAllStandardOutput());
        const QString secondOut = QString::fromLocal8Bit(second.readAllStandardOutput());
        QVERIFY2(first.exitCode() == 0, qPrintable(firstOut + first.readAllStandardError()));
        QVERIFY2(second.exitCode() == 0, qPrintable(secondOut + second.readAllStandardError()));
        QCOMPARE(countSuccessLines(firstOut), 3);
        QCOMPARE(countSuccessLines(secondOut), 3);
        QVERIFY(!firstOut.contains(".rtf") && !secondOut.contains(".docx"));
        for (int copy = 1; copy <= 3; ++copy)
            for (const QString &page :
                 {QString("out-one/a%1.htm").arg(copy), QString("out-two/b%1.htm").arg(copy)})
                QVERIFY2(readText(caseDir + "/" + page).contains(QString::fromUtf8("Grüße")),
                         qPrintable(page));

        QCOMPARE(readText(victim.fileName()), QString("precious"));
        QVERIFY(QFileInfo(tmp + "/~Quillmark").isFile());
        // Each run removed its work folder when it ended.
        QCOMPARE(QDir(tmp).entryList({"quillmark-*"}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    // Runs started together on one data folder: each adds its lines to the
    // day log, and neither loses the other's.
    void runsOnOneDataFolderKeepEachOthersLogLines() {
        const QString ownHome = caseDir + "/home";
        QProcess first;
        QProcess second;
        start(first, {src("*.docx"), "/s", "/d:" + caseDir + "/out-one"}, {}, ownHome);
        start(second, {src("*.rtf"), "/d:" + caseDir + "/out-two"}, {}, ownHome);
        QVERIFY(first.waitForFinished(300000) && second.waitForFinished(300000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        const QString dayLog = readText(ownHome + QDate::currentDate().toString("/dd") + ".log");
        QCOMPARE(countSuccessLines(dayLog), 3);
        for (const QString &page :
             {"out-one/report.htm", "out-one/sub/more.htm", "out-two/notes.htm"})
            QVERIFY2(dayLog.contains(caseDir + "/" + page), qPrintable(dayLog));
    }

    // A closed terminal (SIGHUP) or a kill ends a run at once: every file it
    // converted is in the day log already, but for the one it was finishing
    // at most.
    void abruptEndKeepsConvertedFilesInTheDayLog_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGKILL") << int(SIGKILL);
    }
    void abruptEndKeepsConvertedFilesInTheDayLog() {
        QFETCH(int, signalNumber);
        const QString ownHome = caseDir + "/home";
        const int total = 30;
        QDir().mkpath(src("many"));
        for (int i = 1; i <= total; ++i)
            QFile::copy(Fixtures + "report.docx", src(QString("many/doc%1.docx").arg(i)));

        QProcess process;
        start(process, {src("many/*.docx"), "/j:1", "/d:" + caseDir + "/out"}, {}, ownHome);
        QVERIFY(process.waitForStarted());
        const QString out = outputUntilConverted(process, 3);
        QVERIFY2(countSuccessLines(out) >= 3, qPrintable(out));
        ::kill(pid_t(process.processId()), signalNumber);
        QVERIFY(process.waitForFinished(60000));
        // SIGHUP stops a run as SIGTERM does, after the file being converted.
        QCOMPARE(process.exitStatus(),
                 signalNumber == SIGKILL ? QProcess::CrashExit : QProcess::NormalExit);
        QVERIFY2(noOfficeUsing(ownHome), "an office was left running");

        QString dayLogs; // a run over midnight logs into two day files
        for (const QString &name : QDir(ownHome).entryList({"[0-3][0-9].log"}, QDir::Files))
            dayLogs += readText(ownHome + "/" + name);
        const QStringList pages = QDir(caseDir + "/out").entryList({"*.htm"}, QDir::Files);
        QVERIFY2(pages.size() >= 3 && pages.size() < total, qPrintable(pages.join(", ")));
        QStringList unlogged;
        for (const QString &page : pages) {
            const QString source = src("many/" + QFileInfo(page).completeBaseName() + ".docx");
            if (!dayLogs.contains("successfully convert " + source + " to " + caseDir + "/out/" +
                                  page))
                unlogged << page;
        }
        QVERIFY2(unlogged.size() <= 1, qPrintable(unlogged.join(", ") + "\n" + dayLogs));
        QCOMPARE(countSuccessLines(dayLogs), pages.size() - int(unlogged.size()));
    }

    // A process's errors stay in error.log while it runs, whatever another
    // process on the same data folder logs meanwhile: here a watch service
    // and a command-line run (command-line runs of one data folder take turns).
    void errorLogKeepsTheErrorsOfARunningProcess() {
        const QString ownHome = caseDir + "/home";
        QDir().mkpath(ownHome);
        QDir().mkpath(caseDir + "/watched");
        QDir().mkpath(caseDir + "/out");
        QFile watches(ownHome + "/watcher.ini");
        QVERIFY(watches.open(QIODevice::WriteOnly));
        watches.write(("record count2=1\r\n1\r\n" + caseDir + "/watched\r\n" + caseDir +
                       "/out\r\n*.docx\r\nNo\r\n8=Html Files(*.htm;*.html)\r\n")
                          .toUtf8());
        watches.close();

        QProcess service;
        start(service, {"--watch"}, {}, ownHome);
        QVERIFY(service.waitForStarted());
        const qint64 serviceId = service.processId();
        QString serviceOut;
        const auto waitFor = [&](const QString &text) {
            QElapsedTimer waited;
            waited.start();
            while (!serviceOut.contains(text) && waited.elapsed() < 120000 &&
                   service.state() == QProcess::Running) {
                service.waitForReadyRead(100);
                serviceOut += QString::fromLocal8Bit(service.readAllStandardOutput() +
                                                     service.readAllStandardError());
            }
            return serviceOut.contains(text);
        };
        QVERIFY2(waitFor("watch service started"), qPrintable(serviceOut));
        QFile::copy(Fixtures + "broken.docx", caseDir + "/watched/broken.docx");
        QVERIFY2(waitFor("Error, Cann't convert"), qPrintable(serviceOut));

        QProcess second;
        start(second, {src(), "/t:abc"}, {}, ownHome);
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(service.state() == QProcess::Running, "the service ended too early to tell");

        const QStringList lines = nonEmptyLines(readText(ownHome + "/error.log"));
        ::kill(pid_t(serviceId), SIGTERM);
        QVERIFY(service.waitForFinished(60000));
        QVERIFY2(lines.size() == 2, qPrintable(lines.join("\n")));
        QVERIFY2(lines.at(0).contains("   Error, Cann't convert " + caseDir + "/watched/broken.docx") &&
                     lines.at(0).contains("   [process " + QString::number(serviceId) + " "),
                 qPrintable(lines.join("\n")));
        QVERIFY2(lines.at(1).contains("Delimited Format must be integer!"),
                 qPrintable(lines.join("\n")));
    }

    // A list of sources through standard input: every file converts with the
    // run's destination rules, a folder with its mask too, and a line naming
    // nothing is an error counted in the exit code.
    void sourcesListedOnStandardInput() {
        QProcess process;
        start(process, {"--list=-", "--dest=" + caseDir + "/out"});
        process.write((src("report.docx") + "\n" + "src/notes.rtf\r\n" + "\n" + src("sub/*.docx") +
                       "\n" + src("gone.doc") + "\n" + src("gone/") + "\n")
                          .toUtf8());
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(180000));
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 2); // no file gone.doc, no folder gone/
        QCOMPARE(countSuccessLines(out), 3);
        for (const char *page : {"out/report.htm", "out/notes.htm", "out/more.htm"})
            QVERIFY2(QFileInfo::exists(caseDir + "/" + page), page);
        QVERIFY2((out + err).contains(src("gone.doc")), qPrintable(out + err));
        QVERIFY2(err.contains(src("gone/")), qPrintable(err));
        QVERIFY(!QFileInfo::exists(caseDir + "/out/letter.htm"));
    }

    // A named source that is no regular file never reaches an office: one
    // error line with its kind each, counted in the exit code, and the other
    // sources still convert. A FIFO without a writer cannot hold the run.
    void sourcesThatAreNoRegularFiles_data() {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QStringList>("refused"); // each with its kind
        QTest::newRow("a FIFO without a writer")
            << QStringList{"{case}/pipe.docx"} << QStringList{"{case}/pipe.docx|a FIFO"};
        QTest::newRow("a FIFO among good files")
            << QStringList{"{src}/report.docx", "{case}/pipe.docx", "{src}/notes.rtf"}
            << QStringList{"{case}/pipe.docx|a FIFO"};
        QTest::newRow("a link to a FIFO") << QStringList{"{case}/link.docx", "{src}/report.docx"}
                                          << QStringList{"{case}/link.docx|a FIFO"};
        QTest::newRow("a socket") << QStringList{"{case}/socket.docx", "{src}/report.docx"}
                                  << QStringList{"{case}/socket.docx|a socket"};
        QTest::newRow("/dev/null and /dev/zero")
            << QStringList{"/dev/null", "{src}/report.docx", "/dev/zero"}
            << QStringList{"/dev/null|a character device", "/dev/zero|a character device"};
        QTest::newRow("a listed FIFO")
            << QStringList{"--list={case}/list.txt"} << QStringList{"{case}/pipe.docx|a FIFO"};
    }
    void sourcesThatAreNoRegularFiles() {
        QFETCH(QStringList, sources);
        QFETCH(QStringList, refused);
        QVERIFY(MakeFifo(caseDir + "/pipe.docx"));
        QVERIFY(QFile::link(caseDir + "/pipe.docx", caseDir + "/link.docx"));
        const BoundSocket socket(caseDir + "/socket.docx");
        QVERIFY(socket.isValid());
        QFile list(caseDir + "/list.txt");
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write((caseDir + "/pipe.docx\n" + src("report.docx") + "\n").toUtf8());
        list.close();
        QStringList arguments;
        for (const QString &source : sources)
            arguments << expand(source);
        int good = int(arguments.filter(src()).size());
        if (QTest::currentDataTag() == QByteArray("a listed FIFO"))
            good = 1;

        QProcess process;
        start(process, arguments + QStringList{"--dest=" + caseDir + "/out"});
        const bool ended = process.waitForFinished(120000);
        if (!ended) {
            process.kill();
            process.waitForFinished();
        }
        QVERIFY2(ended, "the run did not end");
        RunResult result;
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        TakeSummary(result);

        QCOMPARE(result.exitCode, int(refused.size()));
        const QStringList errors = nonEmptyLines(result.err);
        QCOMPARE(errors.size(), refused.size());
        for (qsizetype i = 0; i < refused.size(); ++i) {
            const QString path = expand(refused[i].section('|', 0, 0));
            const QString kind = refused[i].section('|', 1);
            QVERIFY2(errors[i].endsWith("   Error, Cann't convert " + path +
                                        "! Error Reason is it is not a regular file (" + kind +
                                        ")"),
                     qPrintable(errors[i]));
        }
        QCOMPARE(countSuccessLines(result.out), good);
        const int files = good + int(refused.size());
        QVERIFY2(result.summary.startsWith(QString("%1 %2: %3 converted, %4 failed in ")
                                               .arg(files)
                                               .arg(files == 1 ? "file" : "files")
                                               .arg(good)
                                               .arg(refused.size())),
                 qPrintable(result.summary));
        QCOMPARE(nonEmptyLines(readText(errorLog())).size(), refused.size());
    }

    // A folder scan passes over a FIFO that its mask names, with one line
    // that is no error, and converts the documents beside it.
    void folderScanPassesOverAFifo() {
        QVERIFY(MakeFifo(src("pipe.docx")));
        const RunResult result = run({src("*.docx"), "--dest=" + caseDir + "/out"});
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        QCOMPARE(countSuccessLines(result.out), 1);
        const QStringList skipped = nonEmptyLines(result.out).filter("Skipped");
        QCOMPARE(skipped.size(), 1);
        QVERIFY2(skipped.first().endsWith("        Skipped " + src("pipe.docx") +
                                          ": it is not a regular file (a FIFO)"),
                 qPrintable(skipped.first()));
        QVERIFY2(result.summary.startsWith("1 file: 1 converted, 0 failed in "),
                 qPrintable(result.summary));
    }

    // "--list <(...)" names a pipe, which is read to its end, as "-" reads
    // standard input. The program is started from bash.
    void listFromAProcessSubstitution() {
        QProcess process;
        process.setProcessEnvironment(environment(home));
        process.setWorkingDirectory(caseDir);
        process.start("bash", {"-c",
                               "exec \"$0\" --list <(printf '%s\\n' \"$1\" \"$2\") "
                               "--dest=\"$3\"",
                               Program, src("report.docx"), src("notes.rtf"), caseDir + "/out"});
        QVERIFY2(process.waitForFinished(120000), "the run did not end");
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(process.exitCode() == 0, qPrintable(out + err));
        QCOMPARE(countSuccessLines(out), 2);
        QVERIFY(QFileInfo::exists(caseDir + "/out/report.htm"));
        QVERIFY(QFileInfo::exists(caseDir + "/out/notes.htm"));
    }

    // A list, password or exclude-word file may be a FIFO the user writes
    // into: the run waits for its data, and a stop signal ends that wait at once,
    // whether a writer holds the FIFO open without writing or none came.
    void aStopEndsTheWaitForANamedPipe_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("writer");
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("line");
        QTest::newRow("--list, a silent writer")
            << "--list" << true << SIGTERM << "Error, the list {fifo} cannot be read: ";
        QTest::newRow("--list, no writer")
            << "--list" << false << SIGTERM << "Error, the list {fifo} cannot be read: ";
        QTest::newRow("--list, SIGINT")
            << "--list" << true << SIGINT << "Error, the list {fifo} cannot be read: ";
        QTest::newRow("--password-file, a silent writer")
            << "--password-file" << true << SIGTERM
            << "Error, the password file {fifo} cannot be read: ";
        QTest::newRow("--exclude-file, a silent writer")
            << "--exclude-file" << true << SIGTERM << "Error, conversion stopped by SIGTERM";
    }
    void aStopEndsTheWaitForANamedPipe() {
        QFETCH(QString, option);
        QFETCH(bool, writer);
        QFETCH(int, signalNumber);
        QFETCH(QString, line);
        const QString fifo = caseDir + "/named.fifo";
        QVERIFY(MakeFifo(fifo));
        QProcess process;
        start(process, {option + "=" + fifo, src("report.docx"), "--dest=" + caseDir + "/out"});
        QVERIFY(process.waitForStarted());
        SilentFifoWriter silent(fifo);
        QElapsedTimer waited;
        waited.start();
        // The run has opened the FIFO and waits for its data.
        while (!(writer ? silent.TryOpen() : HoldsOpen(process.processId(), fifo)) &&
               waited.elapsed() < 60000 && process.state() == QProcess::Running)
            QTest::qWait(20);
        QVERIFY2(process.state() == QProcess::Running,
                 qPrintable(QString::fromLocal8Bit(process.readAllStandardError())));
        QVERIFY2(writer ? silent.TryOpen() : HoldsOpen(process.processId(), fifo),
                 "the run never opened the FIFO");
        ::kill(pid_t(process.processId()), signalNumber);
        const bool ended = process.waitForFinished(20000);
        if (!ended) {
            process.kill();
            process.waitForFinished();
        }
        QVERIFY2(ended, "the signal did not end the wait");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QString expected = line;
        expected.replace("{fifo}", fifo);
        QVERIFY2(err.contains(expected), qPrintable(err));
        QVERIFY(!QFileInfo::exists(caseDir + "/out/report.htm"));
    }

    // Names may hold any control character, ESC and BEL among them (a name
    // could set the terminal's title): the records escape them, TSV as the
    // lines do, JSON as JSON does, and nothing reaches a terminal raw.
    void recordsEscapeControlCharacters_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("tsv") << "tsv";
        QTest::newRow("json") << "json";
    }
    void recordsEscapeControlCharacters() {
        QFETCH(QString, format);
        const QString name = QString::fromUtf8("title\x1b]0;owned\x07.docx");
        QVERIFY(QFile::copy(Fixtures + "report.docx", src(name)));
        const RunResult result = run({src(name), src("gone\x1b[2J.docx"),
                                      "--dest=" + caseDir + "/out", "--format=" + format});
        QCOMPARE(result.exitCode, 1);
        for (const QString &stream : {result.out, result.err + result.summary}) {
            QVERIFY2(!stream.contains(QChar(0x1b)) && !stream.contains(QChar(0x07)),
                     qPrintable(QString(stream).replace(QChar(0x1b), "<ESC>")));
        }
        if (format == "tsv") {
            QVERIFY2(result.out.contains("ok\t" + src("title\\x1b]0;owned\\x07.docx") + "\t" +
                                         caseDir + "/out/title\\x1b]0;owned\\x07.htm\t"),
                     qPrintable(result.out));
            QVERIFY2(result.out.contains("error\t" + src("gone\\x1b[2J.docx") + "\t"),
                     qPrintable(result.out));
        }
        if (format == "json") {
            QStringList sources;
            for (const QStringList &record : ReadRecords(result.out, "json"))
                sources << record.value(1);
            sources.sort();
            QCOMPARE(sources, QStringList({src("gone\x1b[2J.docx"), src(name)}));
        }
        QVERIFY(QFileInfo::exists(caseDir + "/out/" + QString(name).replace(".docx", ".htm")));
    }

    // "/p:" opens protected documents; a missing or wrong password is a clear
    // reason, an encryption the office cannot decrypt is another, and the
    // password itself is never written anywhere.
    void openPassword_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("converted");
        QTest::newRow("right") << "secret" << true;
        QTest::newRow("wrong") << "Secret" << false;
        QTest::newRow("missing") << "" << false;
    }
    void openPassword() {
        QFETCH(QString, password);
        QFETCH(bool, converted);
        const QString ownHome = caseDir + "/home";
        QDir().mkpath(caseDir + "/locked");
        // Each its own page: a run never writes one page twice.
        QFile::copy(Fixtures + "protected.docx", caseDir + "/locked/protected.docx");
        QFile::copy(Fixtures + "protected.doc", caseDir + "/locked/protected-97.doc");
        QFile::copy(Fixtures + "protected-agile.docx", caseDir + "/locked/protected-agile.docx");
        QFile::copy(Fixtures + "protected-sha256.docx", caseDir + "/locked/unreadable.docx");
        QFile::copy(Fixtures + "report.rtf", caseDir + "/locked/open.rtf");
        QStringList arguments{caseDir + "/locked/*.*", "/d:" + caseDir + "/out"};
        if (!password.isEmpty())
            arguments << "/p:" + password;
        const RunResult result = run(arguments, {}, ownHome);

        QCOMPARE(result.exitCode, converted ? 1 : 4);
        QVERIFY(QFileInfo::exists(caseDir + "/out/open.htm")); // unprotected: password ignored
        QVERIFY2((result.out + result.err)
                         .count(caseDir + "/locked/unreadable.docx: the file is encrypted in a way "
                                          "LibreOffice cannot open") == 1,
                 qPrintable(result.out + result.err));
        QVERIFY(!QFileInfo::exists(caseDir + "/out/unreadable.htm"));
        const QStringList pages = QDir(caseDir + "/out").entryList({"protected*.htm"});
        if (converted) {
            QCOMPARE(pages,
                     QStringList({"protected-97.htm", "protected-agile.htm", "protected.htm"}));
            for (const QString &page : pages)
                QVERIFY2(readText(caseDir + "/out/" + page).contains(QString::fromUtf8("Köln")),
                         qPrintable(page));
        } else {
            QVERIFY2((result.out + result.err).count("the password is wrong or missing") == 3,
                     qPrintable(result.out + result.err));
        }
        for (const QString &file : QDir(ownHome).entryList(QDir::Files)) {
            const QString text = readText(ownHome + "/" + file);
            QVERIFY2(password.isEmpty() || !text.contains(password), qPrintable(file));
        }
    }

    // dBASE tables and Lotus sheets become an HTML table of their data, by
    // whichever way this installation can read them.
    void tablesBecomeHtmlTables_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("cells");
        QTest::newRow("dBASE") << "data.dbf" << QStringList{QString::fromUtf8("Äpfel"), "12"};
        QTest::newRow("Lotus") << "budget.wk1" << QStringList{"Item", "Count", "Price"};
    }
    void tablesBecomeHtmlTables() {
        QFETCH(QString, source);
        QFETCH(QStringList, cells);
        QDir().mkpath(caseDir + "/tables");
        QFile::copy(Fixtures + source, caseDir + "/tables/" + source);
        const RunResult result = run({caseDir + "/tables/*.*", "/d:" + caseDir + "/out"});
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        const QString page = readText(caseDir + "/out/" + QFileInfo(source).baseName() + ".htm");
        QVERIFY2(page.contains("<table", Qt::CaseInsensitive), qPrintable(page.left(400)));
        for (const QString &cell : cells)
            QVERIFY2(page.contains(cell), qPrintable(cell));
    }

    // A folder whose name holds line breaks and another file's path cannot
    // make the page go anywhere but into that folder; its lines stay one line.
    void folderNamedWithLineBreaksKeepsItsPage() {
        const QString victim = caseDir + "/victim.txt";
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("precious data");
        file.close();
        const QString tree = caseDir + "/w/";
        const QString crafted = tree + "a.docx\n" + victim + "\n8\n";
        QVERIFY(QDir().mkpath(crafted));
        QVERIFY(QFile::copy(Fixtures + "report.docx", tree + "a.docx"));
        QVERIFY(QFile::copy(Fixtures + "report.docx", crafted + "/doc.docx"));

        const RunResult result = run({tree + "*.docx", "-s"});
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        QCOMPARE(readText(victim), QString("precious data"));
        QVERIFY(readText(tree + "a.htm").contains("Quarterly"));
        QVERIFY(readText(crafted + "/doc.htm").contains("Quarterly"));
        const QStringList lines = nonEmptyLines(result.out);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(countSuccessLines(result.out), 2);
        const QString shown = QString(crafted).replace("\n", "\\n");
        QVERIFY2(result.out.contains(shown + "/doc.docx to " + shown + "/doc.htm"),
                 qPrintable(result.out));
    }

    // Names that are not UTF-8 (Latin-1 names copied from an old share), as
    // an argument, a line of a list and a folder scan find them, in a folder
    // of such a name too: each converts, its page has the source's bytes with
    // ".htm", its pictures' folder too, the page links its pictures, and the
    // lines show the bytes as "\xff".
    void namesThatAreNotUtf8Convert_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("named source") << "argument";
        QTest::newRow("line of a list") << "list";
        QTest::newRow("folder scan") << "scan";
    }
    void namesThatAreNotUtf8Convert() {
        QFETCH(QString, how);
        copyToRaw("report.docx", "src/bad\xff\xfe.docx");
        copyToRaw("report.docx", "src/d\xe9/r\xff.docx");
        const QString shownSource = caseDir + "/src/bad\\xff\\xfe.docx";
        const QString shownPage = caseDir + "/src/bad\\xff\\xfe.htm";
        RunResult result;
        if (how == "argument") {
            result = runWithBytes(
                {caseDir + "/src/bad\\xff\\xfe.docx", caseDir + "/src/d\\xe9/r\\xff.docx"});
        } else if (how == "list") {
            QFile list(caseDir + "/list.txt");
            QVERIFY(list.open(QIODevice::WriteOnly));
            list.write(raw("src/bad\xff\xfe.docx") + "\n" + raw("src/d\xe9/r\xff.docx") + "\n");
            list.close();
            result = run({"--list=" + list.fileName()});
        } else {
            result = run({src("*.docx"), "/s"});
        }
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        QVERIFY2(result.out.contains("        successfully convert " + shownSource + " to " +
                                     shownPage + "\n"),
                 qPrintable(result.out));
        QVERIFY2(result.out.contains("successfully convert " + caseDir +
                                     "/src/d\\xe9/r\\xff.docx to " + caseDir +
                                     "/src/d\\xe9/r\\xff.htm\n"),
                 qPrintable(result.out));
        QVERIFY(readText(home + QDate::currentDate().toString("/dd") + ".log")
                    .contains("successfully convert " + shownSource + " to " + shownPage));
        for (const QByteArray page :
             {QByteArray("src/bad\xff\xfe"), QByteArray("src/d\xe9/r\xff")}) {
            const QString html = readRaw(page + ".htm");
            QVERIFY2(html.contains("Quarterly"), page.constData());
            const QRegularExpressionMatch image =
                QRegularExpression("<img src=\"([^\"]+)\"").match(html);
            QVERIFY2(image.hasMatch(), qPrintable(html));
            const QByteArray picture =
                QByteArray::fromPercentEncoding(image.captured(1).toLatin1());
            const QByteArray folder = page.mid(page.lastIndexOf('/') + 1) + "_files/";
            QVERIFY2(picture.startsWith(folder), qPrintable(image.captured(1)));
            QVERIFY2(rawExists(page.left(page.lastIndexOf('/') + 1) + picture),
                     qPrintable(image.captured(1)));
        }
        // No page under a name of U+FFFD, nothing left of the names the office was handed.
        QVERIFY(!QFileInfo::exists(caseDir + "/src/bad" + QString(2, QChar(0xFFFD)) + ".htm"));
        QVERIFY(filesHolding(work.filePath("tmp"), "Quarterly").isEmpty());
    }

    // "Delete Source File After Conversion" deletes the source converted, not
    // the file its name would become as text (U+FFFD twice).
    void deletingAfterConversionDeletesThatSource() {
        const QString ownHome = caseDir + "/home";
        QDir().mkpath(ownHome);
        TProfileFile settings(ownHome + "/set.ini");
        QVERIFY(settings.writeString(SettingsSection, KeyDeleteSourceAfterConversion, "1"));
        copyToRaw("report.docx", "src/bad\xff\xfe.docx");
        copyToRaw("report.rtf", "src/bad\xEF\xBF\xBD\xEF\xBF\xBD.docx");
        const RunResult result = runWithBytes({caseDir + "/src/bad\\xff\\xfe.docx"}, ownHome);
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        QVERIFY(!rawExists("src/bad\xff\xfe.docx"));
        QVERIFY(rawExists("src/bad\xff\xfe.htm"));
        QVERIFY(rawExists("src/bad\xEF\xBF\xBD\xEF\xBF\xBD.docx"));
        QVERIFY(!rawExists("src/bad\xEF\xBF\xBD\xEF\xBF\xBD.htm"));
    }

    // The records of such names, and the error lines of one that fails, show
    // the bytes as "\xff": TSV as its escapes go, JSON escaped alike and
    // marked so.
    void recordsAndErrorLinesShowTheBytes_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("tsv") << "tsv";
        QTest::newRow("json") << "json";
    }
    void recordsAndErrorLinesShowTheBytes() {
        QFETCH(QString, format);
        copyToRaw("report.docx", "src/bad\xff\xfe.docx");
        copyToRaw("broken.docx", "src/broken\xff.docx");
        const RunResult result =
            run({src("*.docx"), "--dest=" + caseDir + "/out", "--format=" + format});
        QCOMPARE(result.exitCode, 1);
        const QString broken = caseDir + "/src/broken\\xff.docx";
        QVERIFY2(result.err.contains("Error, Cann't convert " + broken +
                                     "! Error Reason is Cannot open " + broken + ": "),
                 qPrintable(result.err));
        QVERIFY(readText(errorLog()).contains("Error, Cann't convert " + broken));
        const QString source = caseDir + "/src/bad\\xff\\xfe.docx";
        const QString page = caseDir + "/out/bad\\xff\\xfe.htm";
        QStringList lines = nonEmptyLines(result.out);
        QCOMPARE(lines.size(), 3);
        if (format == "tsv") {
            QVERIFY2(lines.contains("ok\t" + source + "\t" + page + "\t\t"),
                     qPrintable(result.out));
            return;
        }
        const QList<QStringList> records = ReadRecords(result.out, format);
        bool found = false;
        for (int i = 0; i < records.size(); ++i) {
            const QJsonObject object = QJsonDocument::fromJson(lines[i].toUtf8()).object();
            const bool named = records[i][1] == source || records[i][1] == broken;
            QCOMPARE(object.value("escaped").toBool(), named);
            found = found || (records[i][1] == source && records[i][2] == page);
        }
        QVERIFY2(found, qPrintable(result.out));
    }

    // Only what a conversion wrote is ever removed: the user's own ".log",
    // ".files" and "_files" beside the page stay, with what they hold, both
    // beside the source and in another destination, with and without the
    // pictures' folders.
    void usersFilesBesideThePageSurvive_data() {
        QTest::addColumn<bool>("createFilesDir");
        QTest::addColumn<bool>("besideTheSource");
        QTest::newRow("pictures kept, beside") << true << true;
        QTest::newRow("pictures kept, --dest") << true << false;
        QTest::newRow("pictures removed, beside") << false << true;
        QTest::newRow("pictures removed, --dest") << false << false;
    }
    void usersFilesBesideThePageSurvive() {
        QFETCH(bool, createFilesDir);
        QFETCH(bool, besideTheSource);
        const QString ownHome = caseDir + "/home";
        QDir().mkpath(ownHome);
        TProfileFile settings(ownHome + "/set.ini");
        QVERIFY(settings.writeString(SettingsSection, KeyCreateFilesDir, createFilesDir ? "1" : "0"));
        const QString pages = besideTheSource ? src() : caseDir + "/out/";
        const QStringList ownFiles = {"report.log", "report.files/mine.txt",
                                      "report_files/mine.txt"};
        for (const QString &name : ownFiles) {
            QDir().mkpath(QFileInfo(pages + name).path());
            QFile own(pages + name);
            QVERIFY(own.open(QIODevice::WriteOnly));
            own.write("my own notes");
        }
        QStringList arguments = {src("report.docx")};
        if (!besideTheSource)
            arguments << "--dest=" + caseDir + "/out";
        const RunResult result = run(arguments, {}, ownHome);
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        QVERIFY(QFileInfo::exists(pages + "report.htm"));
        for (const QString &name : ownFiles)
            QCOMPARE(readText(pages + name), QString("my own notes"));
        // The page's pictures went into the pictures' folder, or nowhere.
        const QStringList pictures = QDir(pages + "report_files").entryList(QDir::Files);
        QCOMPARE(pictures.size() > 1, createFilesDir);
    }

    // Files that hold no document are imported as plain text, as the office
    // does; the line says so.
    void damagedFilesAreNamedAsPlainTextImports() {
        const QString folder = caseDir + "/damaged/";
        QDir().mkpath(folder);
        QByteArray noise;
        for (int i = 0; i < 4096; ++i)
            noise += char((i * 7919 + 13) % 251);
        const QList<QPair<QString, QByteArray>> files = {
            {"noise1.doc", noise}, {"noise2.docx", noise}, {"noise3.rtf", noise}, {"empty.doc", {}}};
        for (const auto &[name, bytes] : files) {
            QFile file(folder + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        QVERIFY(QFile::copy(Fixtures + "report.docx", folder + "real.docx"));
        QVERIFY(QFile::copy(Fixtures + "report.txt", folder + "text.txt"));

        const RunResult result = run({folder + "*.*", "--dest=" + caseDir + "/out"});
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        const QStringList lines = nonEmptyLines(result.out);
        QCOMPARE(lines.size(), 6);
        for (const QString &line : lines) {
            QVERIFY2(line.contains("successfully convert"), qPrintable(line));
            const QString note = line.contains("/noise")      ? " (imported as plain text)"
                                 : line.contains("empty.doc") ? " (the source file is empty)"
                                                              : "";
            QVERIFY2(line.endsWith(".htm" + note), qPrintable(line));
        }
    }

    // A file named on the command line is that file, whatever its name holds:
    // converted to its own page, and no neighbour that a mask reading would
    // match is converted (nor any command in its name run).
    void namesAreTakenLiterally_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("neighbours");
        for (const OddName &odd : oddNames())
            QTest::newRow(odd.row) << odd.name << odd.page << odd.neighbours;
    }
    void namesAreTakenLiterally() {
        QFETCH(QString, name);
        QFETCH(QString, page);
        QFETCH(QStringList, neighbours);
        QDir().mkpath(caseDir + "/named");
        const QString source = caseDir + "/named/" + name;
        QVERIFY(QFile::copy(Fixtures + "report.docx", source));
        for (const QString &neighbour : neighbours)
            QVERIFY(QFile::copy(Fixtures + "report.docx", caseDir + "/named/" + neighbour));

        const RunResult result = run({source, "--dest=" + caseDir + "/out"});

        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        QCOMPARE(nonEmptyLines(result.out).size(), 1);
        // Line breaks and tabs in names are shown escaped.
        const auto shown = [](QString text) { return text.replace("\n", "\\n").replace("\t", "\\t"); };
        QVERIFY2(result.out.contains("        successfully convert " + shown(source) + " to " +
                                     shown(caseDir + "/out/" + page) + "\n"),
                 qPrintable(result.out));
        QVERIFY(readText(caseDir + "/out/" + page).contains(QString::fromUtf8("Grüße")));
        QCOMPARE(QDir(caseDir + "/out").entryList(QDir::Files), QStringList{page});
        for (const char *planted : {"X", "Y"})
            QVERIFY(!QFileInfo::exists(caseDir + "/" + planted));
    }

    // The same names found by a folder scan: each gets its own page.
    void oddNamesInAScanGetTheirOwnPages() {
        QDir().mkpath(caseDir + "/named");
        QStringList pages;
        for (const OddName &odd : oddNames()) {
            QVERIFY(QFile::copy(Fixtures + "report.docx", caseDir + "/named/" + odd.name));
            pages << odd.page;
        }
        const RunResult result =
            run({caseDir + "/named/*.doc;*.docx", "--jobs=2", "--dest=" + caseDir + "/out"});
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        QCOMPARE(countSuccessLines(result.out), pages.size());
        QStringList written = QDir(caseDir + "/out").entryList(QDir::Files);
        written.sort();
        pages.sort();
        QCOMPARE(written, pages);
        for (const QString &page : std::as_const(pages))
            QVERIFY2(readText(caseDir + "/out/" + page).contains("Quarterly"), qPrintable(page));
    }

    // Two listed files of one name and one destination: the first writes the
    // page, the second fails naming it, and the exit code counts it, with one
    // office or two.
    void listedFilesOfOneNameWriteOnePage_data() {
        QTest::addColumn<QString>("offices");
        QTest::newRow("one office") << "1";
        QTest::newRow("two offices") << "2";
    }
    void listedFilesOfOneNameWriteOnePage() {
        QFETCH(QString, offices);
        QFile::copy(Fixtures + "report.rtf", src("sub/report.rtf"));
        QFile::copy(Fixtures + "report.rtf", src("report.rtf"));
        QProcess process;
        start(process, {"--list=-", "--jobs=" + offices, "--dest=" + caseDir + "/out"});
        process.write((src("report.docx") + "\n" + src("sub/report.rtf") + "\n" +
                       src("notes.rtf") + "\n" + src("report.rtf") + "\n")
                          .toUtf8());
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(180000));
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());

        QCOMPARE(process.exitCode(), 2);
        QCOMPARE(countSuccessLines(out), 2);
        QVERIFY2(out.contains("successfully convert " + src("report.docx") + " to " + caseDir +
                              "/out/report.htm"),
                 qPrintable(out));
        const QString reason = "the page " + caseDir +
                               "/out/report.htm was already written by this run from " +
                               src("report.docx");
        for (const QString &refused : {src("sub/report.rtf"), src("report.rtf")})
            QVERIFY2(err.contains("Error, Cann't convert " + refused + "! Error Reason is " + reason),
                     qPrintable(err));
        QVERIFY(readText(caseDir + "/out/report.htm").contains(QString::fromUtf8("Grüße")));
    }

    // The destination inside the converted tree: run after run, the pages
    // of earlier runs are never converted again, and each document keeps
    // exactly one page.
    void destinationInsideTheTreeKeepsOnePagePerDocument() {
        const QStringList expected{"out/letter.htm", "out/notes.htm", "out/readme.htm",
                                   "out/report.htm", "out/sub/more.htm"};
        for (int round = 1; round <= 3; ++round) {
            const RunResult result = run({"src/*.*", "-s", "--dest=src/out"}, caseDir);
            QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
            QCOMPARE(countSuccessLines(result.out), 5);
            QVERIFY2(!result.out.contains("/out/out"), qPrintable(result.out));
        }
        QStringList pages;
        QDirIterator walk(src("out"), {"*.htm"}, QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext())
            pages << QDir(src()).relativeFilePath(walk.next());
        pages.sort();
        QCOMPARE(pages, expected);
    }

    // A run killed in the middle of protected documents leaves the password
    // nowhere: the office got it over the connection, not in a file.
    void killedRunLeavesNoPasswordBehind() {
        const QString ownHome = caseDir + "/home";
        QDir().mkpath(caseDir + "/locked");
        for (int copy = 1; copy <= 16; ++copy)
            QFile::copy(Fixtures + "protected.docx",
                        caseDir + QString("/locked/protected%1.docx").arg(copy));
        QFile passwordFile(caseDir + "/password.txt");
        QVERIFY(passwordFile.open(QIODevice::WriteOnly));
        passwordFile.write("secret\n");
        passwordFile.close();

        QProcess process;
        start(process,
              {"--password-file=" + passwordFile.fileName(), caseDir + "/locked/*.docx", "-d",
               caseDir + "/out"},
              {}, ownHome);
        QVERIFY(process.waitForStarted());
        const QString out = outputUntilConverted(process, 1);
        QVERIFY2(countSuccessLines(out) > 0, qPrintable(out + process.readAllStandardError()));
        ::kill(pid_t(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(60000));
        QVERIFY2(noOfficeUsing(ownHome), "an office was left running");
        QVERIFY2(countSuccessLines(out) < 16, "the run ended before it was killed");

        for (const QString &folder : {work.filePath("tmp"), ownHome})
            QCOMPARE(filesHolding(folder, "secret"), QStringList());
    }

    // A temporary folder that cannot be used is one error line naming it and
    // the reason; no folder is made in its place, nor anywhere else outside
    // the data folder (without a runtime folder, the toolkit would make one).
    void unusableTemporaryFolder_data() {
        QTest::addColumn<QString>("tmpdir");
        QTest::addColumn<QString>("reason"); // empty: the run converts
        QTest::newRow("missing") << QString("{case}/missing") << "No such file or directory";
        QTest::newRow("a file") << QString("{case}/file") << "Not a directory";
        // The office starts, and cannot load its template there.
        QTest::newRow("full") << QString("{case}/full") << "No space left on device";
        QTest::newRow("usable, no runtime folder") << QString("{case}/tmp") << QString();
    }
    void unusableTemporaryFolder() {
        QFETCH(QString, tmpdir);
        QFETCH(QString, reason);
        tmpdir = expand(tmpdir);
        TSmallTmpfs disk;
        if (tmpdir.endsWith("/full")) {
            QString why;
            if (!disk.MountOn(tmpdir, why, "256k"))
                QSKIP(qPrintable(why));
            QVERIFY2(disk.Fill(why), qPrintable(why));
        }
        QDir().mkpath(caseDir + "/tmp");
        QFile file(caseDir + "/file");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QStringList rootBefore = QDir("/").entryList(QDir::AllEntries | QDir::Hidden);
        const QStringList caseBefore = QDir(caseDir).entryList(QDir::AllEntries | QDir::Hidden);

        QProcess process;
        QProcessEnvironment env = environment(caseDir + "/home");
        env.insert("TMPDIR", tmpdir);
        env.remove("XDG_RUNTIME_DIR");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(caseDir);
        process.start(Program, {src("report.docx"), "-d", caseDir + "/out"});
        QVERIFY(process.waitForFinished(180000));
        const QString output = QString::fromLocal8Bit(process.readAllStandardOutput() +
                                                      process.readAllStandardError());

        QVERIFY2(!output.contains("QStandardPaths"), qPrintable(output));
        QCOMPARE(QDir("/").entryList(QDir::AllEntries | QDir::Hidden), rootBefore);
        QStringList caseAfter = QDir(caseDir).entryList(QDir::AllEntries | QDir::Hidden);
        caseAfter.removeAll("home");
        caseAfter.removeAll("out");
        QCOMPARE(caseAfter, caseBefore);
        if (reason.isEmpty()) {
            QVERIFY2(countSuccessLines(output) == 1, qPrintable(output));
            QCOMPARE(QDir(caseDir + "/tmp")
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList());
            return;
        }
        // The cause, then the file it kept from being converted, then the summary.
        const QStringList lines = nonEmptyLines(output);
        QVERIFY2(lines.size() == 3, qPrintable(output));
        QVERIFY2(lines.last().startsWith("1 file: 0 converted, 1 failed in "), qPrintable(output));
        QVERIFY2(lines.first().endsWith("The temporary folder " + tmpdir +
                                        "/ cannot be used: " + reason),
                 qPrintable(output));
        QVERIFY(!QFileInfo::exists(caseDir + "/out"));
    }

    // SIGINT after the first page: the run says what it did not convert. The
    // summary counts the files it did not reach (the rest of the folder it
    // was scanning, a folder and a file named after it); a record format
    // ends with one "skipped" record for each. Every file is one record, and
    // the exit code counts those that failed and those not reached.
    void stoppedRunCountsTheFilesItDidNotReach_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("text") << "text";
        QTest::newRow("tsv") << "tsv";
        QTest::newRow("json") << "json";
    }
    void stoppedRunCountsTheFilesItDidNotReach() {
        QFETCH(QString, format);
        QStringList sources;
        QDir().mkpath(src("many"));
        for (int i = 1; i <= 20; ++i) {
            sources << src(QString("many/doc%1.docx").arg(i, 2, 10, QChar('0')));
            QVERIFY(QFile::copy(Fixtures + "report.docx", sources.last()));
        }
        sources << src("many/zbroken.docx");
        QVERIFY(QFile::copy(Fixtures + "broken.docx", sources.last()));
        QDir().mkpath(src("more"));
        for (int i = 1; i <= 5; ++i) {
            sources << src(QString("more/more%1.doc").arg(i));
            QVERIFY(QFile::copy(Fixtures + "report.doc", sources.last()));
        }
        sources << src("readme.txt");
        const int total = int(sources.size());

        QProcess process;
        start(process, {src("many/*.docx"), src("more"), src("readme.txt"), "-j", "1",
                        "--dest=" + caseDir + "/out", "--format=" + format},
              {}, caseDir + "/home");
        QVERIFY(process.waitForStarted());
        const QString firstPage = format == "text" ? QString("        successfully convert ")
                                  : format == "tsv" ? QString("ok\t")
                                                    : QString("\"outcome\":\"ok\"");
        const QString before = outputUntilItHolds(process, firstPage);
        QVERIFY2(before.contains(firstPage), qPrintable(before));
        ::kill(pid_t(process.processId()), SIGINT);
        RunResult result = finish(process);
        result.out.prepend(before);

        QVERIFY2(result.err.contains("Error, conversion stopped by SIGINT"),
                 qPrintable(result.err));
        const QRegularExpressionMatch summary = SummaryLine.match(result.summary + "\n");
        QVERIFY2(summary.hasMatch() && !summary.captured(4).isEmpty(),
                 qPrintable(result.summary + "|" + result.err));
        const int converted = summary.captured(2).toInt();
        const int failed = summary.captured(3).toInt();
        const int notReached = summary.captured(4).toInt();
        QVERIFY2(result.summary.startsWith(QString::number(total) + " files: "),
                 qPrintable(result.summary));
        QCOMPARE(converted + failed + notReached, total);
        QVERIFY2(converted >= 1 && notReached >= 1, qPrintable(result.summary));
        QCOMPARE(result.exitCode, failed + notReached);
        QCOMPARE(QDir(caseDir + "/out").entryList({"*.htm"}, QDir::Files).size(), converted);
        if (format == "text") {
            QCOMPARE(countSuccessLines(result.out), converted);
            QCOMPARE(nonEmptyLines(result.out).size(), converted);
            return;
        }
        const QList<QStringList> records = ReadRecords(result.out, format);
        QCOMPARE(records.size(), total);
        QStringList named;
        QHash<QString, int> outcomes;
        bool skippedSeen = false;
        for (const QStringList &record : records) {
            named << record.value(1);
            ++outcomes[record.value(0)];
            if (record.value(0) == "skipped") {
                skippedSeen = true;
                QCOMPARE(record.value(2), QString());
                QCOMPARE(record.value(3), QString("stopped"));
            } else {
                // The records of files not reached come last.
                QVERIFY2(!skippedSeen, qPrintable(result.out));
            }
        }
        named.sort();
        sources.sort();
        QCOMPARE(named, sources);
        QCOMPARE(outcomes.value("ok"), converted);
        QCOMPARE(outcomes.value("error"), failed);
        QCOMPARE(outcomes.value("skipped"), notReached);
    }

    void stopSignals() {
        QFETCH(int, signalNumber);
        const int total = 12;
        QDir().mkpath(src("many"));
        for (int i = 1; i <= total; ++i)
            QFile::copy(Fixtures + "report.docx", src(QString("many/doc%1.docx").arg(i)));
        const QStringList arguments{src("many/*.docx"), "/d:" + caseDir + "/out"};

        const QStringList foldersBefore = workFolders();
        QProcess process;
        start(process, arguments);
        QVERIFY(process.waitForStarted());
        QString out = outputUntilConverted(process, 1);
        QVERIFY2(countSuccessLines(out) > 0, "no file was converted");
        ::kill(pid_t(process.processId()), signalNumber);
        QVERIFY(process.waitForFinished(60000));
        out += QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(noOfficeUsing(home), "an office was left running");
        const int converted = countSuccessLines(out);
        QVERIFY2(converted < total, qPrintable(out));

        QStringList leftBehind = workFolders();
        for (const QString &folder : foldersBefore)
            leftBehind.removeAll(folder);
        if (signalNumber == SIGKILL) {
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
            QCOMPARE(leftBehind.size(), 1);
            // The next run gets the mutex and an office of its own, and
            // removes the work folder the killed one left.
            const RunResult next = run(arguments);
            QVERIFY2(next.exitCode == 0, qPrintable(next.err));
            QCOMPARE(countSuccessLines(next.out), total);
            QVERIFY2(!workFolders().contains(leftBehind.first()), qPrintable(leftBehind.first()));
            return;
        }
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(leftBehind, QStringList()); // the stopped run removed its work folder
        // No file failed: the files the stop left unconverted are the code.
        QCOMPARE(process.exitCode(), total - converted);
        QVERIFY2(err.contains("Error, conversion stopped by"), qPrintable(err));
        QVERIFY(readText(errorLog()).contains("Error, conversion stopped by"));
        // Every line logged before the stop reached the day log.
        const QString dayLog = readText(home + QDate::currentDate().toString("/dd") + ".log");
        const QStringList saved = nonEmptyLines(dayLog).filter(src("many/"));
        QCOMPARE(countSuccessLines(saved.join("\n")), converted);
    }

    // A run on a full data folder whose office profile was made before:
    // set.ini stays as it was, byte for byte, and its values hold for the run
    // (the source is deleted after its conversion, as "Delete Source File
    // After Conversion" says). A key the run would add is said once, on
    // standard error, with the file and the reason.
    void fullDataFolderLeavesTheSettings_data() {
        QTest::addColumn<bool>("everyKey");
        QTest::newRow("every key stored") << true;
        QTest::newRow("a key missing") << false;
    }
    void fullDataFolderLeavesTheSettings() {
        QFETCH(bool, everyKey);
        TSmallTmpfs disk;
        QString why;
        if (!disk.Mount(why, "4m"))
            QSKIP(qPrintable(why));
        const RunResult first =
            run({src("notes.rtf"), "/d:" + caseDir + "/first"}, {}, disk.Path());
        QVERIFY2(first.exitCode == 0, qPrintable(first.err));

        QByteArray settings = "[Velmora\\Quillmark]\r\n"
                              "Add to Right Popup Menu=1\r\n"
                              "Auto Run At Startup=0\r\n"
                              "Auto Start Watch When Run=1\r\n"
                              "Minimized TrayIcon=0\r\n"
                              "Auto Check Update Information=0\r\n"
                              "Delete Source File After Conversion=1\r\n"
                              "Create Log File=1\r\n"
                              "Text File Delimited Format=-1\r\n"
                              "Create the xxxx.files Dir=1\r\n"
                              "Manual Destination File Format=8\r\n"
                              "Parallel Conversions=1\r\n"
                              "Office Restart After=50\r\n"
                              "Conversion Timeout=60\r\n";
        if (!everyKey)
            settings.replace("Minimized TrayIcon=0\r\n", "");
        const QString settingsFile = disk.FilePath("set.ini");
        {
            QFile file(settingsFile);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(settings);
        }
        QVERIFY(QFile::copy(QUILLMARK_SOURCE_DIR "/samples/notes.rtf", src("sample.rtf")));
        QVERIFY2(disk.Fill(why), qPrintable(why));

        const RunResult result =
            run({src("sample.rtf"), "/d:" + caseDir + "/out"}, {}, disk.Path());
        QCOMPARE(readText(settingsFile).toUtf8(), settings);
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QVERIFY(QFileInfo(caseDir + "/out/sample.htm").size() > 0);
        QVERIFY(!QFileInfo::exists(src("sample.rtf")));
        const QStringList aboutSettings =
            nonEmptyLines(result.err).filter(settingsFile, Qt::CaseSensitive);
        QCOMPARE(aboutSettings.size(), everyKey ? 0 : 1);
        if (!everyKey)
            QCOMPARE(aboutSettings.first(), "Error, " + settingsFile +
                                                " cannot be written: No space left on device; it "
                                                "is left as it was");
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
