// The batch run against a scripted stand-in of the word processor registered
// under the word-processor ProgIDs: what is converted, what is logged, and
// when the user is asked to stop.

#include "app/batchrun.h"
#include "app/conversionlog.h"
#include "engine/automation.h"
#include "engine/conversionpool.h"
#include "engine/formatlist.h"
#include "engine/wordlib.h"
#include "jobs/destination.h"
#include "jobs/joblist.h"

#include "support/appfolders.h"
#include "support/language.h"
#include "support/messagebox.h"
#include "tests/common/deepchain.h"
#include "tests/common/specialfiles.h"
#include "tests/common/standinword.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <unistd.h>

namespace {

using namespace standin;

QString CannotConvert(const QString &source, const QString &reason) {
    return QString("Error, Cann't convert %1! Error Reason is %2").arg(source, reason);
}

// Offices that begin nothing they are handed (as a service still starting
// its office): each conversion waits until the stop drops it.
class HoldingPool : public ConversionPool {
  public:
    explicit HoldingPool(int size) : capacity(size) {}
    std::function<void()> onSubmit;
    std::function<void()> onWait;

    int size() const override { return capacity; }
    void setBounds(const OfficeBounds &) override {}
    bool startFirst(QString &, const std::function<void()> &, int) override { return true; }
    void startOffices(int) override {}
    bool submit(const PooledConversion &conversion) override {
        if (int(held.size()) >= capacity)
            return false;
        held.push_back(conversion.ticket);
        if (onSubmit)
            onSubmit();
        return true;
    }
    bool usable(QString *) const override { return true; }
    int pending() const override { return int(held.size() + given.size()); }
    int runningOffices() const override { return capacity; }
    std::optional<PooledOutcome> takeOutcome() override {
        if (given.empty())
            return std::nullopt;
        const PooledOutcome outcome = given.front();
        given.pop_front();
        return outcome;
    }
    std::optional<int> takeRestart() override { return std::nullopt; }
    QStringList takeNotices() override { return {}; }
    void waitForChange(int) override {
        if (onWait)
            onWait();
    }
    void dropWaiting() override {
        for (const quint64 ticket : held)
            given.push_back({ticket, {}, false, true});
        held.clear();
    }

    int capacity;
    std::vector<quint64> held;
    std::deque<PooledOutcome> given;
};

} // namespace

