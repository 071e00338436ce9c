/*
 * Checks where the program looks for its data, resources, helper programs and temporary files. The
 * tests steer the answers through environment variables and a resource folder override, or lay out
 * a small installation in a temporary folder and ask for the helper in it. Variables and override
 * hold for the whole process, so a test that sets them clears or resets them before the next one
 * runs.
 */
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
        // Neither "data" nor "home" exists yet: asking for the folder creates the whole path. The
        // answer ends in a slash, so that file names can be appended directly.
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

    // Files are named from a prefix; a helper is written executable.
    void helperIsFoundInLibexecOrBesideTheProgram_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");
        const QString installed = "libexec/quillmark/quillmark-tableconv";
        const QString beside = "bin/quillmark-tableconv";
        // Where this data file lies tells the two layouts apart: under share it marks an installed
        // copy, beside the program a build folder.
        const QString shared = "share/quillmark/quillmark.dat";
        const QString built = "bin/quillmark.dat";
        QTest::newRow("installed") << QStringList{shared, installed} << installed;
        QTest::newRow("installed, a stray copy beside the program")
            << QStringList{shared, installed, beside} << installed;
        // A build folder prefers its own helper over an installed one; the row after this shows
        // that it falls back to the installed one if its own is absent.
        QTest::newRow("build folder, an installed copy too")
            << QStringList{built, beside, installed} << beside;
        QTest::newRow("build folder without its helper, an installed copy")
            << QStringList{built, installed} << installed;
        // With no helper at all the answer is still a path, the one that fits the layout.
        QTest::newRow("installed without its helper: named where it belongs")
            << QStringList{shared} << installed;
        QTest::newRow("build folder without any helper: named beside the program")
            << QStringList{built} << beside;
    }
    void helperIsFoundInLibexecOrBesideTheProgram() {
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        // Made in every case, as some rows put no file into bin and yet it is the program folder
        // passed below.
        QVERIFY(QDir(prefix.path()).mkpath("bin"));
        for (const QString &name : files) {
            const QString path = prefix.filePath(name);
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Only the helper gets the execute permission; the data file stays a plain file.
            if (name.endsWith(tableConverterName))
                QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
        }
        QCOMPARE(HelperPathFor(prefix.filePath("bin"), tableConverterName),
                 prefix.filePath(expected));
    }

    void helperFollowsTheResourceOverride() {
        SetResourceFolderOverride("/opt/q");
        QCOMPARE(HelperPath(tableConverterName), QString("/opt/q/quillmark-tableconv"));
        SetResourceFolderOverride({});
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
        // Takes away what the owner and the current user may do; nothing may remain for group or
        // others.
        QCOMPARE(QFileInfo(work).permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                       QFile::WriteUser | QFile::ExeUser),
                 QFile::Permissions());
        QCOMPARE(WorkFolder(), work);

        // Plays the cleaner: the next call must notice that the folder is gone and make it again
        // under the same name.
        QVERIFY(QDir(work).removeRecursively());
        QCOMPARE(WorkFolder(), work);
        QVERIFY(QFileInfo(work).isDir());

        // Opens the folder to others. It can then no longer count as private, so the next call
        // must answer with a new one.
        QVERIFY(QFile::setPermissions(work, QFile::permissions(work) | QFile::ReadOther |
                                                QFile::ExeOther));
        const QString replaced = WorkFolder();
        // Put back before the last two checks, since a failing one would return and leave the
        // variable pointing at a folder about to be deleted.
        qputenv("TMPDIR", saved);
        QVERIFY(replaced != work);
        QVERIFY(replaced.startsWith(tmp.path() + "/quillmark-"));
    }
};

QTEST_GUILESS_MAIN(TestAppFolders)
#include "test_appfolders.moc"
