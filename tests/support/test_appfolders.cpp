#include "support/appfolders.h"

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
};

QTEST_GUILESS_MAIN(TestAppFolders)
#include "test_appfolders.moc"
