#include "app/conversionlog.h"

#include "support/messagebox.h"
#include "tests/common/smalltmpfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QDateTime March7 = QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3));
// When the processes the tests pretend to be started.
const QDateTime StartedAt = QDateTime(QDate(2024, 3, 7), QTime(9, 0), Qt::UTC);
const qint64 ThisRun = 4242;

// An "error.log" line as the process with that id writes it in that batch.
QString ErrorLine(const QString &time, const QString &message, qint64 processId = ThisRun,
                  int batch = 1, const QDate &day = QDate(2024, 3, 7)) {
    return QString("%1 %2   %3   [process %4 started 2024-03-07T09:00:00Z, batch %5]")
        .arg(day.toString("yyyy-MM-dd"), time, message)
        .arg(processId)
        .arg(batch);
}

QByteArray Lines(const QStringList &lines) {
    return lines.isEmpty() ? QByteArray() : (lines.join("\r\n") + "\r\n").toUtf8();
}

QByteArray FileBytes(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList SplitFile(const QString &path) {
    return QString::fromUtf8(FileBytes(path)).split("\r\n", Qt::SkipEmptyParts);
}

void WriteFile(const QString &path, const QByteArray &bytes, const QDateTime &modified) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(bytes);
    file.flush();
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

struct TLoggedLine {
    QString text;
    bool isError;
    bool operator==(const TLoggedLine &) const = default;
};

} // namespace

