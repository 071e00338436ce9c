// The run mutex that lines command-line runs up one after another.

#include "app/runmutex.h"

#include <QElapsedTimer>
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

int HoldRunMutex() {
    TRunMutex mutex;
    if (!mutex.Acquire())
        return 2;
    std::printf("held\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(qEnvironmentVariableIntValue(HoldVariable)));
    return 0;
}

void onAlarm(int) {}
volatile sig_atomic_t giveUpAsked = 0;
} // namespace

class TestRunMutex : public QObject {
    Q_OBJECT

    QTemporaryDir runtime;

    // A child process holding the mutex; returns once it holds it.
    bool startHolder(QProcess &holder, int milliseconds) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(HoldVariable, QString::number(milliseconds));
        holder.setProcessEnvironment(environment);
        holder.start(QCoreApplication::applicationFilePath(), {});
        return holder.waitForReadyRead(10000) && holder.readAll().startsWith("held");
    }

  private slots:
    void initTestCase() {
        QVERIFY(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    }

    // Without a runtime folder the lock lies in the shared temporary folder,
    // named for the user so that one user never locks another out.
    void lockFileLivesInTheRuntimeFolder() {
        QCOMPARE(TRunMutex::LockPath(), runtime.filePath("Quillmark"));
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", runtime.filePath("tmp").toUtf8());
        const QString path = TRunMutex::LockPath();
        qputenv("XDG_RUNTIME_DIR", saved);
        QCOMPARE(path, runtime.filePath("tmp") + QString("/Quillmark-%1").arg(::getuid()));
    }

    void secondHolderWaitsForTheFirst() {
        QProcess holder;
        QVERIFY(startHolder(holder, 1500));
        TRunMutex mutex;
        QVERIFY(!mutex.TryAcquire());
        QElapsedTimer waited;
        waited.start();
        QVERIFY(mutex.Acquire());
        QVERIFY(mutex.Held());
        QVERIFY2(waited.elapsed() > 500, qPrintable(QString::number(waited.elapsed())));
        QVERIFY(holder.waitForFinished(5000));
        QCOMPARE(holder.exitCode(), 0);
    }

    void otherProcessWaitsUntilReleased() {
        TRunMutex mutex;
        QVERIFY(mutex.Acquire());
        QProcess waiter;
        waiter.start("flock", {TRunMutex::LockPath(), "true"});
        QVERIFY(waiter.waitForStarted());
        QVERIFY(!waiter.waitForFinished(700));
        mutex.Release();
        QVERIFY(!mutex.Held());
        QVERIFY(waiter.waitForFinished(5000));
        QCOMPARE(waiter.exitCode(), 0);
    }

    void killedHolderLetsGo() {
        QProcess holder;
        QVERIFY(startHolder(holder, 60000));
        TRunMutex mutex;
        QVERIFY(!mutex.TryAcquire());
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
        TRunMutex mutex;
        QElapsedTimer waited;
        waited.start();
        const bool got = mutex.Acquire([] {
            giveUpAsked = 1;
            return true;
        });
        ::sigaction(SIGALRM, &previous, nullptr);
        holder.kill();
        holder.waitForFinished(5000);
        QVERIFY(!got);
        QVERIFY(giveUpAsked);
        QVERIFY(!mutex.Held());
        QVERIFY(waited.elapsed() < 30000);
    }
};

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsSet(HoldVariable))
        return HoldRunMutex();
    QCoreApplication app(argc, argv);
    TestRunMutex test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_runmutex.moc"
