// Work folders that killed processes left behind: removed only when their
// record proves the maker gone.

#include "support/appfolders.h"
#include "support/leftoverfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {
// Replaces the value on the line that starts with the key: with "boot" and "x" that line becomes
// "boot=x" and the others stay. A record without the key comes back unchanged. The value is used
// as a replacement pattern, so it must not contain back-references such as \1.
QByteArray WithField(QByteArray record, const char *key, const QByteArray &value) {
    const QRegularExpression line(QStringLiteral("(?m)^%1=.*$").arg(QLatin1String(key)));
    return QString::fromUtf8(record)
        .replace(line, QLatin1String(key) + QStringLiteral("=") + QString::fromUtf8(value))
        .toUtf8();
}

// Returns with the file closed, so a sweep that follows finds the whole content. A failure to open
// marks the test as failed but does not stop the caller.
void WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}
} // namespace

class TestLeftoverFolders : public QObject {
    Q_OBJECT

    QProcess living; // a process that runs through every test
    // A process is identified by pid and start time together, since the system gives a pid out
    // again once its process has ended.
    qint64 livingPid = 0;
    quint64 livingStart = 0;
    // Should a new process get this pid while the tests run, its start time would differ from
    // deadStart and the record would still count as abandoned.
    qint64 deadPid = 0;
    quint64 deadStart = 0;

    // A process that ran and has ended, with the start time it had.
    void makeDeadProcess() {
        // The start time has to be read while the process runs, as nothing can be read once it is
        // gone. Sleeping for 60 seconds leaves ample time before the kill.
        QProcess brief;
        brief.start("sleep", {"60"});
        QVERIFY(brief.waitForStarted());
        deadPid = brief.processId();
        const std::optional<quint64> started = ProcessStartTime(deadPid);
        QVERIFY(started);
        deadStart = *started;
        brief.kill();
        QVERIFY(brief.waitForFinished());
        QVERIFY(!ProcessStartTime(deadPid));
    }

  private slots:
    void initTestCase() {
        living.start("sleep", {"600"});
        QVERIFY(living.waitForStarted());
        livingPid = living.processId();
        const std::optional<quint64> started = ProcessStartTime(livingPid);
        QVERIFY(started);
        livingStart = *started;
        makeDeadProcess();
    }

    void cleanupTestCase() {
        living.kill();
        living.waitForFinished();
    }

    // The kind picks the branch in the test below. "dead" has none and stands for the plain case,
    // a complete record of an ended process. The rows that are kept show the rule: in doubt the
    // folder stays.
    void onlyProvedAbandonedFoldersAreRemoved_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        QTest::newRow("maker ended") << "dead" << true;
        QTest::newRow("pid taken by a later process") << "reused" << true;
        QTest::newRow("made before the machine restarted") << "earlier boot" << true;
        QTest::newRow("maker still running") << "alive" << false;
        QTest::newRow("no record") << "no record" << false;
        QTest::newRow("record cut short") << "cut short" << false;
        QTest::newRow("record a symbolic link") << "record link" << false;
        QTest::newRow("symbolic link to an abandoned folder") << "link" << false;
        QTest::newRow("folder of another user") << "other user" << false;
        QTest::newRow("made on another machine") << "other machine" << false;
        QTest::newRow("made in another pid namespace") << "other namespace" << false;
        QTest::newRow("not a work folder's name") << "other name" << false;
    }
    void onlyProvedAbandonedFoldersAreRemoved() {
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString folder =
            tmp.filePath(kind == "other name" ? "other-abc123" : "quillmark-abc123");
        // For a link, folder is the link in the swept directory and target the real folder beside
        // it, whose name does not match a work folder's.
        QString target = folder; // where the folder and its record really are
        if (kind == "link") {
            target = tmp.filePath("elsewhere");
            QVERIFY(QFile::link(target, folder));
        }
        // Files lie two levels down, so removing the folder has to work through its subfolders.
        QVERIFY(QDir().mkpath(target + "/office-1/lu1.tmp"));
        WriteFile(target + "/office-1/lu1.tmp/page.htm", "left behind");

        // The cases not handled below keep this record of an ended process, so just the one
        // property they change can save the folder.
        QByteArray record = OwnerRecord(deadPid, deadStart);
        // Pid and start time decide together: the pid is in use, but a start time off by one means
        // another process. The "earlier boot" case keeps both right, so there the boot field alone
        // must prove the maker gone.
        if (kind == "reused")
            record = OwnerRecord(livingPid, livingStart + 1);
        else if (kind == "alive")
            record = OwnerRecord(livingPid, livingStart);
        else if (kind == "earlier boot")
            record = WithField(OwnerRecord(livingPid, livingStart), "boot", "an-earlier-boot");
        else if (kind == "cut short")
            record.truncate(record.indexOf("machine="));
        else if (kind == "other machine")
            record = WithField(record, "machine", "another-machine");
        else if (kind == "other namespace")
            record = WithField(record, "pidns", "pid:[1]");
        if (kind == "record link") {
            WriteFile(tmp.filePath("record"), record);
            QVERIFY(QFile::link(tmp.filePath("record"), target + "/owner"));
        } else if (kind != "no record") {
            WriteFile(target + "/owner", record);
        }
        // Giving the folder away needs root, so other users skip this row. Only the folder itself
        // changes owner, not what is in it.
        if (kind == "other user") {
            if (::geteuid() != 0)
                QSKIP("only the superuser can give a folder to another user");
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
        }

        const QStringList gone = RemoveAbandonedWorkFolders(tmp.path(), {});
        QCOMPARE(gone, removed ? QStringList{folder} : QStringList());
        // exists() follows links and is false for one whose target has gone. The second check
        // keeps such a link from passing as removed.
        QCOMPARE(QFileInfo::exists(folder) || QFileInfo(folder).isSymLink(), !removed);
        // The real folder must be untouched as well: a sweep that followed the link would have
        // emptied it.
        if (kind == "link")
            QVERIFY(QFileInfo::exists(target + "/office-1/lu1.tmp/page.htm"));
    }

    // The work folder records the process that made it, readable by this
    // user alone, so that this process's folder is kept by every sweep while
    // it runs.
    void theWorkFolderRecordsItsMaker() {
        QTemporaryDir tmp;
        const QByteArray saved = qgetenv("TMPDIR");
        // TMPDIR points to the test's folder just for the call to WorkFolder and is put back at
        // once, so nothing later works with a folder that is deleted at the end of this test.
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        const QString work = WorkFolder();
        qputenv("TMPDIR", saved);
        QVERIFY(work.startsWith(tmp.path() + "/quillmark-"));
        // The path from WorkFolder ends in a slash, which is why the name is appended without one.
        QFile record(work + "owner");
        // Besides the owner's rights Qt reports those of the current user. They are masked out so
        // that the comparison sees owner, group and others, and rights for the last two would fail
        // it.
        QCOMPARE(record.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(record.open(QIODevice::ReadOnly));
        QVERIFY(record.readAll().startsWith("pid=" + QByteArray::number(::getpid()) + "\n"));
        // This process is still running, so its record protects the folder from a sweep of the
        // very directory it lies in.
        QCOMPARE(RemoveAbandonedWorkFolders(tmp.path(), {}), QStringList());
        QVERIFY(QFileInfo(work).isDir());
    }
};

QTEST_GUILESS_MAIN(TestLeftoverFolders)
#include "test_leftoverfolders.moc"
