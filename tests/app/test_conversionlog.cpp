#include "app/conversionlog.h"

#include "support/messagebox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QDateTime March7 = QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3));

QByteArray FileBytes(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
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

    QString pathOf(const QString &name) const { return tmp->filePath(name); }

    // A log on a fresh folder with the clock at now.
    std::unique_ptr<TConversionLog> makeLog() {
        auto log = std::make_unique<TConversionLog>(tmp->path() + "/");
        log->Now = [this] { return now; };
        log->OnLine = [this](const QString &line, bool isError) {
            logged << TLoggedLine{line, isError};
        };
        return log;
    }

  private slots:
    void init() {
        tmp = std::make_unique<QTemporaryDir>();
        now = March7;
        logged.clear();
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

    void twoFailuresGoToErrorLogWithoutTime() {
        auto log = makeLog();
        const QString success = "09:05:03        successfully convert /in/a.doc to /out/a.htm";
        log->AddLogLine(success);
        log->AddErrorLog("first failure");
        now = now.addSecs(2);
        log->AddErrorLog("second failure");

        QCOMPARE(log->ErrorList, QStringList({"first failure", "second failure"}));
        QCOMPARE(FileBytes(pathOf("error.log")), QByteArray("first failure\r\nsecond failure\r\n"));
        const QStringList lines = {success, "09:05:03   first failure",
                                   "09:05:05   second failure"};
        QCOMPARE(log->LogLines, lines);
        QCOMPARE(FileBytes(pathOf("07.log")), (lines.join("\r\n") + "\r\n").toUtf8());
        QCOMPARE(logged,
                 QList<TLoggedLine>({{lines[0], false}, {lines[1], true}, {lines[2], true}}));
        QVERIFY(shownMessages.isEmpty());
    }

    void cleanBatchKeepsTheOldErrorLog() {
        auto log = makeLog();
        log->AddErrorLog("old failure");
        log->ErrorList.clear(); // the next batch starts
        log->AddLogLine("09:05:03        successfully convert /in/b.doc to /out/b.htm");
        log->SaveLogFiles();
        QCOMPARE(FileBytes(pathOf("error.log")), QByteArray("old failure\r\n"));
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
        QCOMPARE(FileBytes(pathOf("error.log")),
                 QByteArray("Error, Cann't convert /in/\\x1b[2Kx\\r\\x07.doc!\r\n"));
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

    void everySaveWritesAllLinesSinceStart() {
        auto log = makeLog();
        log->AddLogLine("one");
        log->SaveLogFiles();
        log->AddLogLine("two");
        log->SaveLogFiles();
        QCOMPARE(FileBytes(pathOf("07.log")), QByteArray("one\r\ntwo\r\n"));

        // Past midnight the new day's file receives the whole list.
        now = QDateTime(QDate(2024, 3, 8), QTime(0, 0, 1));
        log->AddLogLine("three");
        log->SaveLogFiles();
        QCOMPARE(FileBytes(pathOf("08.log")), QByteArray("one\r\ntwo\r\nthree\r\n"));
        QCOMPARE(FileBytes(pathOf("07.log")), QByteArray("one\r\ntwo\r\n"));
    }

    // A window and a command-line run (or two runs) save into one data
    // folder: each adds its own lines, and nobody's are lost or doubled.
    void twoLogsOnOneFolderKeepEachOthersLines() {
        // Today, so that the day file is of this month.
        now = QDateTime(QDate::currentDate(), QTime(9, 5, 3));
        auto window = makeLog();
        auto run = std::make_unique<TConversionLog>(tmp->path());
        run->Now = [this] { return now; };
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
        // Both batches are running: error.log holds the errors of each (the
        // window's first failure started it afresh, the run's save added its own).
        QCOMPARE(FileBytes(pathOf("error.log")), QByteArray("window failure\r\nrun failure\r\n"));

        // The window's next batch starts error.log afresh.
        window->ErrorList.clear();
        window->AddErrorLog("next failure");
        QCOMPARE(FileBytes(pathOf("error.log")), QByteArray("next failure\r\n"));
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
};

QTEST_GUILESS_MAIN(TestConversionLog)
#include "test_conversionlog.moc"
