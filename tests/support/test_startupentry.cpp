/*
 * Checks that WriteStartupEntry creates, rewrites and removes an autostart desktop entry, and that
 * it raises QuillError when it cannot. Before each data row, init points XDG_CONFIG_HOME at a
 * folder that does not exist yet, so entries are not written to the user's own configuration.
 * Afterwards cleanup gives back the permissions that some tests take away, because the next init
 * has to delete that folder. The path and the quoting of the Exec value are also tested on their
 * own, and the other tests build on them.
 */
#include "support/startupentry.h"

#include "support/errors.h"
#include "tests/common/smalltmpfs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The values of every line "key=..." of the entry, in order.
QStringList values(const QString &text, const QString &key) {
    // The '=' keeps a key from matching a longer one that begins the same way. For
    // "Type=Application" and the key "Type", mid(5) leaves "Application". Callers compare the
    // whole list, so a key written twice fails the test.
    QStringList found;
    for (const QString &line : text.split(u'\n'))
        if (line.startsWith(key + u'='))
            found << line.mid(key.size() + 1);
    return found;
}

} // namespace

class TestStartupEntry : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // entryPath and cleanup follow this folder, so a test that moves it must set XDG_CONFIG_HOME
    // to match.
    QString configHome;

    // Put together here without StartupEntryPath, so that the two can be compared.
    QString entryPath() const { return configHome + "/autostart/quillmark.desktop"; }

    // Without the write permission, nothing in the folder can be created, replaced or removed. The
    // execute permission stays, so that paths inside it can still be looked up.
    void makeReadOnly(const QString &folder) {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    }

  private slots:
    void init() {
        QVERIFY(tmp.isValid());
        configHome = tmp.filePath("config");
        // tmp is shared by all tests, so what the last row left must go. The folder itself goes
        // too, which switchingOffWithoutEntryDoesNothing relies on.
        QDir(configHome).removeRecursively();
        qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
    }

    void cleanup() {
        // This also runs after a failed or skipped row. Where no autostart folder was made, the
        // call merely returns false.
        QFile::setPermissions(configHome + "/autostart",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void entryPathFollowsConfigHome_data() {
        QTest::addColumn<QByteArray>("configHome");
        QTest::addColumn<QString>("expected");
        const QString fallback = QDir::homePath() + "/.config/autostart/quillmark.desktop";
        QTest::newRow("set") << QByteArray("/srv/cfg") << "/srv/cfg/autostart/quillmark.desktop";
        QTest::newRow("empty") << QByteArray() << fallback;
        QTest::newRow("relative is ignored") << QByteArray("cfg") << fallback;
    }

    void entryPathFollowsConfigHome() {
        // This local hides the member of the same name. The test only asks for the path and writes
        // no entry.
        QFETCH(QByteArray, configHome);
        QFETCH(QString, expected);
        qputenv("XDG_CONFIG_HOME", configHome);
        QCOMPARE(StartupEntryPath(), expected);
    }

    // The Exec value as it stands in the file: quoting first, then the
    // string-value escapes, so a literal backslash takes four.
    void execArgumentQuoting_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/quillmark"
                               << "\"/usr/bin/quillmark\"";
        QTest::newRow("blanks") << "/opt/My Apps/quillmark"
                                << "\"/opt/My Apps/quillmark\"";
        // Quoting turns a"b into a\"b, and the string-value escape then doubles the backslash, so
        // the file holds a\\"b. The C++ literal doubles each backslash once more.
        QTest::newRow("quote") << "/opt/a\"b/quillmark"
                               << "\"/opt/a\\\\\"b/quillmark\"";
        QTest::newRow("dollar") << "/opt/$HOME/quillmark"
                                << "\"/opt/\\\\$HOME/quillmark\"";
        QTest::newRow("backtick") << "/opt/`id`/quillmark"
                                  << "\"/opt/\\\\`id\\\\`/quillmark\"";
        QTest::newRow("backslash") << "/opt/a\\b/quillmark"
                                   << "\"/opt/a\\\\\\\\b/quillmark\"";
        // In an Exec value % begins a field code, so a literal one is written twice.
        QTest::newRow("percent") << "/opt/100%/quillmark"
                                 << "\"/opt/100%%/quillmark\"";
        // A line break gets only the string-value escape, one backslash and an n; left as it is,
        // it would end the Exec line.
        QTest::newRow("newline") << "/opt/a\nb/quillmark"
                                 << "\"/opt/a\\nb/quillmark\"";
        QTest::newRow("shell characters") << "/opt/it's (new); a&b|c #1 ~/quillmark"
                                          << "\"/opt/it's (new); a&b|c #1 ~/quillmark\"";
    }

    void execArgumentQuoting() {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(QuotedExecArgument(path), exec);
    }

    void switchingOnWritesTheEntry_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << "/usr/bin/quillmark";
        QTest::newRow("blanks") << "/home/ann/My Programs/quillmark";
        QTest::newRow("quote and dollar") << "/home/ann/\"q\" $x/quillmark";
    }

    void switchingOnWritesTheEntry() {
        QFETCH(QString, program);
        WriteStartupEntry(true, program);
        QCOMPARE(StartupEntryPath(), entryPath());
        const QString text = readText(entryPath());
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QCOMPARE(values(text, "Type"), QStringList{"Application"});
        QCOMPARE(values(text, "Name"), QStringList{"Quillmark"});
        // The value must be the quoted program and nothing after it; execArgumentQuoting pins down
        // the quoting itself.
        QCOMPARE(values(text, "Exec"), QStringList{QuotedExecArgument(program)});
        QCOMPARE(values(text, "Terminal"), QStringList{"false"});
        // The validator is an extra check, made only where it is installed.
        const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
        if (!validator.isEmpty())
            QCOMPARE(QProcess::execute(validator, {entryPath()}), 0);
    }

    void startingAgainRewritesTheMovedPath() {
        WriteStartupEntry(true, "/opt/old place/quillmark");
        WriteStartupEntry(true, "/opt/new place/quillmark");
        QCOMPARE(values(readText(entryPath()), "Exec"),
                 QStringList{"\"/opt/new place/quillmark\""});
        // Hidden files are listed as well, so a temporary file left behind by the rewriting would
        // show.
        QCOMPARE(QDir(configHome + "/autostart").entryList(QDir::Files | QDir::Hidden),
                 QStringList{"quillmark.desktop"});
    }

    void switchingOffRemovesTheEntry() {
        WriteStartupEntry(true, "/usr/bin/quillmark");
        QVERIFY(QFile::exists(entryPath()));
        WriteStartupEntry(false, "/usr/bin/quillmark");
        QVERIFY(!QFile::exists(entryPath()));
    }

    void switchingOffWithoutEntryDoesNothing() {
        WriteStartupEntry(false, "/usr/bin/quillmark");
        QVERIFY(!QFileInfo::exists(configHome));
    }

    void unwritableEntryRaises_data() {
        QTest::addColumn<bool>("folderIsFile");
        QTest::newRow("read-only folder") << false;
        QTest::newRow("folder is a file") << true;
    }

    void unwritableEntryRaises() {
        QFETCH(bool, folderIsFile);
        QDir().mkpath(configHome);
        if (folderIsFile) {
            // A plain file in the folder's place stops the superuser too, so this row needs no
            // skip.
            QFile blocker(configHome + "/autostart");
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else {
            if (geteuid() == 0)
                QSKIP("permissions do not bind the superuser");
            QDir().mkpath(configHome + "/autostart");
            makeReadOnly(configHome + "/autostart");
        }
        try {
            WriteStartupEntry(true, "/usr/bin/quillmark");
            QFAIL("no error raised");
        } catch (const QuillError &error) {
            // The error is caught by hand because its message must be read: it has to name the
            // entry.
            QVERIFY2(error.message().contains(entryPath()), qPrintable(error.message()));
        }
        QVERIFY(!QFileInfo(entryPath()).isFile());
    }

    // An entry rewritten on a full disk raises, naming it, and the entry
    // stays as it was rather than being replaced by what fitted.
    void entryOnAFullDiskStaysAsItWas() {
        TSmallTmpfs disk;
        QString why;
        if (!disk.Mount(why))
            QSKIP(qPrintable(why));
        configHome = disk.FilePath("config");
        qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
        // The first entry must be written before the disk is filled, as it is the content that has
        // to survive.
        WriteStartupEntry(true, "/opt/old place/quillmark");
        const QString before = readText(entryPath());
        QVERIFY2(disk.Fill(why), qPrintable(why));
        try {
            WriteStartupEntry(true, "/opt/new place/quillmark");
            QFAIL("no error raised");
        } catch (const QuillError &error) {
            QVERIFY2(error.message().contains(entryPath()), qPrintable(error.message()));
            QVERIFY2(error.message().contains("No space left on device"),
                     qPrintable(error.message()));
        }
        QCOMPARE(readText(entryPath()), before);
    }

    void entryThatCannotBeRemovedRaises_data() {
        QTest::addColumn<bool>("entryIsFolder");
        QTest::newRow("read-only folder") << false;
        QTest::newRow("entry is a folder") << true;
    }

    void entryThatCannotBeRemovedRaises() {
        QFETCH(bool, entryIsFolder);
        if (entryIsFolder) {
            // The sub-folder keeps the entry from being empty, since an empty folder could be
            // removed like a file.
            QDir().mkpath(entryPath() + "/inside");
        } else {
            if (geteuid() == 0)
                QSKIP("permissions do not bind the superuser");
            // The entry has to be written while the folder still allows it.
            WriteStartupEntry(true, "/usr/bin/quillmark");
            makeReadOnly(configHome + "/autostart");
        }
        QVERIFY_THROWS_EXCEPTION(QuillError, WriteStartupEntry(false, "/usr/bin/quillmark"));
        QVERIFY(QFileInfo::exists(entryPath()));
    }
};

QTEST_GUILESS_MAIN(TestStartupEntry)
#include "test_startupentry.moc"