class TestConversionLog : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    QStringList shownMessages;
    QList<TLoggedLine> logged;
    QDateTime now;
    QSet<qint64> running; // the processes the tests pretend are running

    QString pathOf(const QString &name) const { return tmp->filePath(name); }

    // A log on a fresh folder with the clock at now, written as the running
    // process of that id.
    std::unique_ptr<TConversionLog> makeLog(qint64 processId = ThisRun) {
        auto log = std::make_unique<TConversionLog>(tmp->path() + "/");
        log->Now = [this] { return now; };
        log->OnLine = [this](const QString &line, bool isError) {
            logged << TLoggedLine{line, isError};
        };
        log->Writer = {processId, StartedAt};
        log->WriterRunning = [this](const TLogWriter &writer) {
            return writer.started == StartedAt && running.contains(writer.processId);
        };
        running.insert(processId);
        return log;
    }

  private slots:
    void init() {
        tmp = std::make_unique<QTemporaryDir>();
        now = March7;
        logged.clear();
        running.clear();
        shownMessages.clear();
        SetMessageShower([this](const QString &text) { shownMessages << text; });
    }
    void cleanup() { SetMessageShower({}); }

    void dayFileName_data() {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("name");
        QTest::newRow("first") << QDate(2024, 1, 1) << "01.log";
        QTest::newRow("seventh") << QDate(2024, 3, 7) << "07.log";
        QTest::newRow("last") << QDate(2023, 12, 31) << "31.log";
    }
    void dayFileName() {
        QFETCH(QDate, date);
        QFETCH(QString, name);
        now = QDateTime(date, QTime(23, 59, 59));
        QCOMPARE(makeLog()->GetLogFileName(), pathOf(name));
    }

    void timeTextIs24HourClock() {
        auto log = makeLog();
        QCOMPARE(log->TimeText(), QString("09:05:03"));
        now = QDateTime(March7.date(), QTime(21, 0, 9));
        QCOMPARE(log->TimeText(), QString("21:00:09"));
    }

    void dayFileOfAnotherMonthIsDropped_data() {
        QTest::addColumn<QDateTime>("modified");
        QTest::addColumn<bool>("createLogFile");
        QTest::newRow("last month") << QDateTime(QDate(2024, 2, 7), QTime(12, 0)) << true;
        QTest::newRow("last month, log files off")
            << QDateTime(QDate(2024, 2, 7), QTime(12, 0)) << false;
        QTest::newRow("next month a year ago")
            << QDateTime(QDate(2023, 4, 7), QTime(12, 0)) << true;
    }
    void dayFileOfAnotherMonthIsDropped() {
        QFETCH(QDateTime, modified);
        QFETCH(bool, createLogFile);
        WriteFile(pathOf("07.log"), "08:00:00   old\r\n", modified);
        auto log = makeLog();
        log->CreateLogFile = createLogFile;
        log->LogLines << "stale";
        log->LoadLogLines();
        QVERIFY(log->LogLines.isEmpty());
        QVERIFY(!QFile::exists(pathOf("07.log")));
    }

    void dayFileOfThisMonthIsContinued_data() {
        QTest::addColumn<QDateTime>("modified");
        QTest::newRow("earlier today") << QDateTime(QDate(2024, 3, 7), QTime(8, 0));
        QTest::newRow("same month a year ago") << QDateTime(QDate(2023, 3, 7), QTime(8, 0));
    }
    void dayFileOfThisMonthIsContinued() {
        QFETCH(QDateTime, modified);
        WriteFile(pathOf("07.log"), "first\r\nsecond\n", modified);
        auto log = makeLog();
        log->LoadLogLines();
        QCOMPARE(log->LogLines, QStringList({"first", "second"}));
        QVERIFY(logged.isEmpty());

        // The lines already there are left as they are; only the new one is added.
        log->AddLogLine("third");
        log->SaveLogFiles();
        QCOMPARE(FileBytes(pathOf("07.log")), QByteArray("first\r\nsecond\nthird\r\n"));
    }

    void missingDayFileLeavesLinesEmpty() {
        auto log = makeLog();
        log->LogLines << "stale";
        log->LoadLogLines();
        QVERIFY(log->LogLines.isEmpty());
    }

    void twoFailuresGoToErrorLogWithTheirTime() {
        auto log = makeLog();
        const QString success = "09:05:03        successfully convert /in/a.doc to /out/a.htm";
        log->AddLogLine(success);
        log->AddErrorLog("first failure");
        now = now.addSecs(2);
        log->AddErrorLog("second failure");

        QCOMPARE(log->ErrorList, QStringList({"first failure", "second failure"}));
        QCOMPARE(FileBytes(pathOf("error.log")), Lines({ErrorLine("09:05:03", "first failure"),
                                                        ErrorLine("09:05:05", "second failure")}));
        const QStringList lines = {success, "09:05:03   first failure",
                                   "09:05:05   second failure"};
        QCOMPARE(log->LogLines, lines);
        QCOMPARE(FileBytes(pathOf("07.log")), Lines(lines));
        QCOMPARE(logged,
                 QList<TLoggedLine>({{lines[0], false}, {lines[1], true}, {lines[2], true}}));
        QVERIFY(shownMessages.isEmpty());
    }

    // A file's outcome is logged as its line, then handed on as a record
    // with the names as they are; a converted file's line is kept whether
    // or not it is shown.
    void outcomesAreLoggedThenRecorded_data() {
        QTest::addColumn<bool>("converted");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("errorMessage");
        QTest::addColumn<bool>("successShown");
        QTest::addColumn<QString>("line");
        QTest::newRow("converted")
            << true << "" << "" << true
            << "09:05:03        successfully convert /in/a\\tb.doc to /out/a\\tb.htm";
        QTest::newRow("converted with a note")
            << true << "imported as plain text" << "" << true
            << "09:05:03        successfully convert /in/a\\tb.doc to /out/a\\tb.htm "
               "(imported as plain text)";
        QTest::newRow("converted, line not shown")
            << true << "" << "" << false
            << "09:05:03        successfully convert /in/a\\tb.doc to /out/a\\tb.htm";
        QTest::newRow("failed")
            << false << "" << "" << false
            << "09:05:03   Error, Cann't convert /in/a\\tb.doc! Error Reason is broken";
        QTest::newRow("failed with its own message")
            << false << "" << "Error, \"/in/a\tb.doc\" is not exists!" << false
            << "09:05:03   Error, \"/in/a\\tb.doc\" is not exists!";
    }

    void outcomesAreLoggedThenRecorded() {
        QFETCH(bool, converted);
        QFETCH(QString, note);
        QFETCH(QString, errorMessage);
        QFETCH(bool, successShown);
        QFETCH(QString, line);
        auto log = makeLog();
        log->ShowSuccessLines = successShown;
        QList<TConversionRecord> records;
        log->OnRecord = [&](const TConversionRecord &record) {
            QCOMPARE(log->LogLines.size(), 1); // the line comes first
            records << record;
        };
        const TConversionRecord record{converted, "/in/a\tb.doc", "/out/a\tb.htm",
                                       converted ? QString() : "broken", note};
        log->AddOutcome(record, errorMessage);
        QCOMPARE(log->LogLines, QStringList{line});
        const bool shown = !converted || successShown;
        const QList<TLoggedLine> expectedShown =
            shown ? QList<TLoggedLine>{{line, !converted}} : QList<TLoggedLine>{};
        QCOMPARE(logged, expectedShown);
        QCOMPARE(log->ErrorList.size(), converted ? 0 : 1);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].source, record.source);
        QCOMPARE(records[0].reason, record.reason);
        QCOMPARE(records[0].note, record.note);
    }

    void cleanBatchKeepsTheOldErrorLog() {
        auto log = makeLog();
        log->AddErrorLog("old failure");
        log->StartBatch();
        QVERIFY(log->ErrorList.isEmpty());
        log->AddLogLine("09:05:03        successfully convert /in/b.doc to /out/b.htm");
        log->SaveLogFiles();
        QCOMPARE(FileBytes(pathOf("error.log")), Lines({ErrorLine("09:05:03", "old failure")}));
        QCOMPARE(FileBytes(pathOf("07.log")),
                 QByteArray("09:05:03   old failure\r\n"
                            "09:05:03        successfully convert /in/b.doc to /out/b.htm\r\n"));
    }

    // A name can hold line breaks and terminal controls: every line is shown
    // and kept as one line with them escaped, and saving twice adds it once.
    void controlCharactersInNamesAreEscaped() {
        auto log = makeLog();
        log->AddLogLine("09:05:03        successfully convert /in/a\nb.doc to /out/a\nb.htm");
        log->AddErrorLog("Error, Cann't convert /in/\x1b[2Kx\r\a.doc!");
        log->SaveLogFiles();
        log->SaveLogFiles();
        const QStringList lines = {
            "09:05:03        successfully convert /in/a\\nb.doc to /out/a\\nb.htm",
            "09:05:03   Error, Cann't convert /in/\\x1b[2Kx\\r\\x07.doc!"};
        QCOMPARE(log->LogLines, lines);
        QCOMPARE(logged, QList<TLoggedLine>({{lines[0], false}, {lines[1], true}}));
        QCOMPARE(FileBytes(pathOf("07.log")), (lines.join("\r\n") + "\r\n").toUtf8());
        QCOMPARE(
            FileBytes(pathOf("error.log")),
            Lines({ErrorLine("09:05:03", "Error, Cann't convert /in/\\x1b[2Kx\\r\\x07.doc!")}));
    }

    void logFilesOffWritesNothing() {
        auto log = makeLog();
        log->CreateLogFile = false;
        log->AddLogLine("a line");
        log->AddErrorLog("a failure");
        log->SaveLogFiles();
        QVERIFY(QDir(tmp->path()).isEmpty());
        QCOMPARE(log->LogLines, QStringList({"a line", "09:05:03   a failure"}));
        QCOMPARE(logged.size(), 2);
    }

    // Every line reaches its file as it is logged, before anyone is shown it:
    // a run that is killed keeps the lines of the files it converted.
    void everyLineReachesTheDayFileAsItIsLogged_data() {
        QTest::addColumn<bool>("isError");
        QTest::newRow("success") << false;
        QTest::newRow("error") << true;
    }
    void everyLineReachesTheDayFileAsItIsLogged() {
        QFETCH(bool, isError);
        auto log = makeLog();
        QByteArray fileWhenShown;
        log->OnLine = [&](const QString &, bool) { fileWhenShown = FileBytes(pathOf("07.log")); };
        log->AddLogLine("one");
        QCOMPARE(FileBytes(pathOf("07.log")), QByteArray("one\r\n"));
        if (isError)
            log->AddErrorLog("a failure");
        else
            log->AddLogLine("09:05:03        successfully convert /in/a.doc to /out/a.htm");
        const QByteArray expected =
            "one\r\n" +
            (isError ? QByteArray("09:05:03   a failure")
                     : "09:05:03        successfully convert /in/a.doc to /out/a.htm") +
            "\r\n";
        QCOMPARE(FileBytes(pathOf("07.log")), expected);
        QCOMPARE(fileWhenShown, expected);
        // A save has nothing left to add.
        log->SaveLogFiles();
        QCOMPARE(FileBytes(pathOf("07.log")), expected);
    }

    // Past midnight the lines go to the new day's file, which receives none
    // of the day before; a line that could not be written before midnight
    // still goes to its own day's file.
    void eachLineGoesToTheFileOfItsDay() {
        now = QDateTime(QDate(2024, 3, 7), QTime(23, 59, 58));
        auto log = makeLog();
        log->AddLogLine("one");
        log->AddLogLine("two");
        // A folder in the way of the next line.
        QVERIFY(QFile::rename(pathOf("07.log"), pathOf("07.aside")));
        QVERIFY(QDir(tmp->path()).mkpath("07.log"));
        log->AddLogLine("late");
        QVERIFY(QDir(pathOf("07.log")).removeRecursively());
        QVERIFY(QFile::rename(pathOf("07.aside"), pathOf("07.log")));

        now = QDateTime(QDate(2024, 3, 8), QTime(0, 0, 1));
        log->AddLogLine("three");
        QCOMPARE(FileBytes(pathOf("08.log")), QByteArray("three\r\n"));
        QCOMPARE(FileBytes(pathOf("07.log")), QByteArray("one\r\ntwo\r\nlate\r\n"));
        log->SaveLogFiles();
        QCOMPARE(FileBytes(pathOf("08.log")), QByteArray("three\r\n"));
        QCOMPARE(log->GetLogFileName(), pathOf("08.log"));
        QCOMPARE(log->LogLines, QStringList({"one", "two", "late", "three"}));
    }

    // Memory keeps the latest lines only, however long the program runs;
    // the day file keeps them all.
    void memoryKeepsTheLatestLines() {
        const int count = 3 * TConversionLog::KeptLineCount + 5;
        // Today, so that the day file is of this month when it is loaded.
        now = QDateTime(QDate::currentDate(), QTime(9, 5, 3));
        auto log = makeLog();
        for (int line = 1; line <= count; ++line)
            log->AddLogLine(QString("line %1").arg(line));
        QCOMPARE(log->LogLines.size(), TConversionLog::KeptLineCount);
        QCOMPARE(log->LogLines.first(),
                 QString("line %1").arg(count - TConversionLog::KeptLineCount + 1));
        QCOMPARE(log->LogLines.last(), QString("line %1").arg(count));
        QCOMPARE(SplitFile(log->GetLogFileName()).size(), count);

        // A long day file loads its latest lines.
        auto next = makeLog();
        next->LoadLogLines();
        QCOMPARE(next->LogLines, log->LogLines);
    }

    // While a file cannot be written, its lines wait in memory up to a
    // limit; the oldest go first.
    void waitingLinesAreBounded() {
        QVERIFY(QDir(tmp->path()).mkpath("07.log"));
        auto log = makeLog();
        const int count = TConversionLog::PendingLineLimit + 3;
        for (int line = 1; line <= count; ++line)
            log->AddLogLine(QString("line %1").arg(line));
        QVERIFY(QDir(pathOf("07.log")).removeRecursively());
        log->SaveLogFiles();
        const QStringList saved = SplitFile(pathOf("07.log"));
        QCOMPARE(saved.size(), TConversionLog::PendingLineLimit);
        QCOMPARE(saved.first(), QString("line 4"));
        QCOMPARE(saved.last(), QString("line %1").arg(count));
    }

    // A window and a command-line run (or two runs) log into one data
    // folder: each adds its own lines, and nobody's are lost or doubled.
    void twoLogsOnOneFolderKeepEachOthersLines() {
        // Today, so that the day file is of this month.
        now = QDateTime(QDate::currentDate(), QTime(9, 5, 3));
        auto window = makeLog();
        auto run = makeLog(5151);
        const QString dayFile = window->GetLogFileName();
        window->AddLogLine("window one");
        window->SaveLogFiles();
        run->AddLogLine("run one");
        run->AddErrorLog("run failure");
        window->AddLogLine("window two");
        window->AddErrorLog("window failure");
        run->SaveLogFiles();
        window->SaveLogFiles();
        QCOMPARE(FileBytes(dayFile),
                 QByteArray("window one\r\nrun one\r\n09:05:03   run failure\r\nwindow two\r\n"
                            "09:05:03   window failure\r\n"));
        // Both batches are running: error.log holds the errors of each.
        const QDate today = now.date();
        QCOMPARE(FileBytes(pathOf("error.log")),
                 Lines({ErrorLine("09:05:03", "run failure", 5151, 1, today),
                        ErrorLine("09:05:03", "window failure", ThisRun, 1, today)}));

        // The window's next batch replaces the window's lines only.
        window->StartBatch();
        window->AddErrorLog("next failure");
        window->AddErrorLog("second failure");
        QCOMPARE(FileBytes(pathOf("error.log")),
                 Lines({ErrorLine("09:05:03", "run failure", 5151, 1, today),
                        ErrorLine("09:05:03", "next failure", ThisRun, 2, today),
                        ErrorLine("09:05:03", "second failure", ThisRun, 2, today)}));
    }

    // The service logs a served file in its run's name (its process and
    // batch), and the run only shows it: each line is in the files once, the
    // run's earlier batch is replaced, and the run counts the failure.
    void aRunsFilesLoggedInItsNameAreWrittenOnce() {
        now = QDateTime(QDate::currentDate(), QTime(9, 5, 3));
        const QDate today = now.date();
        running.insert(5151);
        WriteFile(pathOf("error.log"),
                  Lines({ErrorLine("08:00:00", "old failure", 5151, 1, today)}), now);
        auto run = makeLog(5151);
        run->StartBatch();
        auto service = makeLog(4242);
        auto inRunsName = makeLog(5151);
        inRunsName->WriteAsBatch(run->Batch());
        service->AddLogLine("service line");

        const TConversionRecord converted{true, "/in/a.doc", "/out/a.htm", {}, {}};
        const TConversionRecord failed{false, "/in/b.doc", "/out/b.htm", "broken", {}};
        for (const TConversionRecord &record : {converted, failed}) {
            inRunsName->AddOutcome(record);
            run->AddLoggedOutcome(record);
        }
        run->AddErrorLog("run's own failure");
        run->SaveLogFiles();
        inRunsName->SaveLogFiles();

        const QString failure = "Error, Cann't convert /in/b.doc! Error Reason is broken";
        QCOMPARE(run->ErrorList, QStringList({failure, "run's own failure"}));
        QCOMPARE(run->LogLines.size(), 3);
        QCOMPARE(FileBytes(run->GetLogFileName()),
                 QByteArray("service line\r\n"
                            "09:05:03        successfully convert /in/a.doc to /out/a.htm\r\n"
                            "09:05:03   Error, Cann't convert /in/b.doc! Error Reason is broken\r\n"
                            "09:05:03   run's own failure\r\n"));
        QCOMPARE(FileBytes(pathOf("error.log")),
                 Lines({ErrorLine("09:05:03", failure, 5151, 2, today),
                        ErrorLine("09:05:03", "run's own failure", 5151, 2, today)}));
    }

    // The first error of a batch rewrites error.log: what stays of the line
    // that was there.
    void firstErrorOfABatchKeepsOtherRunningProcessesLines_data() {
        QTest::addColumn<QString>("present");
        QTest::addColumn<bool>("kept");
        QTest::newRow("another running process")
            << ErrorLine("08:00:00", "other failure", 5151) << true;
        QTest::newRow("another running process, later batch")
            << ErrorLine("08:00:00", "other failure", 5151, 7) << true;
        QTest::newRow("a process that has ended")
            << ErrorLine("08:00:00", "ended failure", 6161) << false;
        QTest::newRow("this process's earlier batch")
            << ErrorLine("08:00:00", "earlier failure", ThisRun) << false;
        QTest::newRow("a reused process id")
            << QString("2024-03-07 08:00:00   other failure   "
                       "[process 5151 started 2024-03-06T09:00:00Z, batch 1]")
            << false;
        QTest::newRow("no writer") << QString("Error, an old failure") << false;
    }
    void firstErrorOfABatchKeepsOtherRunningProcessesLines() {
        QFETCH(QString, present);
        QFETCH(bool, kept);
        running.insert(5151);
        WriteFile(pathOf("error.log"), Lines({present}), March7);
        auto log = makeLog();
        log->StartBatch();
        log->AddErrorLog("new failure");
        const QString added = ErrorLine("09:05:03", "new failure", ThisRun, 2);
        QCOMPARE(FileBytes(pathOf("error.log")), kept ? Lines({present, added}) : Lines({added}));
    }

    // Real processes: a writer runs while its process runs with the start it
    // recorded; once it has ended its lines go at the next batch's first error.
    void writersAreRunningProcesses() {
        QProcess other;
        other.start("sleep", {"60"});
        QVERIFY(other.waitForStarted());
        const TLogWriter writer = TLogWriter::OfProcess(other.processId());
        QVERIFY(writer.IsRunning());
        QVERIFY(qAbs(writer.started.secsTo(QDateTime::currentDateTime())) <= 5);
        QVERIFY(!TLogWriter({writer.processId, writer.started.addSecs(-3600)}).IsRunning());
        QVERIFY(TLogWriter::ThisProcess().IsRunning());
        QVERIFY(!(TLogWriter::ThisProcess() == writer));

        TConversionLog otherLog(tmp->path());
        otherLog.Writer = writer;
        otherLog.AddErrorLog("other failure");
        TConversionLog own(tmp->path());
        own.AddErrorLog("own failure");
        QStringList lines = SplitFile(pathOf("error.log"));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).contains("   other failure   [process " +
                                      QString::number(other.processId()) + " started "),
                 qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).contains("   own failure   [process " +
                                      QString::number(QCoreApplication::applicationPid())),
                 qPrintable(lines.at(1)));

        other.kill();
        QVERIFY(other.waitForFinished());
        QVERIFY(!writer.IsRunning());
        own.StartBatch();
        own.AddErrorLog("next failure");
        lines = SplitFile(pathOf("error.log"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.at(0).contains("   next failure   [process "), qPrintable(lines.at(0)));
    }

    // A file that stays unwritable is told once, naming it, also at a saving
    // point; the lines wait for it.
    void unwritableFileIsToldOnceUntilWritten() {
        QVERIFY(QDir(tmp->path()).mkpath("07.log"));
        auto log = makeLog();
        log->AddLogLine("one");
        log->AddLogLine("two");
        log->AddLogLine("three");
        QCOMPARE(shownMessages, QStringList({"Error, the log file " + pathOf("07.log") +
                                             " cannot be written: Is a directory"}));
        log->SaveLogFiles();
        QCOMPARE(shownMessages.size(), 1);
        QVERIFY(QDir(pathOf("07.log")).removeRecursively());
        log->AddLogLine("four");
        QCOMPARE(FileBytes(pathOf("07.log")), QByteArray("one\r\ntwo\r\nthree\r\nfour\r\n"));
        QCOMPARE(shownMessages.size(), 1);
    }

    void linesAreUtf8() {
        auto log = makeLog();
        log->AddLogLine("/home/Zoë/Überblick.docx");
        log->SaveLogFiles();
        QCOMPARE(FileBytes(pathOf("07.log")), QString("/home/Zoë/Überblick.docx\r\n").toUtf8());
    }

    void writeFailureIsShownAndLinesKept() {
        // Folders in the way of both files make every write fail.
        QVERIFY(QDir(tmp->path()).mkpath("07.log"));
        QVERIFY(QDir(tmp->path()).mkpath("error.log"));
        auto log = makeLog();
        log->AddErrorLog("a failure");
        // Both fail alike: the user is told once, with a file and the reason.
        QCOMPARE(shownMessages, QStringList({"Error, the log file " + pathOf("error.log") +
                                             " cannot be written: Is a directory"}));
        QCOMPARE(log->LogLines, QStringList({"09:05:03   a failure"}));
        QCOMPARE(log->ErrorList, QStringList({"a failure"}));

        // The next save writes what stayed in memory.
        QVERIFY(QDir(pathOf("07.log")).removeRecursively());
        log->AddLogLine("later");
        log->SaveLogFiles();
        QCOMPARE(shownMessages.size(), 1); // error.log is still blocked, as told
        QCOMPARE(FileBytes(pathOf("07.log")), QByteArray("09:05:03   a failure\r\nlater\r\n"));

        // Once every file could be written, a new failure is news again.
        QVERIFY(QDir(pathOf("error.log")).removeRecursively());
        log->SaveLogFiles();
        QCOMPARE(shownMessages.size(), 1);
        QVERIFY(QFile::remove(pathOf("07.log")));
        QVERIFY(QDir(tmp->path()).mkpath("07.log"));
        log->AddLogLine("blocked again");
        log->SaveLogFiles();
        QCOMPARE(shownMessages.size(), 2);
        QCOMPARE(shownMessages.last(),
                 "Error, the log file " + pathOf("07.log") + " cannot be written: Is a directory");
    }

    // A data folder that cannot hold files fails every save of a run: its
    // path and the reason are told once, not at every line.
    void unusableFolderIsToldOnce() {
        WriteFile(pathOf("plain"), "a file", March7);
        TConversionLog log(pathOf("plain/home/"));
        log.Now = [this] { return now; };
        for (const char *failure : {"first", "second", "third"})
            log.AddErrorLog(failure);
        log.SaveLogFiles();
        QCOMPARE(shownMessages,
                 QStringList({"Error, the log file " + pathOf("plain/home/error.log") +
                              " cannot be written: Not a directory"}));
        QCOMPARE(log.ErrorList.size(), 3);
    }

    // A full disk: "error.log" is not replaced by an empty file, and a line
    // that fits only in part is taken back from the day file, so both stay
    // as they were; the failure is told once; the lines wait in memory and
    // are written whole once there is room.
    void fullFolderLeavesTheFilesAsTheyWere() {
        TSmallTmpfs disk;
        QString why;
        if (!disk.Mount(why))
            QSKIP(qPrintable(why));
        const QString dayFile = disk.FilePath("07.log");
        const QString errorLog = disk.FilePath("error.log");
        const QByteArray dayLines = "09:00:00   an earlier line\r\n";
        const QByteArray otherRun = Lines({ErrorLine("09:00:01", "another run's failure", 99)});
        WriteFile(dayFile, dayLines, March7);
        WriteFile(errorLog, otherRun, March7);
        QVERIFY2(disk.Fill(why), qPrintable(why));

        running.insert(99);
        TConversionLog log(disk.Path() + "/");
        log.Now = [this] { return now; };
        log.Writer = {ThisRun, StartedAt};
        log.WriterRunning = [this](const TLogWriter &writer) {
            return writer.started == StartedAt && running.contains(writer.processId);
        };
        running.insert(ThisRun);
        const QString failure = "a failure " + QString(6000, 'x');
        log.AddErrorLog(failure);
        log.AddLogLine("after it");
        log.SaveLogFiles();
        QCOMPARE(FileBytes(dayFile), dayLines);
        QCOMPARE(FileBytes(errorLog), otherRun);
        QCOMPARE(shownMessages, QStringList({"Error, the log file " + errorLog +
                                             " cannot be written: No space left on device"}));

        disk.Unfill();
        log.SaveLogFiles();
        QCOMPARE(FileBytes(dayFile), dayLines + Lines({"09:05:03   " + failure, "after it"}));
        QCOMPARE(SplitFile(errorLog),
                 QStringList({ErrorLine("09:00:01", "another run's failure", 99),
                              ErrorLine("09:05:03", failure)}));
        QCOMPARE(shownMessages.size(), 1);
    }

    // A symbolic link in a log file's place is not written through: the
    // file it names stays as it was, and the refusal is told.
    void symbolicLinkIsNotWrittenThrough_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("day file") << "07.log";
        QTest::newRow("error.log") << "error.log";
    }
    void symbolicLinkIsNotWrittenThrough() {
        QFETCH(QString, name);
        WriteFile(pathOf("elsewhere"), "kept\n", March7);
        QVERIFY(QFile::link(pathOf("elsewhere"), pathOf(name)));
        auto log = makeLog();
        log->AddErrorLog("a failure");
        log->SaveLogFiles();
        QCOMPARE(FileBytes(pathOf("elsewhere")), QByteArray("kept\n"));
        QVERIFY(QFileInfo(pathOf(name)).isSymLink());
        QCOMPARE(shownMessages, QStringList({"Error, the log file " + pathOf(name) +
                                             " cannot be written: it is a symbolic link"}));
    }
};

QTEST_GUILESS_MAIN(TestConversionLog)
#include "test_conversionlog.moc"
