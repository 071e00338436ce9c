#include "support/appfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TestAppFolders : public QObject {
    Q_OBJECT
  private slots:
    void homeVariableOverridesAndIsCreated() {
        QTemporaryDir tmp;
        const QString home = tmp.path() + "/data/home";
        qputenv("QUILLMARK_HOME", home.toUtf8());
        QCOMPARE(DataFolder(), home + "/");
        QVERIFY(QFileInfo(home).isDir());
        qunsetenv("QUILLMARK_HOME");
    }

    void portableCopyKeepsDataBesideProgram() {
        qunsetenv("QUILLMARK_HOME");
        // The test executable's folder holds no shared resources above it, and
        // is writable, so it counts as a portable copy.
        QVERIFY(!IsInstalledCopy());
        QCOMPARE(DataFolder(), ProgramFolder());
    }

    void resourceOverride() {
        SetResourceFolderOverride("/opt/q");
        QCOMPARE(ResourcePath("help.htm"), QString("/opt/q/help.htm"));
        SetResourceFolderOverride({});
        QCOMPARE(ResourceFolder(), ProgramFolder());
    }

    void tempFolderFollowsTmpdir() {
        qputenv("TMPDIR", "/var/tmp");
        QCOMPARE(TempFolder(), QString("/var/tmp/"));
        qunsetenv("TMPDIR");
        QCOMPARE(TempFolder(), QString("/tmp/"));
    }

    // The process's own work folder: closed to others, the same on every call,
    // made again under its own name when a cleaner removed it, and never one
    // that another hand made open.
    void workFolderIsPrivateAndLasts() {
        QTemporaryDir tmp;
        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        const QString work = WorkFolder();
        QVERIFY(work.startsWith(tmp.path() + "/quillmark-"));
        QCOMPARE(QFileInfo(work).permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                       QFile::WriteUser | QFile::ExeUser),
                 QFile::Permissions());
        QCOMPARE(WorkFolder(), work);

        QVERIFY(QDir(work).removeRecursively());
        QCOMPARE(WorkFolder(), work);
        QVERIFY(QFileInfo(work).isDir());

        QVERIFY(QFile::setPermissions(work, QFile::permissions(work) | QFile::ReadOther |
                                                QFile::ExeOther));
        const QString replaced = WorkFolder();
        qputenv("TMPDIR", saved);
        QVERIFY(replaced != work);
        QVERIFY(replaced.startsWith(tmp.path() + "/quillmark-"));
    }
};

QTEST_GUILESS_MAIN(TestAppFolders)
#include "test_appfolders.moc"
