// The watch list edited and printed from the command line: the commands on
// their own, and the built program on a data folder of its own.

#include "watcher/watchcommands.h"

#include "app/commandline.h"
#include "support/catalog.h"
#include "tests/common/smalltmpfs.h"
#include "watcher/watchlist.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString Program = QStringLiteral(QUILLMARK_BUILD_DIR "/quillmark");
const QString Html = QStringLiteral("8=Html Files(*.htm;*.html)");

QByteArray ReadBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
} // namespace

class TestWatchCommands : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> work;
    TWatchCommandContext context;

    QString path(const QString &name) const { return work->filePath(name); }

    // The arguments after the program, read as the program reads them.
    TWatchCommandOutput run(const QStringList &arguments) {
        return RunWatchCommand(ParseCommandLine(QStringList{"quillmark"} + arguments, path("cwd")),
                               context);
    }

    QList<QStringList> stored() const {
        QStringList problems;
        return ReadWatchRecords(context.listFile, problems);
    }

  private slots:
    void init() {
        SetCatalogLookup({});
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(work->isValid());
        for (const char *folder : {"home", "cwd", "cwd/in", "cwd/other"})
            QVERIFY(QDir().mkpath(path(folder)));
        context = {};
        context.listFile = path("home/watcher.ini");
        QString errorText;
        BuildFormatList(context.formats, errorText);
        context.currentDir = path("cwd");
    }
    void cleanup() { work.reset(); }

    // Without options a watch is what the Add Watch dialog makes by default:
    // checked, the pages beside the documents, the dialog's first mask, no
    // sub-folders, the first format. The row is printed as the list prints it.
    void addWithDefaults() {
        const TWatchCommandOutput output = run({"--watch-add", "in"});
        QCOMPARE(output.exitCode, 0);
        QVERIFY2(output.errorLines.isEmpty(), qPrintable(output.errorLines.join('\n')));
        QCOMPARE(stored(), QList<QStringList>({{"1", path("cwd/in"), "Same File Path",
                                                "*.doc;*.docx;*.rtf;*.txt", "No", Html}}));
        const QString line =
            QStringList{
                "1",  "checked", path("cwd/in"), "Same File Path", "*.doc;*.docx;*.rtf;*.txt", "",
                "No", Html,      "idle"}
                .join('\t');
        QCOMPARE(output.lines, QStringList{line});
        QCOMPARE(run({"--watch-list"}).lines, QStringList{line});
    }

    // Every option of a watch, in the forms a run reads them, and the state a
    // running service gives a checked row.
    void addWithOptions() {
        context.serviceWatching = true;
        const TWatchCommandOutput output =
            run({"--watch-add=in", "-s", "--dest", "../out", "--mask=*.rtf;*.odt",
                 "--exclude=draft;old", "--dest-format=8"});
        QCOMPARE(output.exitCode, 0);
        QCOMPARE(stored(), QList<QStringList>({{"1", path("cwd/in"), path("out"),
                                                "<-draft;old->*.rtf;*.odt", "Yes", Html}}));
        const QString line =
            QStringList{"1",         "checked", path("cwd/in"), path("out"), "*.rtf;*.odt",
                        "draft;old", "Yes",     Html,           "watching"}
                .join('\t');
        QCOMPARE(output.lines, QStringList{line});
    }

    // Rows added go after those there; a number or a folder removes a row and
    // prints it; the rest stay as they were.
    void addListRemoveRoundTrip() {
        QCOMPARE(run({"--watch-add", "in"}).exitCode, 0);
        QCOMPARE(run({"--watch-add", "other", "--subfolders"}).exitCode, 0);
        QCOMPARE(run({"--watch-add", path("cwd/in/"), "--mask=*.txt"}).exitCode, 0);
        TWatchCommandOutput listed = run({"--watch-list"});
        QCOMPARE(listed.lines.size(), 3);
        QVERIFY(listed.lines.at(1).startsWith("2\tchecked\t" + path("cwd/other") + "\t"));

        TWatchCommandOutput removed = run({"--watch-remove", "2"});
        QCOMPARE(removed.exitCode, 0);
        QCOMPARE(removed.lines, QStringList{listed.lines.at(1)});
        QCOMPARE(stored().size(), 2);

        // A folder names every watch of it, however it is written.
        removed = run({"--watch-remove=./in/"});
        QCOMPARE(removed.exitCode, 0);
        QCOMPARE(removed.lines.size(), 2);
        QVERIFY(stored().isEmpty());
        QCOMPARE(ReadBytes(context.listFile), QByteArray("record count2=0\r\n"));
        QVERIFY(run({"--watch-list"}).lines.isEmpty());
    }

    // What is refused changes nothing: 1 for what the list or the system
    // does not have, 2 for a command line that cannot be read so.
    void refusals_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error"); // {cwd}, {home}: the test's folders

        QTest::newRow("folder missing") << QStringList{"--watch-add", "nowhere"} << 1
                                        << "Error, the folder {cwd}/nowhere does not exist";
        QTest::newRow("a file, not a folder") << QStringList{"--watch-add", "../home/watcher.ini"}
                                              << 1 << "Error, {home}/watcher.ini is not a folder";
        QTest::newRow("unknown format") << QStringList{"--watch-add", "in", "/f:HTML"} << 1
                                        << "Error, the destination format HTML is not one of the "
                                           "formats: " +
                                               Html;
        QTest::newRow("number 0") << QStringList{"--watch-remove", "0"} << 1
                                  << "Error, there is no watch 0: {home}/watcher.ini holds 1";
        QTest::newRow("number beyond")
            << QStringList{"--watch-remove=2"} << 1 << "Error, there is no watch 2";
        QTest::newRow("folder not watched") << QStringList{"--watch-remove", "other"} << 1
                                            << "Error, no watch watches the folder {cwd}/other";
        QTest::newRow("two commands") << QStringList{"--watch-list", "--watch-remove", "1"} << 2
                                      << "Give one of --watch-add, --watch-list and --watch-remove";
        QTest::newRow("a source") << QStringList{"--watch-add", "in", "other"} << 2
                                  << "takes no sources";
        QTest::newRow("a page file") << QStringList{"--watch-add", "in", "--dest-file=x.htm"} << 2
                                     << "A watch has no --dest-file";
        QTest::newRow("empty mask")
            << QStringList{"--watch-add", "in", "--mask="} << 2 << "need a value that is not empty";
        QTest::newRow("no folder") << QStringList{"--watch-add"} << 2 << "needs a value";
    }
    void refusals() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        error.replace("{cwd}", path("cwd")).replace("{home}", path("home"));
        QCOMPARE(run({"--watch-add", "in"}).exitCode, 0);
        const QByteArray before = ReadBytes(context.listFile);

        const TWatchCommandOutput output = run(arguments);
        QCOMPARE(output.exitCode, exitCode);
        QVERIFY(output.lines.isEmpty());
        QVERIFY2(!output.errorLines.isEmpty() && output.errorLines.first().contains(error),
                 qPrintable(output.errorLines.join('\n')));
        QCOMPARE(ReadBytes(context.listFile), before);
    }

    // A row the service skips is listed with the reason, and edits keep it
    // exactly as it was written.
    void brokenRowIsListedAndKept() {
        const QByteArray broken =
            "1\r\n" + path("cwd/in").toUtf8() + "\r\n/out\r\n*.doc\r\nNo\r\nHTML\r\n";
        WriteBytes(context.listFile, "record count2=1\r\n" + broken);
        const QStringList listed = run({"--watch-list"}).lines;
        QCOMPARE(listed.size(), 1);
        QVERIFY2(listed.first().endsWith("\tHTML\tskipped: the destination format \"HTML\" is "
                                         "not one of the formats (" +
                                         Html + ")"),
                 qPrintable(listed.first()));

        QCOMPARE(run({"--watch-add", "other"}).exitCode, 0);
        QVERIFY(ReadBytes(context.listFile).startsWith("record count2=2\r\n" + broken));
        QCOMPARE(run({"--watch-remove", "2"}).exitCode, 0);
        QCOMPARE(ReadBytes(context.listFile), "record count2=1\r\n" + broken);
    }

    // A file whose reading stops short of its rows would lose them when
    // written: it is left alone.
    void fileCutShortIsNotChanged() {
        const QByteArray cut = "record count2=2\r\n1\r\n/a\r\n/out\r\n*.doc\r\nNo\r\n" +
                               Html.toUtf8() + "\r\n1\r\n/b\r\n";
        WriteBytes(context.listFile, cut);
        const TWatchCommandOutput output = run({"--watch-add", "in"});
        QCOMPARE(output.exitCode, 1);
        QCOMPARE(output.errorLines.size(), 2);
        QVERIFY(
            output.errorLines.at(0).contains("row 2: the file ends after 2 of the row's 6 lines"));
        QVERIFY(output.errorLines.at(1).contains("is left as it is"));
        QCOMPARE(ReadBytes(context.listFile), cut);
        // Listed, it shows the rows it has and says what is wrong.
        const TWatchCommandOutput listed = run({"--watch-list"});
        QCOMPARE(listed.exitCode, 0);
        QCOMPARE(listed.lines.size(), 1);
        QCOMPARE(listed.errorLines.size(), 1);
    }

    // The built program on a data folder of its own: the three commands, and
    // adds run at once that all end up in the file (they take its lock).
    void programEditsTheListUnderItsLock() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUILLMARK_HOME", path("home"));
        env.insert("TMPDIR", path("cwd"));
        env.insert("XDG_RUNTIME_DIR", path("cwd"));
        env.insert("LANG", "C.UTF-8");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        const auto started = [&](const QStringList &arguments) {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(env);
            process->setWorkingDirectory(path("cwd"));
            process->start(Program, arguments);
            return process;
        };
        std::vector<std::unique_ptr<QProcess>> adds;
        for (int n = 0; n < 6; ++n) {
            const QString folder = QString("in/w%1").arg(n);
            QVERIFY(QDir().mkpath(path("cwd/" + folder)));
            adds.push_back(started({"--watch-add", folder}));
        }
        for (const auto &add : adds) {
            QVERIFY(add->waitForFinished(30000));
            QCOMPARE(add->exitCode(), 0);
            QCOMPARE(add->readAllStandardOutput().count('\n'), 1);
        }
        QCOMPARE(stored().size(), 6);

        const auto list = started({"--watch-list"});
        QVERIFY(list->waitForFinished(30000));
        QCOMPARE(list->exitCode(), 0);
        const QString listed = QString::fromUtf8(list->readAllStandardOutput());
        QCOMPARE(listed.count('\n'), 6);
        QVERIFY(listed.contains("\t" + path("cwd/in/w3") + "\t"));

        const auto remove = started({"--watch-remove", path("cwd/in/w3")});
        QVERIFY(remove->waitForFinished(30000));
        QCOMPARE(remove->exitCode(), 0);
        const auto again = started({"--watch-remove", path("cwd/in/w3")});
        QVERIFY(again->waitForFinished(30000));
        QCOMPARE(again->exitCode(), 1);
        QVERIFY(again->readAllStandardError().contains("Error, no watch watches the folder"));
        QCOMPARE(stored().size(), 5);
    }

    // The built program on a full data folder: a command that cannot store
    // its change prints one error line with the file and the reason, claims
    // no watch, ends with 1, and leaves watcher.ini as it was.
    void programOnAFullDataFolder_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("add") << QStringList{"--watch-add", "in"};
        QTest::newRow("remove by number") << QStringList{"--watch-remove", "1"};
        QTest::newRow("remove by folder") << QStringList{"--watch-remove", "other"};
    }
    void programOnAFullDataFolder() {
        QFETCH(QStringList, arguments);
        TSmallTmpfs home;
        QString why;
        if (!home.Mount(why, "512k"))
            QSKIP(qPrintable(why));
        const QString listFile = home.FilePath("watcher.ini");
        const QByteArray stored = "record count2=2\r\n1\r\n" + path("cwd/other").toUtf8() +
                                  "\r\nSame File Path\r\n*.doc\r\nNo\r\n" + Html.toUtf8() +
                                  "\r\n0\r\n/srv/b\r\n/out\r\n*.rtf\r\nYes\r\n" + Html.toUtf8() +
                                  "\r\n";
        WriteBytes(listFile, stored);
        QVERIFY2(home.Fill(why), qPrintable(why));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUILLMARK_HOME", home.Path());
        env.insert("TMPDIR", path("cwd"));
        env.insert("XDG_RUNTIME_DIR", path("cwd"));
        env.insert("LANG", "C.UTF-8");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(path("cwd"));
        process.start(Program, arguments);
        QVERIFY(process.waitForFinished(30000));
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        QCOMPARE(errors.count('\n'), 1);
        QVERIFY2(errors.contains(listFile + " cannot be written"), qPrintable(errors));
        QVERIFY2(errors.contains("No space left on device"), qPrintable(errors));
        QCOMPARE(ReadBytes(listFile), stored);
    }
};

QTEST_GUILESS_MAIN(TestWatchCommands)
#include "test_watchcommands.moc"
