// The office pool against the scripted stand-in of the word processor: how
// its offices are restarted after the set number of conversions.

#include "engine/officepool.h"
#include "engine/wordlib.h"

#include "tests/common/standinword.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <algorithm>
#include <mutex>

using namespace standin;

class TestOfficePool : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root;
    QByteArray originalTmpdir;
    QByteArray originalHome;
    std::shared_ptr<Office> script;
    QStringList notices;

    QString pathOf(const QString &name) const { return root->filePath(name); }

    // The offices started since the first ones.
    int startsAfterFirst(int offices) const {
        const std::lock_guard lock(script->mutex);
        return script->instances - offices;
    }

    // Converts the files through the pool, one ticket each; the restarts it
    // reported, in order. What it had the user told goes to notices.
    QList<int> convertAll(OfficePool &pool, int offices, int files) {
        QList<int> restarts;
        const auto takeAll = [&] {
            while (const std::optional<PooledOutcome> pooled = pool.takeOutcome())
                notices << pooled->outcome.notices;
            while (const std::optional<int> made = pool.takeRestart())
                restarts << *made;
            notices << pool.takeNotices();
        };
        QString errorText;
        if (!pool.startFirst(errorText, {}, offices))
            qWarning("no office started: %s", qPrintable(errorText));
        for (int file = 0; file < files; ++file) {
            const QString name = QString("f%1.doc").arg(file);
            WriteFile(pathOf("in/" + name), "document");
            ConversionRequest request;
            request.source = pathOf("in/" + name);
            request.destination = pathOf("out/" + name.chopped(4) + ".htm");
            request.formatCode = "8";
            const PooledConversion conversion{quint64(file + 1), request};
            while (!pool.submit(conversion)) {
                pool.waitForChange(20);
                takeAll();
            }
        }
        while (pool.pending() > 0) {
            pool.waitForChange(20);
            takeAll();
        }
        // A restart may end after the last file, and one more may follow it;
        // all but the one under way are reported within a while.
        QDeadlineTimer deadline(5000);
        while (restarts.size() + 1 < startsAfterFirst(offices) && !deadline.hasExpired()) {
            pool.waitForChange(20);
            takeAll();
        }
        return restarts;
    }

    // Runs the files through a pool whose offices take a while to start; the
    // restarts it reported.
    QList<int> runPool(int offices, int restartAfter, int files) {
        script->startMs = 60;
        script->macroMs = 25;
        QList<int> restarts;
        {
            OfficePool pool(offices);
            OfficeBounds bounds;
            bounds.restartAfter = restartAfter;
            pool.setBounds(bounds);
            restarts = convertAll(pool, offices, files);
        }
        if (script->converted.size() != files)
            qWarning("%d of %d files converted", int(script->converted.size()), files);
        return restarts;
    }

    // The fewest offices up at any moment once the pool was first full,
    // until the last file was converted; 0 when it was never full.
    int fewestOfficesUp(int offices, int files) const {
        int fewest = 0;
        bool full = false;
        for (const auto &[up, converted] : std::as_const(script->upTimeline)) {
            if (!full && up == offices) {
                full = true;
                fewest = up;
            }
            if (full && converted < files)
                fewest = std::min(fewest, up);
        }
        return fewest;
    }

    // Whether two offices ended one after the other, none coming up between,
    // before the last file was converted: two restarts at once.
    bool twoEndedTogether(int files) const {
        int previous = 0;
        bool lastWasEnd = false;
        for (const auto &[up, converted] : std::as_const(script->upTimeline)) {
            const bool isEnd = up < previous;
            if (isEnd && lastWasEnd && converted < files)
                return true;
            lastWasEnd = isEnd;
            previous = up;
        }
        return false;
    }

    static QString Listed(const QList<int> &numbers) {
        QStringList texts;
        for (const int number : numbers)
            texts << QString::number(number);
        return texts.join(' ');
    }

  private slots:
    void initTestCase() {
        originalTmpdir = qgetenv("TMPDIR");
        originalHome = qgetenv("QUILLMARK_HOME");
    }
    void cleanupTestCase() {
        qputenv("TMPDIR", originalTmpdir);
        qputenv("QUILLMARK_HOME", originalHome);
    }
    void init() {
        // The folder of each test lies in the temporary folder of the run,
        // not in the one the previous test pointed to.
        qputenv("TMPDIR", originalTmpdir);
        root = std::make_unique<QTemporaryDir>();
        QVERIFY(root->isValid());
        PrepareStandInWord(root->path(), script);
        notices.clear();
    }
    void cleanup() {
        for (const QString &progId : progIds)
            UnregisterAutomationClass(progId);
        root.reset();
    }

    // The restarts are spread over the run, one at a time: the k-th of n
    // offices is first due after k/n of the set number, then after the whole,
    // and a fresh office starts beside the one it replaces, so the pool never
    // has fewer than n offices up. Every restart is reported once it has
    // ended, with the conversions the office had made.
    void restartsAreStaggered_data() {
        QTest::addColumn<int>("offices");
        QTest::newRow("two offices") << 2;
        QTest::newRow("three offices") << 3;
    }
    void restartsAreStaggered() {
        QFETCH(int, offices);
        const int restartAfter = 12;
        const int files = 5 * restartAfter * offices / 2;
        const QList<int> restarts = runPool(offices, restartAfter, files);

        const QList<int> replacementStarts = script->convertedAtStart.mid(offices);
        QVERIFY2(replacementStarts.size() >= offices, qPrintable(Listed(replacementStarts)));
        // The last may still be under way when the run ends.
        QVERIFY2(restarts.size() >= replacementStarts.size() - 1 &&
                     restarts.size() <= replacementStarts.size(),
                 qPrintable(Listed(restarts)));
        for (const int made : restarts)
            QVERIFY2(made >= restartAfter / offices, qPrintable(Listed(restarts)));
        // The first office is due after its share; offices restarting
        // together would have the pool convert nothing between two starts.
        QVERIFY2(replacementStarts.first() < restartAfter * offices,
                 qPrintable(Listed(replacementStarts)));
        for (int at = 1; at < replacementStarts.size(); ++at)
            QVERIFY2(replacementStarts.at(at) - replacementStarts.at(at - 1) >=
                         restartAfter / offices / 2,
                     qPrintable(Listed(replacementStarts)));
        QVERIFY(!twoEndedTogether(files));
        QCOMPARE(fewestOfficesUp(offices, files), offices);
        QVERIFY2(script->mostAlive <= offices + 1, qPrintable(QString::number(script->mostAlive)));
    }

    // A pool of the most offices has no spare thread: its offices restart in
    // their places, still one at a time.
    void fullPoolRestartsOneOfficeAtATime() {
        const int restartAfter = 16;
        const int files = 5 * restartAfter * MaxPoolSize / 2;
        const QList<int> restarts = runPool(MaxPoolSize, restartAfter, files);
        QVERIFY2(restarts.size() >= MaxPoolSize, qPrintable(Listed(restarts)));
        QVERIFY2(restarts.size() >= script->instances - MaxPoolSize - 1 &&
                     restarts.size() <= script->instances - MaxPoolSize,
                 qPrintable(Listed(restarts)));
        QVERIFY(!twoEndedTogether(files));
        QVERIFY2(script->mostAlive <= MaxPoolSize, qPrintable(QString::number(script->mostAlive)));
    }

    // A run's first offices start together: one per file, but no more than
    // there are cores, nor than the pool holds ("Parallel Conversions", 1 to
    // the most a pool holds).
    void startsOnlyTheOfficesWanted_data() {
        QTest::addColumn<int>("poolSize");
        QTest::addColumn<int>("wanted");
        QTest::newRow("one file") << MaxPoolSize << 1;
        QTest::newRow("two files") << MaxPoolSize << 2;
        QTest::newRow("many files") << MaxPoolSize << 100;
        QTest::newRow("many files, one office") << 1 << 100;
        QTest::newRow("many files, two offices") << 2 << 100;
    }
    void startsOnlyTheOfficesWanted() {
        QFETCH(int, poolSize);
        QFETCH(int, wanted);
        script->startMs = 60;
        OfficePool pool(poolSize);
        QString errorText;
        QVERIFY2(pool.startFirst(errorText, {}, wanted), qPrintable(errorText));
        const int together = std::min({wanted, QThread::idealThreadCount(), poolSize});
        QTRY_COMPARE(pool.runningOffices(), together);
        QTest::qWait(200);
        QCOMPARE(startsAfterFirst(0), together);
    }

    // A fresh office that cannot start beside the one due (no office profile
    // free) is no news: that office restarts in its place, and the run goes on.
    void spareThatCannotStartLeavesARestartInPlace() {
        script->refusedStarts = {3};
        const int files = 30;
        const QList<int> restarts = runPool(2, 6, files);
        QCOMPARE(notices, QStringList());
        QCOMPARE(script->converted.size(), files);
        QVERIFY2(restarts.size() >= 2, qPrintable(Listed(restarts)));
        QVERIFY(!twoEndedTogether(files));
        QVERIFY2(script->mostAlive <= 2, qPrintable(QString::number(script->mostAlive)));
    }

    // "Office Restart After" 0: no office is ever restarted.
    void noRestartsWhenTurnedOff() {
        const QList<int> restarts = runPool(2, 0, 12);
        QCOMPARE(restarts, QList<int>());
        QVERIFY(script->instances <= 2);
        QCOMPARE(script->converted.size(), 12);
    }
};

QTEST_GUILESS_MAIN(TestOfficePool)
#include "test_officepool.moc"