class TestBatchRun : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root;
    QByteArray originalTmpdir;
    QByteArray originalHome;
    std::shared_ptr<Office> script;
    QStringList shownMessages;

    TFormatList formats;
    std::unique_ptr<TJobList> jobs;
    std::unique_ptr<TConversionLog> log;
    std::unique_ptr<TBatchRun> run;

    QStringList questions;
    QList<bool> answers; // given in order; Yes once they run out
    QStringList statuses;
    QList<QPair<int, int>> progress;
    int readyCalls = 0;

    QString pathOf(const QString &name) const { return root->filePath(name); }
    QString out(const QString &name) const { return pathOf("out/" + name); }

    void addFile(const QString &name, bool checked = true) {
        WriteFile(pathOf(name), "document");
        QVERIFY(jobs->AddJob(checked, pathOf(name), pathOf("out"), {}, {}, false));
    }
    void addFolder(const QString &folder, const QString &filter, const QString &words = {},
                   bool subFolders = false) {
        QVERIFY(QDir().mkpath(pathOf(folder)));
        QVERIFY(jobs->AddJob(true, pathOf(folder), pathOf("out"), filter, words, subFolders));
    }
    QStringList convertedNames() const {
        QStringList names;
        // Office threads may still be adding to it.
        const std::lock_guard lock(script->mutex);
        for (const QString &source : std::as_const(script->converted))
            names << QDir(root->path()).relativeFilePath(source);
        return names;
    }
    QStringList successLines() const {
        static const QRegularExpression success(
            R"(^\d\d:\d\d:\d\d        successfully convert (.*) to (.*)$)");
        QStringList lines;
        for (const QString &line : log->LogLines) {
            const QRegularExpressionMatch match = success.match(line);
            if (match.hasMatch())
                lines << QDir(root->path()).relativeFilePath(match.captured(1)) + " -> " +
                             QDir(root->path()).relativeFilePath(match.captured(2));
        }
        return lines;
    }

  private slots:
    void initTestCase() {
        originalTmpdir = qgetenv("TMPDIR");
        originalHome = qgetenv("QUILLMARK_HOME");
        QString errorText;
        BuildFormatList(formats, errorText);
    }
    void cleanupTestCase() {
        qputenv("TMPDIR", originalTmpdir);
        qputenv("QUILLMARK_HOME", originalHome);
    }

    void init() {
        // The last test pointed the temporary folder into its own root, now gone.
        qputenv("TMPDIR", originalTmpdir);
        root = std::make_unique<QTemporaryDir>();
        QVERIFY(root->isValid());
        PrepareStandInWord(root->path(), script);
        shownMessages.clear();
        SetMessageShower([this](const QString &text) { shownMessages << text; });

        jobs = std::make_unique<TJobList>();
        log = std::make_unique<TConversionLog>(pathOf("home"));
        run = std::make_unique<TBatchRun>(*jobs, *log, formats);
        questions.clear();
        answers.clear();
        statuses.clear();
        progress.clear();
        readyCalls = 0;
        run->AskStop = [this](const QString &question) {
            questions << question;
            return answers.isEmpty() ? true : answers.takeFirst();
        };
        run->OnStatus = [this](const QString &text) { statuses << text; };
        run->OnProgress = [this](int maximum, int position) {
            progress.append({maximum, position});
        };
        run->OnConverterReady = [this] { ++readyCalls; };
    }
    void cleanup() {
        run.reset();
        log.reset();
        jobs.reset();
        for (const QString &progId : progIds)
            UnregisterAutomationClass(progId);
        SetMessageShower({});
        SetResourceFolderOverride({});
        QFile::setPermissions(pathOf("locked"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        root.reset();
    }

    // ------------------------------------------------------------ the run

    void emptyListStartsNoOffice() {
        QVERIFY(run->RunBatch());
        QCOMPARE(script->instances, 0);
        QCOMPARE(readyCalls, 0);
        QCOMPARE(log->ErrorList, QStringList());
        QCOMPARE(progress.last(), qMakePair(0, 0));
        QCOMPARE(statuses, QStringList({""}));
    }

    // A run starts no more offices than it has files, whether they are named
    // or found by a scan; files beyond what was counted still convert. Its
    // first offices start together, as many as there are cores; with fewer
    // cores than files, one more may start while those convert.
    void officesStartOnlyForTheFilesThereAre_data() {
        QTest::addColumn<bool>("scanned");
        QTest::addColumn<int>("files");
        QTest::newRow("one named file") << false << 1;
        QTest::newRow("one file in a folder") << true << 1;
        QTest::newRow("a folder without matches") << true << 0;
        QTest::newRow("two named files") << false << 2;
    }
    void officesStartOnlyForTheFilesThereAre() {
        QFETCH(bool, scanned);
        QFETCH(int, files);
        run->ParallelConversions = 4;
        if (scanned) {
            addFolder("in", "*.doc", "skipped");
            WriteFile(pathOf("in/skipped.doc"), "excluded");
            WriteFile(pathOf("in/~$owner.doc"), "office's own");
        }
        for (int file = 0; file < files; ++file) {
            if (scanned)
                WriteFile(pathOf(QString("in/f%1.doc").arg(file)), "document");
            else
                addFile(QString("in/f%1.doc").arg(file));
        }
        QVERIFY(run->RunBatch());
        run->EndConverters();
        QCOMPARE(script->converted.size(), files);
        QVERIFY2(script->instances <= files, qPrintable(QString::number(script->instances)));
        QVERIFY2(script->instances >= std::min(files, QThread::idealThreadCount()),
                 qPrintable(QString::number(script->instances)));
        QCOMPARE(readyCalls, files > 0 ? 1 : 0);
    }

    void uncheckedRowsConvertNothing() {
        addFile("in/a.doc", false);
        addFile("in/b.doc", false);
        QVERIFY(run->RunBatch());
        QCOMPARE(script->converted, QStringList());
        QCOMPARE(log->ErrorList, QStringList());
        // No file to convert: an empty bar.
        for (const auto &step : progress)
            QCOMPARE(step, qMakePair(0, 0));
    }

    void filesConvertInListOrderWithStatusTexts() {
        addFile("in/b.doc");
        addFile("in/a.rtf");
        QVERIFY(run->RunBatch());
        QCOMPARE(convertedNames(), QStringList({"in/b.doc", "in/a.rtf"}));
        QCOMPARE(successLines(), QStringList({"in/b.doc -> out/b.htm", "in/a.rtf -> out/a.htm"}));
        QCOMPARE(
            statuses,
            QStringList({"Starting LibreOffice…",
                         "(1/2) Converting " + pathOf("in/b.doc") + " to " + out("b.htm"), "",
                         "(2/2) Converting " + pathOf("in/a.rtf") + " to " + out("a.htm"), ""}));
        QCOMPARE(progress, (QList<QPair<int, int>>{{2, 0}, {2, 1}, {2, 2}, {2, 0}}));
        QVERIFY(QFile::exists(out("b.htm")));
        // The success lines reach the day log when the run saves it.
        QFile dayLog(log->GetLogFileName());
        QVERIFY(dayLog.open(QIODevice::ReadOnly));
        QCOMPARE(dayLog.readAll().count("successfully convert"), 2);
        dayLog.close();

        // A second run finds the office running: no start is announced.
        statuses.clear();
        QVERIFY(run->RunBatch());
        QVERIFY(!statuses.contains("Starting LibreOffice…"));
    }

    void folderScanSkipsTemporaryAndExcludedFiles() {
        addFolder("in/docs", "*.doc", "old");
        for (const char *name : {"~$report.doc", "a.doc", "old-b.doc", "c.doc", "d.txt"})
            WriteFile(pathOf("in/docs/") + name, "document");
        QVERIFY(run->RunBatch());
        QCOMPARE(convertedNames(), QStringList({"in/docs/a.doc", "in/docs/c.doc"}));
        const QString folder = pathOf("in/docs");
        QCOMPARE(statuses,
                 QStringList({"Starting LibreOffice…",
                              "Converting Folder \"" + folder + "\" (No.1 File: " + folder +
                                  "/a.doc to " + out("a.htm") + ")",
                              "",
                              "Converting Folder \"" + folder + "\" (No.2 File: " + folder +
                                  "/c.doc to " + out("c.htm") + ")",
                              ""}));
        QCOMPARE(run->FoundCount, 2);
        QCOMPARE(log->ErrorList, QStringList());
    }

    // A FIFO in a scanned folder is passed over with one line, shown also
    // where information lines are not; one the exclude words or the owner-file
    // rule pass over anyway goes without a word. It is no error.
    void folderScanPassesOverFilesThatAreNoRegularFiles() {
        addFolder("in", "*.doc", "old");
        WriteFile(pathOf("in/a.doc"), "document");
        for (const char *name : {"pipe.doc", "old-pipe.doc", "~$pipe.doc"})
            QVERIFY(MakeFifo(pathOf("in/") + name));
        log->ShowInfoLines = false;
        QStringList shown;
        log->OnLine = [&](const QString &line, bool) { shown << line; };
        QVERIFY(run->RunBatch());
        QCOMPARE(convertedNames(), QStringList({"in/a.doc"}));
        QCOMPARE(log->ErrorList, QStringList());
        const QStringList skipped = shown.filter("Skipped");
        QCOMPARE(skipped.size(), 1);
        QVERIFY2(skipped.first().endsWith("        Skipped " + pathOf("in/pipe.doc") +
                                          ": it is not a regular file (a FIFO)"),
                 qPrintable(skipped.first()));
    }

    // A folder that someone is editing in the office holds its lock files;
    // with "*.*" they are listed, and passed over like the owner files.
    // Pages written into a folder the run scans later (a destination inside
    // the source tree, every file type) are never converted as sources.
    void pagesOfThisRunAreNoSources_data() {
        QTest::addColumn<int>("offices");
        QTest::newRow("one office") << 1;
        QTest::newRow("a pool of two") << 2;
    }
    void pagesOfThisRunAreNoSources() {
        QFETCH(int, offices);
        run->ParallelConversions = offices;
        QVERIFY(QDir().mkpath(pathOf("in/sub")));
        QVERIFY(QDir().mkpath(pathOf("in/pages")));
        for (const char *name : {"in/a.doc", "in/b.doc", "in/sub/c.doc"})
            WriteFile(pathOf(name), "document");
        TDestinationChoice choice;
        choice.appointedFilePath = true;
        choice.destPath = pathOf("in/pages");
        choice.sameTree = true;
        QVERIFY(jobs->AddJob(true, pathOf("in"), ComposeDestinationSpec(choice), "*.*", {}, true));
        script->during = [this](const QString &source) {
            // A picture beside the page, as the export writes it.
            const QString stem = QFileInfo(source).completeBaseName();
            WriteFile(pathOf("in/pages/" + stem + "_files/image1.png"), "png");
        };

        QVERIFY(run->RunBatch());

        QStringList converted = convertedNames();
        converted.sort();
        QCOMPARE(converted, QStringList({"in/a.doc", "in/b.doc", "in/sub/c.doc"}));
        QCOMPARE(log->ErrorList, QStringList());
        QVERIFY(run->IsPageOfThisRun(pathOf("in/pages/a.htm")));
        QVERIFY(run->IsPageOfThisRun(pathOf("in/pages/a_files/image1.png")));
        QVERIFY(!run->IsPageOfThisRun(pathOf("in/a.doc")));
    }

    // The run's options reach the macro of every office, whether the file is
    // converted on this thread or on an office of a pool.
    void optionsReachEveryOffice_data() {
        QTest::addColumn<int>("offices");
        QTest::addColumn<bool>("createFilesDir");
        QTest::newRow("one office, with pictures") << 1 << true;
        QTest::newRow("one office, without pictures") << 1 << false;
        QTest::newRow("a pool of two, with pictures") << 2 << true;
        QTest::newRow("a pool of two, without pictures") << 2 << false;
    }
    void optionsReachEveryOffice() {
        QFETCH(int, offices);
        QFETCH(bool, createFilesDir);
        run->ParallelConversions = offices;
        run->CreateFilesDir = createFilesDir;
        run->OpenPassword = "Geheim 1";
        const QStringList names = {"a", "b", "c"};
        for (const QString &name : names)
            addFile("in/" + name + ".doc");
        script->during = [this](const QString &source) {
            // A picture beside the page, as the export writes it.
            WriteFile(out(QFileInfo(source).completeBaseName() + "_files/image1.png"), "png");
        };
        QVERIFY(run->RunBatch());
        QCOMPARE(successLines().size(), names.size());
        for (const QString &name : names)
            QCOMPARE(QFileInfo::exists(out(name + "_files")), createFilesDir);
        const std::lock_guard lock(script->mutex);
        QCOMPARE(script->passwords, QStringList(names.size(), "Geheim 1"));
    }

    // A file converted outside a batch (a watched file) is not remembered as
    // a page of the run: a service converting for months keeps no list of them.
    void filesOutsideABatchAreNotRemembered_data() {
        QTest::addColumn<int>("offices");
        QTest::newRow("one office") << 1;
        QTest::newRow("a pool of two") << 2;
    }
    void filesOutsideABatchAreNotRemembered() {
        QFETCH(int, offices);
        run->ParallelConversions = offices;
        WriteFile(pathOf("in/w.doc"), "document");
        QVERIFY(run->PrepareConverter());
        bool converted = false;
        run->SubmitFile(
            run->Request(pathOf("in/w.doc"), pathOf("out/w.htm"), FormatCodeAt(formats, 0)),
            [&](bool result) { converted = result; });
        run->WaitForConversions();
        QVERIFY(converted);
        QCOMPARE(convertedNames(), QStringList({"in/w.doc"}));
        QVERIFY(!run->IsPageOfThisRun(pathOf("out/w.htm")));
    }

    // A destination folder inside the scanned tree is never scanned: the
    // pages of an earlier run there (and their pictures, and anything else)
    // are no sources, in every form of destination, run after run.
    void destinationInsideTheTreeIsNeverScanned_data() {
        QTest::addColumn<bool>("sameTree");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<QStringList>("pages");
        QTest::newRow("a folder") << false << "" << false
                                  << QStringList{"in/pages/a.htm", "in/pages/sub/c.htm"};
        QTest::newRow("with the same tree") << true << "" << false
                                            << QStringList{"in/pages/a.htm", "in/pages/sub/c.htm"};
        QTest::newRow("with the same tree and a name pattern")
            << true << "x_*" << false << QStringList{"in/pages/x_a.htm", "in/pages/sub/x_c.htm"};
        QTest::newRow("named through a link")
            << false << "" << true << QStringList{"in/pages/a.htm", "in/pages/sub/c.htm"};
    }
    void destinationInsideTheTreeIsNeverScanned() {
        QFETCH(bool, sameTree);
        QFETCH(QString, pattern);
        QFETCH(bool, throughLink);
        QFETCH(QStringList, pages);
        for (const char *name : {"in/a.doc", "in/sub/c.doc", "in/pages/old.doc",
                                 "in/pages/old.htm", "in/pages/old_files/image1.png",
                                 "in/pages/sub/deeper.doc"})
            WriteFile(pathOf(name), "document");
        QVERIFY(QFile::link(pathOf("in/pages"), pathOf("pages-link")));
        TDestinationChoice choice;
        choice.appointedFilePath = true;
        choice.destPath = pathOf(throughLink ? "pages-link" : "in/pages");
        choice.sameTree = sameTree;
        choice.pattern = pattern;
        QVERIFY(jobs->AddJob(true, pathOf("in"), ComposeDestinationSpec(choice), "*.*", {}, true));

        for (int round = 1; round <= 2; ++round) {
            script->converted.clear();
            QVERIFY(run->RunBatch());
            QStringList converted = convertedNames();
            converted.sort();
            QCOMPARE(converted, QStringList({"in/a.doc", "in/sub/c.doc"}));
            QCOMPARE(log->ErrorList, QStringList());
        }
        for (const QString &page : pages)
            QVERIFY2(QFile::exists(pathOf(page)), qPrintable(page));
        QVERIFY(!QFileInfo::exists(pathOf("in/pages/pages")));
    }

    // A sub-folder the scan cannot list is one error line naming it, and the
    // rest of the folder is converted; a scanned folder that cannot be listed
    // is that one line, not also "Cann't find files".
    void foldersThatCannotBeReadAreErrors_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("sub-folder without permission") << "sub-folder";
        QTest::newRow("scanned folder without permission") << "scanned folder";
        QTest::newRow("sub-folder deeper than the longest path") << "too deep";
    }
    void foldersThatCannotBeReadAreErrors() {
        QFETCH(QString, how);
        addFolder("in", "*.doc", {}, true);
        WriteFile(pathOf("in/a.doc"), "document");
        WriteFile(pathOf("in/locked/b.doc"), "document");
        std::unique_ptr<DeepChain> chain;
        QString unreadable;
        if (how == "too deep") {
            chain = std::make_unique<DeepChain>(pathOf("in"));
            QVERIFY(chain->complete());
            unreadable = chain->firstTooLong();
        } else {
            unreadable = how == "sub-folder" ? pathOf("in/locked/") : pathOf("in/");
            QVERIFY(QFile::setPermissions(unreadable, {}));
            if (QDir(unreadable).isReadable()) {
                QFile::setPermissions(unreadable,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("this user reads folders without permission (root)");
            }
        }

        const bool ran = run->RunBatch();
        QFile::setPermissions(unreadable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(ran);

        QCOMPARE(log->ErrorList.size(), 1);
        const QString start = "Error, the folder " + unreadable + " cannot be read: ";
        QVERIFY2(log->ErrorList.first().startsWith(start), qPrintable(log->ErrorList.first()));
        QVERIFY(log->ErrorList.first().size() > start.size());
        QStringList converted = convertedNames();
        converted.sort();
        if (how == "scanned folder")
            QCOMPARE(converted, QStringList());
        else if (how == "sub-folder")
            QCOMPARE(converted, QStringList{"in/a.doc"});
        else
            QCOMPARE(converted, QStringList({"in/a.doc", "in/locked/b.doc"}));
    }

    // A folder job's bar counts its files, done of those found, not the rows;
    // the last file's outcome fills it once the scan has ended.
    void folderJobProgressCountsItsFiles() {
        addFolder("in", "*.doc");
        for (const char *name : {"a.doc", "b.doc", "c.doc"})
            WriteFile(pathOf("in/") + name, "document");
        QVERIFY(run->RunBatch());
        QCOMPARE(progress, (QList<QPair<int, int>>{{3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 0}}));
    }

    // File rows and folders together: the bar's maximum is every file the run
    // finds from the start, its position the outcomes logged so far, and it
    // is full only once the last outcome is logged, with one office or
    // several finishing in any order.
    void progressIsFilesDoneOfFilesFound_data() {
        QTest::addColumn<int>("offices");
        QTest::newRow("one office") << 1;
        QTest::newRow("three offices") << 3;
    }
    void progressIsFilesDoneOfFilesFound() {
        QFETCH(int, offices);
        run->ParallelConversions = offices;
        script->macroMs = 50;
        addFile("in/first.doc");
        addFolder("in/docs", "*.doc", "old");
        for (const char *name : {"a.doc", "b.doc", "old-c.doc", "~$d.doc", "e.doc", "f.doc"})
            WriteFile(pathOf("in/docs/") + name, "document");
        addFolder("in/empty", "*.doc");
        addFile("in/bad.doc");
        addFile("in/last.doc");
        const int files = 7;
        int outcomes = 0;
        log->OnRecord = [&](const TConversionRecord &) { ++outcomes; };
        QList<int> loggedAt;
        run->OnProgress = [&](int maximum, int position) {
            progress.append({maximum, position});
            loggedAt.append(outcomes);
        };

        QVERIFY(run->RunBatch());

        // The empty folder's line is no file of the run.
        QCOMPARE(outcomes, files + 1);
        QCOMPARE(progress.last(), qMakePair(files, 0));
        progress.removeLast();
        loggedAt.removeLast();
        QVERIFY(!progress.isEmpty());
        for (int step = 0; step < progress.size(); ++step) {
            const auto [maximum, position] = progress.at(step);
            const QString shown = QString("%1 of %2 with %3 logged")
                                      .arg(position)
                                      .arg(maximum)
                                      .arg(loggedAt.at(step));
            QVERIFY2(maximum == files, qPrintable(shown));
            QVERIFY2(position <= loggedAt.at(step), qPrintable(shown));
            QVERIFY2(position < maximum || loggedAt.at(step) == files + 1, qPrintable(shown));
        }
        QCOMPARE(progress.last(), qMakePair(files, files));
    }

    // The status names a file being converted, and none once it is done;
    // with several offices the one started last, after how many are under way.
    void statusNamesAFileInProgress_data() {
        QTest::addColumn<int>("offices");
        QTest::addColumn<bool>("scanned");
        QTest::newRow("one office, file rows") << 1 << false;
        QTest::newRow("one office, folder scan") << 1 << true;
        QTest::newRow("three offices, file rows") << 3 << false;
        QTest::newRow("three offices, folder scan") << 3 << true;
    }
    void statusNamesAFileInProgress() {
        QFETCH(int, offices);
        QFETCH(bool, scanned);
        run->ParallelConversions = offices;
        script->macroMs = 80;
        if (scanned)
            addFolder("in", "*.doc");
        const QStringList names = {"a", "b", "c", "d", "e", "f", "g"};
        for (const QString &name : names) {
            if (scanned)
                WriteFile(pathOf("in/" + name + ".doc"), "document");
            else
                addFile("in/" + name + ".doc");
        }
        QStringList wrong;
        int severalShown = 0;
        QString current;
        run->OnStatus = [&](const QString &text) {
            statuses << text;
            current = text;
            const QStringList inProgress = run->SourcesInProgress();
            if (offices == 1 || text == "Starting LibreOffice…")
                return;
            if (inProgress.isEmpty()) {
                if (!text.isEmpty())
                    wrong << text + " (none in progress)";
                return;
            }
            const QString prefix = QString("%1 in progress: ").arg(inProgress.size());
            if (!text.contains(inProgress.last() + " to ") ||
                (inProgress.size() > 1) != text.startsWith(prefix))
                wrong << text + " (in progress: " + inProgress.join(", ") + ")";
            severalShown += inProgress.size() > 1 ? 1 : 0;
        };
        if (offices == 1) {
            // One office converts on this thread: while a file converts the
            // status names it; when the next is found, none is named.
            script->during = [&](const QString &source) {
                if (!current.contains(source + " to "))
                    wrong << current + " (converting " + source + ")";
            };
            run->OnFileFound = [&](const QString &source) {
                if (!current.isEmpty() && current != "Starting LibreOffice…")
                    wrong << current + " (found " + source + ")";
            };
        }

        QVERIFY(run->RunBatch());

        QCOMPARE(script->converted.size(), names.size());
        QCOMPARE(wrong, QStringList());
        QCOMPARE(severalShown > 0, offices > 1);
        QCOMPARE(statuses.last(), QString());
    }

    void officeLockFilesArePassedOver() {
        addFolder("in/docs", "*.*", "");
        for (const char *name : {"a.doc", ".~lock.a.doc#", "~$b.doc", "b.doc"})
            WriteFile(pathOf("in/docs/") + name, "document");
        addFile("in/docs/.~lock.a.doc#");
        QVERIFY(run->RunBatch());
        QCOMPARE(convertedNames(), QStringList({"in/docs/a.doc", "in/docs/b.doc"}));
        QCOMPARE(log->ErrorList, QStringList());
    }

    // Jobs keep their words in English, so a job added under one GUI language
    // runs the same under another; a job text that an earlier version stored
    // in German runs under English as well.
    void jobsRunTheSameInEveryLanguage_data() {
        QTest::addColumn<QString>("addedIn");
        QTest::addColumn<QString>("runIn");
        QTest::addColumn<bool>("storedByAnEarlierVersion");
        QTest::newRow("added in German, run in English") << "de"
                                                         << "" << false;
        QTest::newRow("added in English, run in German") << ""
                                                         << "de" << false;
        QTest::newRow("stored in German, run in English") << "de"
                                                          << "" << true;
    }
    void jobsRunTheSameInEveryLanguage() {
        QFETCH(QString, addedIn);
        QFETCH(QString, runIn);
        QFETCH(bool, storedByAnEarlierVersion);
        QVERIFY(QFile::link(QUILLMARK_BUILD_DIR "/locale", pathOf("res/locale")));
        WriteFile(pathOf("in/docs/a.doc"), "document");
        WriteFile(pathOf("in/docs/sub/b.doc"), "document");
        WriteFile(pathOf("in/one.doc"), "document");

        SwitchLanguage(addedIn);
        QString sameFilePath = ComposeDestinationSpec({true, false, "", false, "*"});
        QString toFolder = ComposeDestinationSpec({false, true, pathOf("out"), true, "x_*"});
        if (storedByAnEarlierVersion) {
            sameFilePath = "Gleicher Dateipfad";
            toFolder = "[Mit gleicher Ordnerstruktur]" + pathOf("out") + "[Angegebene Datei]x_*";
        }
        QVERIFY(jobs->AddJob(true, pathOf("in/docs"), toFolder, "*.doc", "", true));
        QVERIFY(jobs->AddJob(true, pathOf("in/one.doc"), sameFilePath, "", "", false));
        SwitchLanguage(runIn);
        // Read under the language of the run, which is not the one it was stored in.
        if (storedByAnEarlierVersion)
            ReadSubFolderText("Konvertieren(*.doc)", jobs->entries[0]);
        const bool ran = run->RunBatch();
        SwitchLanguage({});

        QVERIFY(ran);
        QCOMPARE(log->ErrorList, QStringList());
        QCOMPARE(convertedNames(),
                 QStringList({"in/docs/a.doc", "in/docs/sub/b.doc", "in/one.doc"}));
        for (const char *page : {"out/x_a.htm", "out/sub/x_b.htm", "in/one.htm"})
            QVERIFY2(QFileInfo::exists(pathOf(page)), page);
        const QStringList strays =
            QDir(root->path())
                .entryList({"*Same*", "*Gleich*", "*Angegeben*", "*Specified*"}, QDir::AllEntries);
        QCOMPARE(strays, QStringList());
    }

    void folderWithoutMatchesIsOneError_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no trailing slash") << "in/docs"
                                           << "*.xyz"
                                           << "in/docs/*.xyz";
        QTest::newRow("trailing slash") << "in/docs/"
                                        << "*.xyz"
                                        << "in/docs/*.xyz";
        QTest::newRow("no filter") << "in/docs"
                                   << ""
                                   << "in/docs";
    }
    void folderWithoutMatchesIsOneError() {
        QFETCH(QString, folder);
        QFETCH(QString, filter);
        QFETCH(QString, shown);
        addFolder(folder, filter);
        WriteFile(pathOf("in/docs/a.doc"), "document");
        addFile("in/b.doc");
        QVERIFY(run->RunBatch());
        QCOMPARE(log->ErrorList,
                 QStringList({CannotConvert(pathOf(shown), "\"Cann't find files\"")}));
        QCOMPARE(convertedNames(), QStringList({"in/b.doc"}));
    }

    void deletedFileRowIsScannedAsAFolder() {
        addFile("in/gone.doc");
        QVERIFY(QFile::remove(pathOf("in/gone.doc")));
        QVERIFY(run->RunBatch());
        QCOMPARE(log->ErrorList,
                 QStringList({CannotConvert(pathOf("in/gone.doc"), "\"Cann't find files\"")}));
    }

    void temporaryFileRowIsSkipped() {
        addFile("in/a.doc");
        jobs->entries.first().source = pathOf("in/~a.doc");
        QVERIFY(QFile::rename(pathOf("in/a.doc"), pathOf("in/~a.doc")));
        QVERIFY(run->RunBatch());
        QCOMPARE(script->converted, QStringList());
        QCOMPARE(log->ErrorList, QStringList());
    }

    void failingFileIsLoggedAndTheRunGoesOn() {
        addFile("in/bad.doc");
        addFile("in/good.doc");
        QVERIFY(run->RunBatch());
        QCOMPARE(log->ErrorList,
                 QStringList({CannotConvert(pathOf("in/bad.doc"), "The document is damaged")}));
        QCOMPARE(successLines(), QStringList({"in/good.doc -> out/good.htm"}));
        QFile errorLog(pathOf("home/error.log"));
        QVERIFY(errorLog.open(QIODevice::ReadOnly));
        QVERIFY(errorLog.readAll().contains("bad.doc"));
    }

    void rowsRemovedDuringTheRunAreSkipped() {
        addFile("in/a.doc");
        addFile("in/b.doc");
        addFile("in/c.doc");
        script->during = [this](const QString &) {
            if (jobs->count() == 3)
                jobs->entries.removeLast();
        };
        QVERIFY(run->RunBatch());
        QCOMPARE(convertedNames(), QStringList({"in/a.doc", "in/b.doc"}));
        QCOMPARE(log->ErrorList, QStringList());
    }

    // ------------------------------------------------------------ deleting sources

    void deleteAfterConversion_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("deleted") << "plain" << true;
        QTest::newRow("gone before the delete") << "macro removes source" << false;
        QTest::newRow("read-only folder") << "read-only folder" << false;
    }
    void deleteAfterConversion() {
        QFETCH(QString, how);
        QFETCH(bool, deleted);
        if (how == "read-only folder" && geteuid() == 0)
            QSKIP("root deletes from read-only folders");
        addFile("locked/a.doc");
        const QString source = pathOf("locked/a.doc");
        run->DeleteSourceAfterConversion = true;
        if (how == "macro removes source")
            script->during = [](const QString &path) { QFile::remove(path); };
        if (how == "read-only folder")
            QVERIFY(QFile::setPermissions(pathOf("locked"), QFile::ReadOwner | QFile::ExeOwner));

        QVERIFY(run->RunBatch());
        QVERIFY(QFile::exists(out("a.htm")));
        if (deleted) {
            QVERIFY(!QFile::exists(source));
            QCOMPARE(successLines(), QStringList({"locked/a.doc -> out/a.htm"}));
            QCOMPARE(log->ErrorList, QStringList());
            return;
        }
        QCOMPARE(successLines(), QStringList());
        QCOMPARE(log->ErrorList.size(), 1);
        const QString reasonStart = "Cann't delete " + source + ", error reason is ";
        QVERIFY2(log->ErrorList.first().startsWith(CannotConvert(source, reasonStart)),
                 qPrintable(log->ErrorList.first()));
        QVERIFY(log->ErrorList.first().size() > CannotConvert(source, reasonStart).size());
    }

    void deleteWaitsWhileTheSourceIsInUse() {
        addFile("in/a.doc");
        run->DeleteSourceAfterConversion = true;
        QFile holder(pathOf("in/a.doc"));
        QVERIFY(holder.open(QIODevice::ReadOnly));
        QTimer::singleShot(300, &holder, [&holder] { holder.close(); });
        QElapsedTimer timer;
        timer.start();
        QVERIFY(run->RunBatch());
        QVERIFY2(timer.elapsed() >= 250, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!QFile::exists(pathOf("in/a.doc")));
        QCOMPARE(log->ErrorList, QStringList());
    }

    // ------------------------------------------------------------ stopping

    void stopIsAskedBeforeTheNextFile_data() {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("converted");
        QTest::newRow("No continues") << false << QStringList({"in/a.doc", "in/b.doc", "in/c.doc"});
        QTest::newRow("Yes ends") << true << QStringList({"in/a.doc"});
    }
    void stopIsAskedBeforeTheNextFile() {
        QFETCH(bool, answer);
        QFETCH(QStringList, converted);
        addFile("in/a.doc");
        addFile("in/b.doc");
        addFile("in/c.doc");
        answers = {answer};
        script->during = [this](const QString &source) {
            if (source.endsWith("a.doc"))
                run->RequestStop(true);
        };
        QVERIFY(run->RunBatch());
        QCOMPARE(convertedNames(), converted);
        QCOMPARE(questions, QStringList({"Do you want to stop this conversion?"}));
        QCOMPARE(run->StopRequested, answer);
        QCOMPARE(statuses.last(), QString());
        QCOMPARE(progress.last(), qMakePair(3, 0));
    }

    void stopDuringAFolderScan_data() {
        QTest::addColumn<QList<bool>>("given");
        QTest::addColumn<QStringList>("converted");
        QTest::addColumn<int>("asked");
        QTest::newRow("Yes, then Yes")
            << QList<bool>{true, true} << QStringList({"in/docs/a.doc"}) << 2;
        QTest::newRow("Yes, then No")
            << QList<bool>{true, false} << QStringList({"in/docs/a.doc", "in/z.doc"}) << 2;
        QTest::newRow("No") << QList<bool>{false}
                            << QStringList(
                                   {"in/docs/a.doc", "in/docs/b.doc", "in/docs/c.doc", "in/z.doc"})
                            << 1;
    }
    void stopDuringAFolderScan() {
        QFETCH(QList<bool>, given);
        QFETCH(QStringList, converted);
        QFETCH(int, asked);
        addFolder("in/docs", "*.doc");
        for (const char *name : {"a.doc", "b.doc", "c.doc"})
            WriteFile(pathOf("in/docs/") + name, "document");
        addFile("in/z.doc");
        answers = given;
        script->during = [this](const QString &source) {
            if (source.endsWith("a.doc"))
                run->RequestStop(true);
        };
        QVERIFY(run->RunBatch());
        QCOMPARE(convertedNames(), converted);
        QCOMPARE(questions.size(), asked);
        QCOMPARE(log->ErrorList, QStringList());
    }

    void stopWithoutAskingEndsBeforeTheNextFile_data() {
        QTest::addColumn<bool>("inFolder");
        QTest::newRow("file rows") << false;
        QTest::newRow("folder scan") << true;
    }
    void stopWithoutAskingEndsBeforeTheNextFile() {
        QFETCH(bool, inFolder);
        if (inFolder) {
            addFolder("in/docs", "*.doc");
            WriteFile(pathOf("in/docs/a.doc"), "document");
            WriteFile(pathOf("in/docs/b.doc"), "document");
        } else {
            addFile("in/docs/a.doc");
            addFile("in/docs/b.doc");
        }
        addFile("in/z.doc");
        script->during = [this](const QString &) { run->RequestStop(false); };
        QVERIFY(run->RunBatch());
        QCOMPARE(convertedNames(), QStringList({"in/docs/a.doc"}));
        QCOMPARE(questions, QStringList());
        QCOMPARE(log->ErrorList, QStringList());
        QVERIFY(QFile::exists(log->GetLogFileName()));
    }

    // A run that counts the files it did not reach walks on after a stop
    // without asking: the rest of the folder it was scanning, its
    // sub-folders and the later rows. It converts none of them, starts no
    // office for them, and names each once every conversion has ended.
    void stoppedRunNamesTheFilesItDidNotReach_data() {
        QTest::addColumn<int>("offices");
        // With one office the stop comes while this file converts; with a
        // pool when it is found (on this thread). Empty: before the run.
        QTest::addColumn<QString>("stopAt");
        QTest::addColumn<QStringList>("converted");
        const QStringList scanned = {"in/docs/a.doc", "in/docs/b.doc", "in/docs/sub/c.doc"};
        QTest::newRow("one office, in a scan")
            << 1 << "in/docs/a.doc" << QStringList{"in/docs/a.doc"};
        QTest::newRow("one office, in a file row")
            << 1 << "in/y.doc" << scanned + QStringList{"in/y.doc"};
        QTest::newRow("one office, in the last file")
            << 1 << "in/z.doc" << scanned + QStringList{"in/y.doc", "in/z.doc"};
        QTest::newRow("a pool of two, in a scan")
            << 2 << "in/docs/b.doc" << QStringList{"in/docs/a.doc"};
        QTest::newRow("before the run") << 1 << "" << QStringList{};
    }
    void stoppedRunNamesTheFilesItDidNotReach() {
        QFETCH(int, offices);
        QFETCH(QString, stopAt);
        QFETCH(QStringList, converted);
        run->ParallelConversions = offices;
        run->CountFilesNotReached = true;
        addFolder("in/docs", "*.doc", {}, true);
        for (const char *name : {"in/docs/a.doc", "in/docs/b.doc", "in/docs/sub/c.doc"})
            WriteFile(pathOf(name), "document");
        addFile("in/y.doc");
        addFile("in/z.doc");
        QStringList notReached;
        int unfinishedWhenNamed = 0;
        run->OnFileNotReached = [&](const QString &source) {
            notReached << QDir(root->path()).relativeFilePath(source);
            unfinishedWhenNamed += run->ConversionsInProgress();
        };
        const auto stopAtFile = [this, stopAt](const QString &source) {
            if (source == pathOf(stopAt))
                run->RequestStop(false);
        };
        if (stopAt.isEmpty())
            run->RequestStop(false);
        else if (offices == 1)
            script->during = stopAtFile;
        else
            run->OnFileFound = stopAtFile;

        QVERIFY(run->RunBatch());

        QStringList made = convertedNames();
        made.sort();
        QCOMPARE(made, converted);
        // A stop in the last file leaves nothing to stop.
        QCOMPARE(run->Stopped(), converted.size() < 5);
        QCOMPARE(questions, QStringList());
        QCOMPARE(unfinishedWhenNamed, 0);
        QCOMPARE(run->FilesNotReached(), notReached.size());
        QStringList accounted = converted + notReached;
        accounted.sort();
        QCOMPARE(accounted, QStringList({"in/docs/a.doc", "in/docs/b.doc", "in/docs/sub/c.doc",
                                         "in/y.doc", "in/z.doc"}));
        if (notReached.contains("in/y.doc"))
            QVERIFY(notReached.indexOf("in/y.doc") < notReached.indexOf("in/z.doc"));
        if (stopAt.isEmpty())
            QCOMPARE(script->starts, 0);
        QCOMPARE(successLines().size(), converted.size());
        QCOMPARE(log->ErrorList, QStringList());
    }

    // Without counting them, a stop ends the run at once: nothing is named.
    void stoppedRunWithoutCountingNamesNothing() {
        addFolder("in/docs", "*.doc");
        for (const char *name : {"in/docs/a.doc", "in/docs/b.doc"})
            WriteFile(pathOf(name), "document");
        addFile("in/z.doc");
        QStringList notReached;
        run->OnFileNotReached = [&](const QString &source) { notReached << source; };
        script->during = [this](const QString &) { run->RequestStop(false); };
        QVERIFY(run->RunBatch());
        QCOMPARE(convertedNames(), QStringList({"in/docs/a.doc"}));
        QCOMPARE(notReached, QStringList());
        QCOMPARE(run->FilesNotReached(), 0);
    }

    // A stop that ends the run early is one information line, when the owner
    // asks for it (the window): after how many files with an outcome of those
    // found. A No leaves no such line.
    void stoppedRunSaysAfterHowManyFiles_data() {
        QTest::addColumn<bool>("inFolder");
        QTest::addColumn<bool>("ask");
        QTest::addColumn<bool>("logged");
        QTest::addColumn<QList<bool>>("given");
        QTest::addColumn<QString>("line");
        const QString stopped = "Stopped by the user after 1 of 3 files";
        QTest::newRow("file rows, no question")
            << false << false << true << QList<bool>{} << stopped;
        QTest::newRow("folder scan, no question")
            << true << false << true << QList<bool>{} << stopped;
        QTest::newRow("folder scan, Yes") << true << true << true << QList<bool>{true} << stopped;
        QTest::newRow("file rows, not logged")
            << false << false << false << QList<bool>{} << stopped;
        QTest::newRow("file rows, No") << false << true << true << QList<bool>{false} << QString();
    }
    void stoppedRunSaysAfterHowManyFiles() {
        QFETCH(bool, inFolder);
        QFETCH(bool, ask);
        QFETCH(bool, logged);
        QFETCH(QList<bool>, given);
        QFETCH(QString, line);
        if (inFolder) {
            addFolder("in/docs", "*.doc");
            WriteFile(pathOf("in/docs/a.doc"), "document");
            WriteFile(pathOf("in/docs/b.doc"), "document");
        } else {
            addFile("in/docs/a.doc");
            addFile("in/docs/b.doc");
        }
        addFile("in/z.doc");
        answers = given;
        run->LogStopLine = logged;
        script->during = [this, ask](const QString &source) {
            if (source.endsWith("a.doc"))
                run->RequestStop(ask);
        };

        QVERIFY(run->RunBatch());

        QCOMPARE(run->Stopped(), !line.isEmpty());
        QCOMPARE(run->StopLine(), line);
        QCOMPARE(run->FilesFound(), 3);
        QCOMPARE(run->FilesDone(), line.isEmpty() ? 3 : 1);
        QStringList infoLines;
        for (const QString &logLine : log->LogLines) {
            if (logLine.contains("Stopped by the user"))
                infoLines << logLine.mid(QString("hh:mm:ss        ").size());
        }
        QCOMPARE(infoLines, logged && !line.isEmpty() ? QStringList{line} : QStringList());
        QFile dayLog(log->GetLogFileName());
        QVERIFY(dayLog.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(dayLog.readAll()).count("Stopped by the user"),
                 int(infoLines.size()));
        QCOMPARE(log->ErrorList, QStringList());
    }

    // ------------------------------------------------------------ failures

    void errorsOfDestinationNamingReachTheCaller() {
        addFile("in/a.doc");
        addFile("in/b.doc");
        jobs->entries.first().destinationSpec = SpecifiedFileMarker() + "x";
        try {
            run->RunBatch();
            QFAIL("no error raised");
        } catch (const QuillError &error) {
            QCOMPARE(error.message(), QString("Unable to create directory"));
        }
        QCOMPARE(script->converted, QStringList());
    }

    // Without an office nothing is converted, but the list is still walked:
    // the cause is logged once, then every file the run would have converted
    // fails with a short line of its own, and only those lines are failures.
    void wordProcessorNotStartable_data() {
        QTest::addColumn<int>("offices");
        QTest::addColumn<bool>("scanned");
        QTest::newRow("one office, file rows") << 1 << false;
        QTest::newRow("one office, folder scan") << 1 << true;
        QTest::newRow("a pool of three, file rows") << 3 << false;
        QTest::newRow("a pool of three, folder scan") << 3 << true;
    }
    void wordProcessorNotStartable() {
        QFETCH(int, offices);
        QFETCH(bool, scanned);
        run->ParallelConversions = offices;
        for (const QString &progId : progIds)
            UnregisterAutomationClass(progId);
        const QStringList names = {"in/a.doc", "in/b.doc", "in/c.doc"};
        if (scanned) {
            addFolder("in", "*.doc");
            WriteFile(pathOf("in/~$a.doc"), "owner file");
            for (const QString &name : names)
                WriteFile(pathOf(name), "document");
        } else {
            for (const QString &name : names)
                addFile(name);
        }
        for (TJobEntry &entry : jobs->entries)
            entry.destinationSpec = pathOf("out/new");

        QVERIFY(!run->RunBatch());
        QCOMPARE(log->ErrorList.size(), 1 + names.size());
        QVERIFY2(log->ErrorList.first().startsWith("Can not load LibreOffice, you must install "
                                                   "LibreOffice first, please try again! "),
                 qPrintable(log->ErrorList.first()));
        QStringList fileLines = log->ErrorList.mid(1);
        fileLines.sort();
        QStringList expected;
        for (const QString &name : names)
            expected << CannotConvert(pathOf(name), "no office could be started");
        QCOMPARE(fileLines, expected);
        QCOMPARE(run->FailureCount(), names.size());
        QCOMPARE(readyCalls, 0);
        QCOMPARE(script->converted, QStringList());
        // Nothing is prepared for pages that will not be written.
        QVERIFY(!QFileInfo::exists(pathOf("out/new")));
        // Each class that could not be created is said in a message of its own.
        QVERIFY(shownMessages.contains("Can not create \"Word.Application\" ole object!"));
        QVERIFY(shownMessages.contains("Can not create \"Word.Basic\" ole object!"));
        for (const QString &message : std::as_const(shownMessages))
            QVERIFY2(message.startsWith("Can not create \""), qPrintable(message));

        // The next run tries the office again, and counts from nothing.
        PrepareStandInWord(root->path(), script);
        QVERIFY(run->RunBatch());
        QCOMPARE(log->ErrorList, QStringList());
        QCOMPARE(run->FailureCount(), 0);
        QCOMPARE(script->converted.size(), names.size());
    }

    // ------------------------------------------------------------ several offices

    // Three offices, and files that fail, hang until the bound ends their
    // office, and crash it: every file is one log line, each failure one
    // error, and the offices that were lost are replaced.
    void poolLogsEveryOutcomeOnce() {
        run->ConversionTimeout = 1;
        run->ParallelConversions = 3;
        script->macroMs = 150;
        addFolder("in", "*.doc");
        const QStringList good = {"a", "b", "c", "d", "e", "f", "g", "h"};
        for (const QString &name : good)
            WriteFile(pathOf("in/" + name + ".doc"), "document");
        for (const char *name : {"bad", "hang", "crash"})
            WriteFile(pathOf(QString("in/%1.doc").arg(name)), "document");

        QVERIFY(run->RunBatch());

        QCOMPARE(script->mostRunning, 3);
        QCOMPARE(log->ErrorList.size(), 3);
        QVERIFY(log->ErrorList.contains(
            CannotConvert(pathOf("in/bad.doc"), "The document is damaged")));
        QVERIFY(log->ErrorList.contains(CannotConvert(
            pathOf("in/hang.doc"), "The conversion did not finish within 1 seconds")));
        QVERIFY(log->ErrorList.contains(
            CannotConvert(pathOf("in/crash.doc"), "LibreOffice is no longer running")));
        QStringList converted = successLines();
        converted.sort();
        QStringList expected;
        for (const QString &name : good) {
            expected << QString("in/%1.doc -> out/%1.htm").arg(name);
            QVERIFY(QFile::exists(out(name + ".htm")));
        }
        QCOMPARE(converted, expected);
        QVERIFY(!QFile::exists(out("hang.htm")));
        // At most the two lost offices were replaced; none more was started.
        QVERIFY2(script->instances >= 3 && script->instances <= 5,
                 qPrintable(QString::number(script->instances)));
        QCOMPARE(readyCalls, 1);
        QCOMPARE(progress.last(), qMakePair(11, 0));
    }

    // Sources that map to one page are taken one after the other, in list
    // order, while the other files go on in parallel: the first writes the
    // page, the later ones fail without writing it.
    void poolConvertsFilesSharingAPageInListOrder() {
        run->ParallelConversions = 3;
        script->macroMs = 100;
        for (const char *name : {"in1/same.doc", "in/x.doc", "in2/same.doc", "in/y.doc",
                                 "in3/same.doc"})
            addFile(name);

        QVERIFY(run->RunBatch());

        QCOMPARE(script->sharedWrites, QStringList());
        const QString reason = "the page " + out("same.htm") +
                               " was already written by this run from " + pathOf("in1/same.doc");
        QCOMPARE(log->ErrorList, QStringList({CannotConvert(pathOf("in2/same.doc"), reason),
                                              CannotConvert(pathOf("in3/same.doc"), reason)}));
        const QStringList samePage = successLines().filter("same");
        QCOMPARE(samePage, QStringList({"in1/same.doc -> out/same.htm"}));
        QFile page(out("same.htm"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        QVERIFY(page.readAll().contains("in1/same.doc"));
        QVERIFY(script->mostRunning >= 2);
    }

    // A page the run wrote is never overwritten by a later file of the run,
    // with one office or several: the later file fails naming the first, and
    // its source is kept even when sources are deleted. A page keeps the
    // brackets of its source's name, so a name with parentheses in their place
    // is another page.
    void pageWrittenByTheRunIsKept_data() {
        QTest::addColumn<int>("offices");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("converted");
        QTest::addColumn<QString>("refused"); // "" when none is
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("page");
        for (const int offices : {1, 2}) {
            const QString label = offices == 1 ? " (one office)" : " (two offices)";
            QTest::newRow(qPrintable("one name in two folders" + label))
                << offices << QStringList{"in1/same.doc", "in2/same.doc"}
                << QStringList{"in1/same.doc -> out/same.htm"} << "in2/same.doc"
                << "in1/same.doc"
                << "out/same.htm";
            QTest::newRow(qPrintable("brackets and parentheses" + label))
                << offices << QStringList{"in/(b).doc", "in/[b].doc"}
                << QStringList{"in/(b).doc -> out/(b).htm", "in/[b].doc -> out/[b].htm"} << ""
                << ""
                << "out/(b).htm";
            QTest::newRow(qPrintable("brackets kept in the page's name" + label))
                << offices << QStringList{"in/[c].doc"}
                << QStringList{"in/[c].doc -> out/[c].htm"} << ""
                << ""
                << "out/[c].htm";
            QTest::newRow(qPrintable("one file listed twice" + label))
                << offices << QStringList{"in/a.doc", "in/a.doc"}
                << QStringList{"in/a.doc -> out/a.htm", "in/a.doc -> out/a.htm"} << ""
                << ""
                << "out/a.htm";
        }
    }
    void pageWrittenByTheRunIsKept() {
        QFETCH(int, offices);
        QFETCH(QStringList, files);
        QFETCH(QStringList, converted);
        QFETCH(QString, refused);
        QFETCH(QString, writer);
        QFETCH(QString, page);
        run->ParallelConversions = offices;
        run->DeleteSourceAfterConversion = !refused.isEmpty();
        for (const QString &file : files) {
            WriteFile(pathOf(file), "document");
            QVERIFY(jobs->AddJob(true, pathOf(file), pathOf("out"), {}, {}, false));
        }

        QVERIFY(run->RunBatch());

        // Several offices may finish in another order.
        QStringList lines = successLines();
        lines.sort();
        converted.sort();
        QCOMPARE(lines, converted);
        QVERIFY(QFile::exists(pathOf(page)));
        if (refused.isEmpty()) {
            QCOMPARE(log->ErrorList, QStringList());
            return;
        }
        QCOMPARE(log->ErrorList,
                 QStringList{CannotConvert(pathOf(refused),
                                           "the page " + pathOf(page) +
                                               " was already written by this run from " +
                                               pathOf(writer))});
        QVERIFY(QFile::exists(pathOf(refused)));
        QVERIFY(!QFile::exists(pathOf(writer)));
        QFile written(pathOf(page));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().contains(pathOf(writer).toUtf8()));
    }

    // A page that was not written leaves the name to the next file.
    void pageNotWrittenIsNoObstacle() {
        addFile("in1/bad.doc");
        addFile("in2/bad.doc");
        QVERIFY(run->RunBatch());
        QCOMPARE(log->ErrorList,
                 QStringList({CannotConvert(pathOf("in1/bad.doc"), "The document is damaged"),
                              CannotConvert(pathOf("in2/bad.doc"), "The document is damaged")}));
    }

    // Deleting the source and logging run on this thread as each outcome
    // comes back. A stop asked for while a file waits for an office is asked
    // before that file: Yes ends the run once the files in progress are
    // logged, No goes on.
    void poolAsksToStopBeforeTheNextFile_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("Yes ends") << true;
        QTest::newRow("No continues") << false;
    }
    void poolAsksToStopBeforeTheNextFile() {
        QFETCH(bool, answer);
        run->ParallelConversions = 2;
        run->DeleteSourceAfterConversion = true;
        script->macroMs = 100;
        const QStringList names = {"a", "b", "c", "d", "e", "f", "g", "h"};
        for (const QString &name : names)
            addFile("in/" + name + ".doc");
        answers = {answer};
        QTimer::singleShot(250, this, [this] { run->RequestStop(true); });

        QVERIFY(run->RunBatch());

        QCOMPARE(questions, QStringList({"Do you want to stop this conversion?"}));
        QCOMPARE(log->ErrorList, QStringList());
        const QStringList converted = successLines();
        if (answer)
            QVERIFY2(converted.size() >= 2 && converted.size() < names.size(),
                     qPrintable(converted.join(";")));
        else
            QCOMPARE(converted.size(), names.size());
        for (const QString &line : converted) {
            QVERIFY(!QFile::exists(pathOf(line.section(" -> ", 0, 0))));
            QVERIFY(QFile::exists(pathOf(line.section(" -> ", 1, 1))));
        }
        QCOMPARE(QDir(pathOf("in")).entryList(QDir::Files).size(),
                 names.size() - converted.size());
        QCOMPARE(run->ConversionsInProgress(), 0);
        QCOMPARE(progress.last(), qMakePair(int(names.size()), 0));
    }

    // Each restart of an office after "Office Restart After" conversions is
    // one information line, with one office or several: kept in the log, no
    // error, and shown only where information lines are shown.
    void officeRestartsAreInformationLines_data() {
        QTest::addColumn<int>("offices");
        QTest::addColumn<bool>("shown");
        QTest::newRow("one office") << 1 << true;
        QTest::newRow("one office, information lines not shown") << 1 << false;
        QTest::newRow("a pool of two") << 2 << true;
    }
    void officeRestartsAreInformationLines() {
        QFETCH(int, offices);
        QFETCH(bool, shown);
        run->ParallelConversions = offices;
        run->OfficeRestartAfter = 3;
        script->macroMs = 20;
        for (int file = 0; file < 12; ++file)
            addFile(QString("in/f%1.doc").arg(file));
        QStringList received;
        log->ShowInfoLines = shown;
        log->OnLine = [&](const QString &line, bool) { received << line; };

        const bool ran = run->RunBatch();
        run->EndConverters();
        QVERIFY(ran);

        static const QRegularExpression restartLine(
            R"(^\d\d:\d\d:\d\d        LibreOffice restarted after (\d+) conversions$)");
        QStringList restarts;
        for (const QString &line : log->LogLines) {
            const QRegularExpressionMatch match = restartLine.match(line);
            if (match.hasMatch())
                restarts << match.captured(1);
        }
        QCOMPARE(log->ErrorList, QStringList());
        QCOMPARE(successLines().size(), 12);
        if (offices == 1) {
            QCOMPARE(restarts, QStringList({"3", "3", "3"}));
        } else {
            // The last restart may still be under way when the run ends.
            const int replacements = script->instances - offices;
            QVERIFY2(replacements >= 2, qPrintable(QString::number(script->instances)));
            QVERIFY2(restarts.size() >= replacements - 1 && restarts.size() <= replacements,
                     qPrintable(restarts.join(' ')));
        }
        QCOMPARE(received.filter("LibreOffice restarted").size(), shown ? restarts.size() : 0);
        QCOMPARE(received.filter("successfully convert").size(), 12);
    }

    // ------------------------------------------------------------ served conversions

    // What other runs queue is converted on the batch's offices, each client
    // in its order and the clients taking turns; the outcomes go to their
    // callers, none to the log.
    void servedConversionsTakeTurns() {
        run->PoolForOneOffice = true;
        run->ParallelConversions = 1;
        script->macroMs = 30;
        QStringList answered;
        quint64 tag = 0;
        const auto queue = [&](quint64 client, const QString &name) {
            WriteFile(pathOf(name), "document");
            run->QueueServed(
                client, ++tag,
                run->Request(pathOf(name), out(QFileInfo(name).baseName() + ".htm"), "8"),
                [&answered, name](const ConversionOutcome &outcome) {
                    answered << name + (outcome.converted ? "" : " failed");
                });
        };
        for (const char *name : {"one/a.doc", "one/b.doc", "one/c.doc"})
            queue(1, name);
        for (const char *name : {"two/d.doc", "two/e.doc"})
            queue(2, name);
        queue(2, "two/bad.doc");
        QTRY_COMPARE(answered.size(), 6);
        QCOMPARE(answered, QStringList({"one/a.doc", "two/d.doc", "one/b.doc", "two/e.doc",
                                        "one/c.doc", "two/bad.doc failed"}));
        QCOMPARE(log->LogLines, QStringList());
        QCOMPARE(run->ServedQueueLength(), 0);
    }

    // Served conversions never wait for the office's start on the caller's
    // thread: the caller hears what comes meanwhile (a client's stop drops
    // its queue at once), and the rest is converted once the office is up.
    void servedConversionsDoNotWaitForTheOfficeStart() {
        run->PoolForOneOffice = true;
        run->ParallelConversions = 1;
        script->holdStarts = true;
        // Should a queue wait for the start after all, the start ends here.
        QTimer release;
        release.setSingleShot(true);
        connect(&release, &QTimer::timeout, [office = script] { office->holdStarts = false; });
        release.start(10000);
        QStringList answered;
        const auto queue = [&](quint64 client, quint64 tag, const QString &name) {
            WriteFile(pathOf(name), "document");
            run->QueueServed(
                client, tag,
                run->Request(pathOf(name), out(QFileInfo(name).baseName() + ".htm"), "8"),
                [&answered, name](const ConversionOutcome &outcome) {
                    answered << name + (outcome.converted ? "" : " failed");
                });
        };
        queue(1, 11, "one/a.doc");
        queue(1, 12, "one/b.doc");
        queue(2, 21, "two/c.doc");
        QVERIFY2(script->holdStarts, "the queue waited for the office's start");
        QCOMPARE(run->BusyOffices(), 0);
        QCOMPARE(run->DropServed(1), QList<quint64>({11, 12}));
        QCOMPARE(run->ServedQueueLength(), 1);
        script->holdStarts = false;
        QTRY_COMPARE(answered, QStringList({"two/c.doc"}));
        QCOMPARE(convertedNames(), QStringList({"two/c.doc"}));
        QCOMPARE(run->DropServed(2), QList<quint64>());
    }

    // A queue whose offices cannot start fails, each conversion with the
    // reason, which the log has once.
    void servedConversionsFailWhenNoOfficeStarts() {
        run->PoolForOneOffice = true;
        run->ParallelConversions = 1;
        script->refusedStarts = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        QStringList answered;
        for (const char *name : {"one/a.doc", "one/b.doc"}) {
            WriteFile(pathOf(name), "document");
            run->QueueServed(
                1, 0, run->Request(pathOf(name), out(QFileInfo(name).baseName() + ".htm"), "8"),
                [&answered](const ConversionOutcome &outcome) {
                    answered << (outcome.converted ? "converted" : outcome.reason);
                });
        }
        QTRY_COMPARE(answered.size(), 2);
        QVERIFY2(answered.at(0).contains("All 8 office profiles are in use"),
                 qPrintable(answered.at(0)));
        QCOMPARE(answered.at(1), answered.at(0));
        QCOMPARE(log->ErrorList.filter("All 8 office profiles are in use").size(), 1);
        QCOMPARE(run->ServedQueueLength(), 0);
    }

    // A stop that asks nothing (a signal) drops the files handed to the
    // offices that none has begun: they count as not reached, before the
    // files the run did not walk to, in the order walked; a stop in the run's
    // last wait does the same.
    void aStopDropsTheFilesNoOfficeBegan_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("inLastWait");
        QTest::newRow("while files wait for an office") << 5 << false;
        QTest::newRow("in the last wait") << 2 << true;
    }
    void aStopDropsTheFilesNoOfficeBegan() {
        QFETCH(int, files);
        QFETCH(bool, inLastWait);
        QStringList names;
        for (int at = 0; at < files; ++at) {
            names << QString("f%1.doc").arg(at);
            addFile(names.last());
        }
        HoldingPool *holding = nullptr;
        run->PoolFactory = [&](int) {
            auto made = std::make_unique<HoldingPool>(2);
            holding = made.get();
            const auto stop = [this] { run->RequestStop(false); };
            if (inLastWait)
                holding->onWait = stop;
            else
                holding->onSubmit = [holding, stop] {
                    if (holding->held.size() == 2)
                        stop();
                };
            return made;
        };
        run->CountFilesNotReached = true;
        QStringList notReached;
        run->OnFileNotReached = [&notReached](const QString &source) { notReached << source; };
        QVERIFY(run->RunBatch());
        QStringList expected;
        for (const QString &name : std::as_const(names))
            expected << pathOf(name);
        QCOMPARE(notReached, expected);
        QCOMPARE(run->FilesNotReached(), files);
        QCOMPARE(run->FilesDone(), 0);
        QVERIFY(run->Stopped());
        QCOMPARE(log->LogLines, QStringList());
        QVERIFY(holding && holding->given.empty() && holding->held.empty());
        run->StopRequested = false;
        run->StopWithoutAsking = false;
    }

    // A file of the batch's own waits for one served conversion at most, and
    // a client that is gone has its queue dropped.
    void ownFilesTakeTheirTurnBesideServedOnes() {
        run->PoolForOneOffice = true;
        run->ParallelConversions = 1;
        script->macroMs = 50;
        int answered = 0;
        for (const char *name : {"one/a.doc", "one/b.doc", "one/c.doc", "one/d.doc"}) {
            WriteFile(pathOf(name), "document");
            run->QueueServed(
                1, 0, run->Request(pathOf(name), out(QFileInfo(name).baseName() + ".htm"), "8"),
                [&answered](const ConversionOutcome &) { ++answered; });
        }
        WriteFile(pathOf("own.doc"), "document");
        bool ownDone = false;
        run->SubmitFile(run->Request(pathOf("own.doc"), out("own.htm"), "8"),
                        [&ownDone](bool converted) { ownDone = converted; });
        QTRY_VERIFY(ownDone);
        QVERIFY2(convertedNames().indexOf("own.doc") <= 2, qPrintable(convertedNames().join(' ')));
        QCOMPARE(successLines(), QStringList({"own.doc -> out/own.htm"}));

        run->DropServed(1);
        QCOMPARE(run->ServedQueueLength(), 0);
        run->WaitForConversions();
        QVERIFY2(script->converted.size() < 5, qPrintable(convertedNames().join(' ')));
        QVERIFY(answered < 4);
    }
};

QTEST_GUILESS_MAIN(TestBatchRun)
#include "test_batchrun.moc"
