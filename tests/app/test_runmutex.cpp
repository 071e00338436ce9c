// The run mutex that lines command-line runs up one after another.

#include "app/runmutex.h"
#include "support/appfolders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {
// Started with this variable set, the test program is a second process that
// holds the mutex for that many milliseconds (or until it is killed).
const char *const HoldVariable = "QUILLMARK_TEST_HOLD_RUN_MUTEX_MS";

// The child's side of startHolder(). The exit code tells the outcome: 2 when the mutex could not
// be had, 0 after holding it for the whole time.
int HoldRunMutex() {
    TRunMutex mutex(DataFolder());
    if (!mutex.Acquire())
        return 2;
    std::printf("held\n");
    // Standard output is a pipe here and so fully buffered; without the flush the parent would not
    // see "held" until the child exits, when the mutex is already free.
    std::fflush(stdout);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(qEnvironmentVariableIntValue(HoldVariable)));
    return 0;
}

// Does nothing, but has to be there: SIGALRM's default action would end the test program, and an
// ignored signal would not interrupt the wait.
void onAlarm(int) {}
volatile sig_atomic_t giveUpAsked = 0;
} // namespace

class TestRunMutex : public QObject {
    Q_OBJECT

    QTemporaryDir runtime;

    // The same folder initTestCase() puts into QUILLMARK_HOME, so a mutex made on home() meets the
    // one a child makes on its DataFolder().
    QString home() const { return runtime.filePath("home"); }

    // A child process holding the mutex; returns once it holds it.
    bool startHolder(QProcess &holder, int milliseconds,
                     const QProcessEnvironment &base = QProcessEnvironment::systemEnvironment()) {
        QProcessEnvironment environment = base;
        // Set in the child's environment alone. It sends the child's main() into HoldRunMutex()
        // instead of the tests.
        environment.insert(HoldVariable, QString::number(milliseconds));
        holder.setProcessEnvironment(environment);
        holder.start(QCoreApplication::applicationFilePath(), {});
        // A child that fails to get the mutex exits without printing, so this yields false rather
        // than a holder that holds nothing.
        return holder.waitForReadyRead(10000) && holder.readAll().startsWith("held");
    }

    // "a" or "b" names a folder of its kind, "" none.
    void setFolders(QProcessEnvironment &environment, const QString &tmp, const QString &run,
                    const QString &data) {
        // Equal names give equal paths: "a" as data folder is home-a for the holder and for the
        // test alike. An empty name removes the variable, so that a value inherited from
        // initTestCase() does not slip in.
        const auto place = [&](const char *variable, const QString &kind, const QString &name) {
            if (name.isEmpty()) {
                environment.remove(variable);
                return;
            }
            const QString folder = runtime.filePath(kind + "-" + name);
            QDir().mkpath(folder);
            // A runtime folder has to be accessible to its owner alone, under the XDG rules.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            environment.insert(variable, folder);
        };
        place("TMPDIR", "tmp", tmp);
        place("XDG_RUNTIME_DIR", "run", run);
        place("QUILLMARK_HOME", "home", data);
    }

  private slots:
    // Runs before the tests, so that systemEnvironment(), the default for startHolder(), already
    // hands both folders on to the children.
    void initTestCase() {
        QVERIFY(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        qputenv("QUILLMARK_HOME", home().toUtf8());
    }

    // Runs of one user wait for each other when they share the data folder,
    // whatever their temporary and runtime folders; other data folders keep
    // their own settings and logs and need not wait.
    void runsOnOneDataFolderWaitForEachOther_data() {
        QTest::addColumn<QStringList>("holderFolders"); // TMPDIR, runtime, data
        QTest::addColumn<QStringList>("ownFolders");
        QTest::addColumn<bool>("waits");
        QTest::newRow("other TMPDIR")
            << QStringList{"b", "", "a"} << QStringList{"a", "", "a"} << true;
        QTest::newRow("other TMPDIR and runtime folder")
            << QStringList{"b", "b", "a"} << QStringList{"a", "a", "a"} << true;
        QTest::newRow("other data folder")
            << QStringList{"a", "a", "b"} << QStringList{"a", "a", "a"} << false;
    }
    void runsOnOneDataFolderWaitForEachOther() {
        QFETCH(QStringList, holderFolders);
        QFETCH(QStringList, ownFolders);
        QFETCH(bool, waits);
        QProcessEnvironment holderEnvironment = QProcessEnvironment::systemEnvironment();
        setFolders(holderEnvironment, holderFolders[0], holderFolders[1], holderFolders[2]);
        QProcessEnvironment ownEnvironment = QProcessEnvironment::systemEnvironment();
        setFolders(ownEnvironment, ownFolders[0], ownFolders[1], ownFolders[2]);
        QProcess holder;
        // A minute is far longer than the check takes, so the holder still has the mutex when
        // TryAcquire() asks; it is killed afterwards.
        QVERIFY(startHolder(holder, 60000, holderEnvironment));

        // The test's own mutex is made in this process, so the process environment itself is
        // switched to the row's folders and put back afterwards.
        const QProcessEnvironment saved = QProcessEnvironment::systemEnvironment();
        for (const char *variable : {"TMPDIR", "XDG_RUNTIME_DIR", "QUILLMARK_HOME"}) {
            if (ownEnvironment.contains(variable))
                qputenv(variable, ownEnvironment.value(variable).toUtf8());
            else
                qunsetenv(variable);
        }
        bool got = false;
        {
            // The inner scope ends the mutex before the environment it was made under is restored.
            TRunMutex mutex(DataFolder());
            // Asks without waiting; Acquire() would block until the holder is gone in the rows
            // where the two share a data folder.
            got = mutex.TryAcquire();
        }
        for (const char *variable : {"TMPDIR", "XDG_RUNTIME_DIR", "QUILLMARK_HOME"}) {
            if (saved.contains(variable))
                qputenv(variable, saved.value(variable).toUtf8());
            else
                qunsetenv(variable);
        }
        holder.kill();
        holder.waitForFinished(5000);
        // Compared last, because a failing QCOMPARE leaves the function at once and would skip
        // restoring the environment for the tests that follow.
        QCOMPARE(got, !waits);
    }

    void secondHolderWaitsForTheFirst() {
        QProcess holder;
        QVERIFY(startHolder(holder, 1500));
        TRunMutex mutex(home());
        QVERIFY(!mutex.TryAcquire());
        QElapsedTimer waited;
        waited.start();
        QVERIFY(mutex.Acquire());
        QVERIFY(mutex.Held());
        // The holder sleeps 1500 ms from about the moment it prints "held". Asking for just 500
        // leaves room for the time that passes before the timer starts.
        QVERIFY2(waited.elapsed() > 500, qPrintable(QString::number(waited.elapsed())));
        QVERIFY(holder.waitForFinished(5000));
        QCOMPARE(holder.exitCode(), 0);
    }

    // A run that has to wait is told once which process holds the mutex; the
    // file names the holder while it holds it, and nobody once it is let go.
    void waiterIsToldTheHolder() {
        QProcess holder;
        QVERIFY(startHolder(holder, 1500));
        TRunMutex mutex(home());
        QList<qint64> told;
        // Has to be set before Acquire(), which calls it while waiting. A list rather than a
        // single value is kept, so that a second call would show in the comparison.
        mutex.OnWait = [&told](qint64 holderId) { told << holderId; };
        QVERIFY(mutex.Acquire());
        QCOMPARE(told, QList<qint64>{holder.processId()});
        QCOMPARE(mutex.HolderProcessId(), qint64(::getpid()));
        mutex.Release();
        QCOMPARE(mutex.HolderProcessId(), 0);
        QVERIFY(holder.waitForFinished(5000));
    }

    void freeMutexIsGotWithoutWaiting() {
        TRunMutex mutex(home());
        bool told = false;
        mutex.OnWait = [&told](qint64) { told = true; };
        QVERIFY(mutex.Acquire());
        QVERIFY(!told);
    }

    void otherProcessWaitsUntilReleased() {
        TRunMutex mutex(home());
        QVERIFY(mutex.Acquire());
        QProcess waiter;
        // The flock tool locks the same file from outside and then runs "true", so it exits with 0
        // as soon as it gets the lock. The mutex must therefore be a lock that flock respects.
        waiter.start("flock", {mutex.LockPath(), "true"});
        QVERIFY(waiter.waitForStarted());
        // Still running after 700 ms means it is blocked on the lock, as "true" itself ends at
        // once.
        QVERIFY(!waiter.waitForFinished(700));
        mutex.Release();
        QVERIFY(!mutex.Held());
        QVERIFY(waiter.waitForFinished(5000));
        QCOMPARE(waiter.exitCode(), 0);
    }

    void killedHolderLetsGo() {
        QProcess holder;
        QVERIFY(startHolder(holder, 60000));
        TRunMutex mutex(home());
        QVERIFY(!mutex.TryAcquire());
        // SIGKILL gives the holder no chance to clean up, so the lock has to go with the process
        // itself.
        holder.kill();
        QVERIFY(holder.waitForFinished(5000));
        QVERIFY(mutex.Acquire());
    }

    void interruptedWaitMayGiveUp() {
        QProcess holder;
        QVERIFY(startHolder(holder, 60000));
        struct sigaction action {};
        struct sigaction previous {};
        action.sa_handler = onAlarm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no restart: the wait sees EINTR
        ::sigaction(SIGALRM, &action, &previous);
        ::alarm(1);
        TRunMutex mutex(home());
        QElapsedTimer waited;
        waited.start();
        // The callback is asked once the alarm has interrupted the wait, and its true makes
        // Acquire() return without the mutex. The flag proves that it was asked at all.
        const bool got = mutex.Acquire([] {
            giveUpAsked = 1;
            return true;
        });
        ::sigaction(SIGALRM, &previous, nullptr);
        // The old signal handler is back and the holder is ended before the checks, since a
        // failing QVERIFY returns at once.
        holder.kill();
        holder.waitForFinished(5000);
        QVERIFY(!got);
        QVERIFY(giveUpAsked);
        QVERIFY(!mutex.Held());
        // Far below the holder's 60 seconds, so the wait ended through the signal and not because
        // the mutex came free.
        QVERIFY(waited.elapsed() < 30000);
    }
};

// Written out instead of a QTest macro because the variable must be looked at before any test
// runs; otherwise each child would run the tests and start children of its own.
int main(int argc, char **argv) {
    if (qEnvironmentVariableIsSet(HoldVariable))
        return HoldRunMutex();
    QCoreApplication app(argc, argv);
    TestRunMutex test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_runmutex.moc"
