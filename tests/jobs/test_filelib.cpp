/*
 * Exercises a set of file and job helpers with real files, child shells, FIFOs, sockets and
 * devices, and compares results, reasons and timing. Qt Test calls each function named with _data
 * first to fill a table, then runs its partner once per row, with init before and cleanup after
 * every row. Message and folder dialogs are replaced through settable hooks, so a run needs nobody
 * at the screen. Rows share one temporary folder for the life of the test object, so a file left
 * by one row is still there for the next. Tests that could hang run under a time limit or a
 * watchdog.
 */
#include "jobs/filelib.h"

#include "support/messagebox.h"
#include "tests/common/specialfiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace {

// The file closes when the helper returns, so its bytes are on disk and this process holds no
// descriptor to it. The in-use tests depend on that. A failed open marks the running test as
// failed but leaves only this helper.
void WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(bytes);
}

// A shell that opens the file on descriptor 3 with the given redirection and
// keeps it open until its standard input is closed.
class FileHolder {
  public:
    // The redirection goes into the script text, while the path is passed as the argument $1
    // ("holder" becomes $0), so spaces or quotes in a path are not parsed by the shell. With ">>"
    // the script is: exec 3>>"$1"; echo ready; read line. An exec without a command applies the
    // redirection to the shell itself, which keeps descriptor 3 open while read waits.
    FileHolder(const QString &path, const QString &redirection) {
        shell.start("sh", {"-c", QString("exec 3%1\"$1\"; echo ready; read line").arg(redirection),
                           "holder", path});
    }
    // Ends the shell also when a failed check leaves the test early. After an explicit release the
    // second call finds no running process, and its result is ignored.
    ~FileHolder() { release(); }
    // The shell prints its word only after the open, so output means that descriptor 3 is held.
    // False comes back after five seconds or when the shell ends without printing.
    bool waitUntilHolding() { return shell.waitForReadyRead(5000); }
    // Closing the channel gives the shell's read an end of input, and the script runs out. Waiting
    // for the exit matters: until then descriptor 3 may still be open, and a check for "no longer
    // in use" would be a race.
    bool release() {
        shell.closeWriteChannel();
        return shell.waitForFinished(5000);
    }

  private:
    QProcess shell;
};

} // namespace

// Private slots are what Qt Test finds and runs, so a new test must be declared in that section.
class TestFileLib : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Collects what the code under test would have shown to the user. Tests that expect an error
    // to be returned instead of shown check that it stays empty.
    QStringList shownMessages;

    // Names are shared by all tests in the folder. The names with "missing" in them must therefore
    // not be created by any test.
    QString pathOf(const QString &name) const { return tmp.filePath(name); }

  private slots:
    // The installed function captures this object, so cleanup replaces it again after each row.
    void init() {
        shownMessages.clear();
        SetMessageShower([this](const QString &text) { shownMessages << text; });
    }
    // Runs after failed rows too. The folder browser set by browseForFolder refers to local
    // variables of that test and must not stay installed once it has returned.
    void cleanup() {
        SetMessageShower({});
        SetFolderBrowser({});
    }

    // The rows fix two modes. Strict gives an empty text as soon as a marker is empty or not
    // found. Loose takes an empty or missing end marker as the end of the text, and an empty start
    // marker as its beginning.
    void textBetween_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("startMarker");
        QTest::addColumn<QString>("endMarker");
        QTest::addColumn<bool>("strict");
        QTest::addColumn<QString>("expected");

        const QString job = "Convert(*.doc)<-old->";
        QTest::newRow("filter") << job << "("
                                << ")" << true << "*.doc";
        QTest::newRow("exclude words") << job << "<-"
                                       << "->" << true << "old";
        QTest::newRow("strict, no start marker") << "Convert(*.doc)"
                                                 << "<-"
                                                 << "->" << true << QString();
        QTest::newRow("loose, no start marker, no end marker") << "Convert(*.doc)"
                                                               << "<-"
                                                               << "->" << false << "Convert(*.doc)";
        QTest::newRow("empty start marker, end marker missing")
            << "/out/" << QString() << "[Specified File]" << false << "/out/";
        QTest::newRow("empty start marker, strict")
            << "/out/[Specified File]x" << QString() << "[Specified File]" << true << QString();
        QTest::newRow("empty start marker, loose: text before end")
            << "/out/[Specified File]x" << QString() << "[Specified File]" << false << "/out/";
        QTest::newRow("empty end marker, loose: text after start")
            << "/out/[Specified File]x"
            << "[Specified File]" << QString() << false << "x";
        QTest::newRow("empty end marker, strict")
            << "/out/[Specified File]x"
            << "[Specified File]" << QString() << true << QString();
        QTest::newRow("strict, end marker missing") << "a(b"
                                                    << "("
                                                    << ")" << true << QString();
        QTest::newRow("loose, end marker missing: rest") << "a(b"
                                                         << "("
                                                         << ")" << false << "b";
        // The ")" at index 0 lies before the "(" at index 2 and is passed over. The one at index 4
        // ends the match, which leaves "b".
        QTest::newRow("end searched after start only") << ")a(b)c"
                                                       << "("
                                                       << ")" << true << "b";
        QTest::newRow("first occurrences") << "(a)(b)"
                                           << "("
                                           << ")" << true << "a";
        QTest::newRow("case-sensitive markers") << "x<A>y"
                                                << "<a>"
                                                << "y" << true << QString();
        // A match with nothing in it gives the same empty text as a failed strict search, so a
        // caller cannot tell the two apart by the result.
        QTest::newRow("empty between markers") << "()"
                                               << "("
                                               << ")" << true << QString();
    }
    void textBetween() {
        QFETCH(QString, text);
        QFETCH(QString, startMarker);
        QFETCH(QString, endMarker);
        QFETCH(bool, strict);
        QFETCH(QString, expected);
        QCOMPARE(TextBetween(text, startMarker, endMarker, strict), expected);
    }

    void fileInUseWhileAnotherProcessHoldsIt_data() {
        QTest::addColumn<QString>("redirection");
        QTest::addColumn<bool>("processTable");
        // Two probes times three ways of opening give six rows. None of the redirections truncates
        // the file, and each leaves the shell with a different access mode: append, read, or both.
        for (bool processTable : {false, true}) {
            const char *probe = processTable ? "process table" : "lease";
            QTest::addRow("%s, writer", probe) << ">>" << processTable;
            QTest::addRow("%s, reader", probe) << "<" << processTable;
            QTest::addRow("%s, reader and writer", probe) << "<>" << processTable;
        }
    }
    void fileInUseWhileAnotherProcessHoldsIt() {
        QFETCH(QString, redirection);
        QFETCH(bool, processTable);
        // Both probes have the same signature, so one test body holds them to the same answers.
        const auto inUse = processTable ? IsFileOpenByAnyProcess : IsFileInUse;
        const QString path = pathOf("held.doc");
        WriteFile(path, "text");

        QVERIFY(!inUse(path));
        FileHolder holder(path, redirection);
        // Starting the shell does not mean that it has opened the file yet. Without this wait the
        // next check could run too early and find the file unused.
        QVERIFY(holder.waitUntilHolding());
        QVERIFY(inUse(path));
        QVERIFY(holder.release());
        QVERIFY(!inUse(path));
    }

    void fileInUseThroughAnotherDescriptorOfThisProcess_data() {
        QTest::addColumn<bool>("processTable");
        QTest::newRow("lease") << false;
        QTest::newRow("process table") << true;
    }
    void fileInUseThroughAnotherDescriptorOfThisProcess() {
        QFETCH(bool, processTable);
        const auto inUse = processTable ? IsFileOpenByAnyProcess : IsFileInUse;
        const QString path = pathOf("mine.doc");
        WriteFile(path, "text");
        {
            // The block bounds the life of the descriptor: the file is in use inside it and free
            // again after the destructor has closed it. A handle of the calling process counts
            // like a foreign one, so callers must close their own before they ask.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(inUse(path));
        }
        QVERIFY(!inUse(path));
    }

    // A path that does not exist gives a plain "no" from both probes, not an error.
    void missingFileIsNotInUse() {
        QVERIFY(!IsFileInUse(pathOf("missing.doc")));
        QVERIFY(!IsFileOpenByAnyProcess(pathOf("missing.doc")));
    }

    // Leases exist for regular files only; a FIFO is looked up in the process table.
    void fifoHeldByAnotherProcessIsInUse() {
        const QString path = pathOf("pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QVERIFY(!IsFileInUse(path));
        // The shell opens the FIFO for reading and writing at once, which does not wait on Linux.
        // With "<" or ">>" it would block until another process opened the other end, and "ready"
        // would never be printed.
        FileHolder holder(path, "<>");
        QVERIFY(holder.waitUntilHolding());
        QVERIFY(IsFileInUse(path));
        QVERIFY(holder.release());
        QVERIFY(!IsFileInUse(path));
    }

    void fileTypeName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("expectedWord");
        QTest::newRow("html page") << "page.html" << false << "HTML";
        QTest::newRow("folder") << "sub" << true << "folder";
    }
    void fileTypeName() {
        QFETCH(QString, name);
        QFETCH(bool, isFolder);
        QFETCH(QString, expectedWord);
        const QString path = pathOf(name);
        if (isFolder)
            QVERIFY(QDir().mkpath(path));
        else
            WriteFile(path, "<html><body>x</body></html>");

        // Only one word is looked for, in any case, so the rest of the description may differ
        // between systems. The length limit of 80 characters holds for files and folders alike.
        const QString typeName = GetFileTypeName(path);
        QVERIFY2(typeName.contains(expectedWord, Qt::CaseInsensitive), qPrintable(typeName));
        QVERIFY(typeName.size() <= 80);
    }

    void fileSize_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("createdSize"); // -1: not created
        QTest::addColumn<qint64>("expected");
        // That is 3221225472 bytes, above the 2147483647 that a signed 32-bit number can hold, so
        // a size narrowed on its way would fail this row. The LL suffix makes the product itself
        // 64 bits wide.
        const qint64 threeGigabytes = 3LL * 1024 * 1024 * 1024;
        QTest::newRow("small") << "small.doc" << qint64(5) << qint64(5);
        QTest::newRow("empty") << "empty.doc" << qint64(0) << qint64(0);
        QTest::newRow("3 GB, sparse") << "large.doc" << threeGigabytes << threeGigabytes;
        // A missing file gives 0, just as an empty one does. A caller who needs the difference
        // must test for existence separately.
        QTest::newRow("missing") << "missing.doc" << qint64(-1) << qint64(0);
    }
    void fileSize() {
        QFETCH(QString, name);
        QFETCH(qint64, createdSize);
        QFETCH(qint64, expected);
        const QString path = pathOf(name);
        if (createdSize >= 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(createdSize)); // sparse: no blocks are written
        }
        QCOMPARE(FileSizeOf(path), expected);
    }

    void folderHasNoSize() { QCOMPARE(FileSizeOf(tmp.path()), qint64(0)); }

    // The expected text is the locale's short date, two spaces, then its short time. The 42
    // seconds in each time are there to show up if seconds were ever printed.
    void fileDateTimeText_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("expected");
        const QTime morning(9, 5, 42);
        QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << morning
                               << "07/03/2023  09:05";
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << morning
                               << "07.03.23  09:05";
        QTest::newRow("en_US, afternoon") << QLocale(QLocale::English, QLocale::UnitedStates)
                                          << QTime(21, 5, 42) << "3/7/23  9:05 PM";
        // The C locale's short time format shows seconds; they are left out.
        QTest::newRow("C") << QLocale::c() << morning << "7 Mar 2023  09:05";
    }
    void fileDateTimeText() {
        QFETCH(QLocale, locale);
        QFETCH(QTime, time);
        QFETCH(QString, expected);
        const QString path = pathOf("dated.doc");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The time is built as local time, so the expected texts hold in any time zone as long as
        // the helper formats local time too. Setting it requires the open file, and nothing is
        // written afterwards that would change it again.
        QVERIFY(file.setFileTime(QDateTime(QDate(2023, 3, 7), time),
                                 QFileDevice::FileModificationTime));
        file.close();

        QCOMPARE(FileDateTimeText(path, locale), expected);
        QVERIFY(shownMessages.isEmpty());
    }

    // The reason comes back to the caller, who shows it; nothing is shown here.
    void fileDateTimeTextOfMissingFileGivesTheReason() {
        // The reason is an optional output: the first call receives the system's text for ENOENT,
        // the second passes no pointer and still gets an empty result.
        QString reason;
        QCOMPARE(FileDateTimeText(pathOf("missing.doc"), QLocale::system(), &reason), QString());
        QCOMPARE(reason, qt_error_string(ENOENT));
        QCOMPARE(FileDateTimeText(pathOf("missing.doc")), QString());
        QVERIFY(shownMessages.isEmpty());
    }

    // The first entry is the program's name and is skipped. Of the rest, the exact spellings
    // "/min" and "-Embedding" are not counted, and the second of them marks an automation start.
    void commandLineArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("jobArguments");
        QTest::addColumn<bool>("automation");
        QTest::newRow("program only") << QStringList{"quillmark"} << 0 << false;
        // An empty list has no program name to leave out, and the count must still be 0 and not
        // -1.
        QTest::newRow("none at all") << QStringList{} << 0 << false;
        QTest::newRow("/min and a source")
            << QStringList{"quillmark", "/min", "/docs/a.doc"} << 1 << false;
        QTest::newRow("-Embedding alone") << QStringList{"quillmark", "-Embedding"} << 0 << true;
        QTest::newRow("other case counts")
            << QStringList{"quillmark", "/MIN", "-embedding"} << 2 << false;
        // Five entries follow the program name. Without "-Embedding" and "/min" three remain:
        // "/docs", "/s" and "/f:8".
        QTest::newRow("switches among options")
            << QStringList{"quillmark", "/docs", "-Embedding", "/s", "/min", "/f:8"} << 3 << true;
        QTest::newRow("program name is not an argument")
            << QStringList{"-Embedding", "/docs"} << 1 << false;
    }
    void commandLineArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(int, jobArguments);
        QFETCH(bool, automation);
        QCOMPARE(CountJobArguments(arguments), jobArguments);
        QCOMPARE(IsAutomationStart(arguments), automation);
    }

    void browseForFolder_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("expectedText");
        QTest::newRow("confirmed") << "/srv/out"
                                   << "/srv/out";
        QTest::newRow("cancelled") << QString() << "/srv/in";
    }
    void browseForFolder() {
        QFETCH(QString, chosen);
        QFETCH(QString, expectedText);
        QString startedAt;
        // Stands in for the dialog: it records the folder the dialog would open at and returns the
        // row's choice. An empty choice means cancelled, and then the caller's text must keep its
        // old value "/srv/in".
        SetFolderBrowser([&](QWidget *, const QString &start) {
            startedAt = start;
            return chosen;
        });
        QString folderText = "/srv/in";
        QCOMPARE(BrowseForFolder(folderText), chosen);
        QCOMPARE(startedAt, QString("/srv/in"));
        QCOMPARE(folderText, expectedText);
    }

    void readTextFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // The bytes C3 A4 are one letter in UTF-8, and the line break is CR LF. The expected text
        // is decoded from the same bytes, so the break must come through unchanged.
        const QByteArray words = "draft\r\nold \xC3\xA4lt";
        const QString text = QString::fromUtf8(words);
        QTest::newRow("no mark") << words << text;
        QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBF") + words << text;
        // The mark of UTF-16 is dropped; the bytes behind it are not converted.
        QTest::newRow("FF FE mark") << QByteArray("\xFF\xFE") + words << text;
        QTest::newRow("FE FF mark") << QByteArray("\xFE\xFF") + words << text;
        // The length is given because the zero bytes would otherwise end the text early: two bytes
        // of mark and four behind it make 6. The literal is split since "\xFE" followed directly
        // by "a" would be read as one longer hex escape. Four characters remain, two of them zero.
        QTest::newRow("UTF-16 text stays unconverted") << QByteArray("\xFF\xFE"
                                                                     "a\0b\0",
                                                                     6)
                                                       << QString::fromLatin1("a\0b\0", 4);
        // Three bytes are dropped once. The second mark is decoded like other text and becomes the
        // character U+FEFF.
        QTest::newRow("only the first of two marks")
            << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx") << QString(QChar(0xFEFF)) + "x";
        QTest::newRow("mark only") << QByteArray("\xEF\xBB\xBF") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
        // One byte is only half of a two-byte mark, so it is kept and decoded as UTF-8 like any
        // other input.
        QTest::newRow("one byte") << QByteArray("\xFF") << QString::fromUtf8("\xFF");
        QTest::newRow("mark in the middle stays")
            << QByteArray("a\xEF\xBB\xBF") << QString::fromUtf8("a\xEF\xBB\xBF");
    }
    void readTextFile() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        const QString path = pathOf("words.txt");
        WriteFile(path, bytes);
        // Both outputs start with old contents to prove that a successful read replaces the text
        // and empties the error.
        QString text = "stale", errorText = "stale";
        QVERIFY(ReadTextFile(path, text, errorText));
        QCOMPARE(text, expected);
        QCOMPARE(errorText, QString());
    }

    // ------------------------------------------------------------ files that are no regular files

    // Nothing asks of a FIFO, a socket or a device more than its status: the
    // size, the use and a read of the file all return at once, where opening a
    // FIFO would wait for a writer that never comes.
    void filesThatAreNoRegularFilesNeverBlock_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << "fifo"
                              << "it is not a regular file (a FIFO)";
        QTest::newRow("link to a FIFO") << "link"
                                        << "it is not a regular file (a FIFO)";
        QTest::newRow("socket") << "socket"
                                << "it is not a regular file (a socket)";
        QTest::newRow("character device") << "device"
                                          << "it is not a regular file (a character device)";
    }
    void filesThatAreNoRegularFilesNeverBlock() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QTemporaryDir folder;
        QString path = folder.filePath(kind + ".doc");
        // For a link the FIFO has its own name and the tested path points to it. The name stays
        // empty for the kinds without a FIFO, and the watchdogs below receive it as it is.
        const QString fifo =
            kind == "fifo" || kind == "link" ? folder.filePath("fifo.doc") : QString();
        // Only the socket row fills it. It lives until the test returns, so the socket stays bound
        // during all three calls.
        std::optional<BoundSocket> socket;
        if (!fifo.isEmpty())
            QVERIFY(MakeFifo(fifo));
        if (kind == "link")
            QVERIFY(QFile::link(fifo, path));
        if (kind == "socket") {
            socket.emplace(path);
            QVERIFY(socket->isValid());
        }
        if (kind == "device")
            path = "/dev/null";
        {
            // Each call gets its own watchdog, so that a failure names the call that waited.
            FifoWatchdog watchdog(fifo, 5000);
            QCOMPARE(FileSizeOf(path), qint64(0));
            QVERIFY2(!watchdog.Fired(), "the size waited for a writer");
        }
        {
            // Every process holds /dev/null open: only the others are unused.
            FifoWatchdog watchdog(fifo, 5000);
            QCOMPARE(IsFileInUse(path), kind == "device");
            QVERIFY2(!watchdog.Fired(), "the use waited for a writer");
        }
        FifoWatchdog watchdog(fifo, 5000);
        QString text = "stale", errorText;
        const bool read = ReadTextFile(path, text, errorText);
        QVERIFY2(!watchdog.Fired(), "the read waited for a writer");
        QVERIFY(!read);
        QCOMPARE(errorText, reason);
        QCOMPARE(text, QString());
    }

    // Where streams are accepted (a list, a password file), a pipe is read to
    // its end, also when its writer comes only after the reader.
    void pipesAreReadToTheirEnd() {
        const QString fifo = pathOf("list.fifo");
        QVERIFY(MakeFifo(fifo));
        // Opening a FIFO for writing waits for a reader, so the writer needs its own thread. In
        // one thread neither end could ever be opened.
        std::thread writer([&] {
            QFile file(fifo);
            // Waits for the reader, as a shell's redirection does.
            if (file.open(QIODevice::WriteOnly))
                file.write("a.doc\nb.doc\n");
        });
        QByteArray bytes;
        QString errorText;
        TInputRead how;
        how.AcceptStreams = true;
        const bool read = ReadInputBytes(fifo, bytes, errorText, how);
        // The join comes before the checks: a failed check returns from the test, and destroying a
        // thread that is still joinable ends the whole program.
        writer.join();
        QVERIFY2(read, qPrintable(errorText));
        QCOMPARE(bytes, QByteArray("a.doc\nb.doc\n"));
        QVERIFY(QFile::remove(fifo));
    }

    // A wait for a pipe's data ends at once when a stop comes: through the
    // stop descriptor (a signal's handler writes to it), or asked before the
    // wait begins.
    void aStopEndsTheWaitForAPipesData_data() {
        QTest::addColumn<bool>("writerOpen"); // a writer that never writes
        QTest::addColumn<bool>("stoppedBefore");
        QTest::newRow("no writer") << false << false;
        QTest::newRow("a silent writer") << true << false;
        QTest::newRow("stopped before the read") << true << true;
    }
    void aStopEndsTheWaitForAPipesData() {
        QFETCH(bool, writerOpen);
        QFETCH(bool, stoppedBefore);
        const QString fifo = pathOf("silent.fifo");
        QVERIFY(MakeFifo(fifo));
        int stopPipe[2];
        QCOMPARE(::pipe(stopPipe), 0);
        TInputRead how;
        how.AcceptStreams = true;
        // The reader watches the read end, and the test later writes one byte to the other end, as
        // a signal's handler would.
        how.StopDescriptor = stopPipe[0];
        how.Stopped = [stoppedBefore] { return stoppedBefore; };
        bool read = true;
        QString errorText;
        // The task's future can be waited for with a time limit, which a plain join cannot. The
        // thread writes its result and error text through references, so they are looked at only
        // after the join.
        std::packaged_task<void()> task([&] {
            QByteArray bytes;
            read = ReadInputBytes(fifo, bytes, errorText, how);
        });
        std::future<void> done = task.get_future();
        std::thread reader(std::move(task));
        SilentFifoWriter writer(fifo);
        // The open is repeated because it can succeed only once the reader has the FIFO open. In
        // the row stopped before the read the reader may be gone by then, so a finished read ends
        // the loop as well.
        if (writerOpen)
            QTRY_VERIFY_WITH_TIMEOUT(writer.TryOpen() || done.wait_for(std::chrono::seconds(0)) ==
                                                             std::future_status::ready,
                                     5000);
        QCOMPARE(::write(stopPipe[1], "x", 1), ssize_t(1));
        const bool ended = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!ended)
            writer.Close(); // lets the thread go, or it would outlive the test
        reader.join();
        ::close(stopPipe[0]);
        ::close(stopPipe[1]);
        // The thread is joined and the pipe closed by now, so a failed check may return from here.
        QVERIFY(ended);
        QVERIFY(!read);
        QCOMPARE(errorText, QString("stopped while waiting for its data"));
        // The next row makes a FIFO of the same name, so this one has to go.
        QVERIFY(QFile::remove(fifo));
    }

    // A stream without end, or a file larger than the bound, fails clearly
    // instead of taking all memory.
    void readsAreBounded_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("a device without end") << "/dev/zero";
        QTest::newRow("a large file") << "large";
    }
    void readsAreBounded() {
        QFETCH(QString, path);
        if (path == "large") {
            path = pathOf("large.txt");
            // One byte more than the bound: 1048577 against 1048576.
            WriteFile(path, QByteArray(1024 * 1024 + 1, 'x'));
        }
        TInputRead how;
        how.AcceptStreams = true;
        how.MaxBytes = 1024 * 1024;
        // A read that fails at the bound must hand back nothing, not the first megabyte and not
        // the old contents.
        QByteArray bytes = "stale";
        QString errorText;
        QVERIFY(!ReadInputBytes(path, bytes, errorText, how));
        QCOMPARE(errorText, QString("it holds more than 1 MB"));
        QCOMPARE(bytes, QByteArray());
        how.MaxBytes += 1;
        // The bound is inclusive: raised to 1048577 it equals the file's size and the read
        // succeeds. The endless device still exceeds it and fails.
        QCOMPARE(ReadInputBytes(path, bytes, errorText, how), path != "/dev/zero");
    }

    // Streams accepted or not, some kinds are never read.
    void kindsThatAreNeverRead_data() {
        // The wording of the reason follows the setting: with streams refused it asks for a
        // regular file, with streams accepted for a regular file or a pipe.
        QTest::addColumn<bool>("acceptStreams");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a FIFO, streams refused") << false << "fifo"
                                                 << "it is not a regular file (a FIFO)";
        QTest::newRow("a terminal's kind, streams refused")
            << false << "device"
            << "it is not a regular file (a character device)";
        QTest::newRow("a socket") << true << "socket"
                                  << "it is neither a regular file nor a pipe (a socket)";
        QTest::newRow("a folder") << true << "folder"
                                  << "it is neither a regular file nor a pipe (a folder)";
    }
    void kindsThatAreNeverRead() {
        QFETCH(bool, acceptStreams);
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QString path = pathOf("named");
        std::optional<BoundSocket> socket;
        if (kind == "fifo")
            QVERIFY(MakeFifo(path));
        else if (kind == "socket")
            socket.emplace(path);
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(path));
        else
            path = "/dev/zero";
        TInputRead how;
        how.AcceptStreams = acceptStreams;
        QByteArray bytes;
        QString errorText;
        QVERIFY(!ReadInputBytes(path, bytes, errorText, how));
        QCOMPARE(errorText, reason);
        // The rows share the name "named", so each one clears it for the next. The first call
        // removes a folder and fails on anything else, which leaves the FIFO and the socket to the
        // second. The device belongs to the system and is left alone.
        if (path != "/dev/zero")
            QVERIFY(QDir().rmdir(path) || QFile::remove(path));
    }

    void readTextFileFailure_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << "missing.txt";
        // The empty name stands for the temporary folder itself, which exists but cannot be read
        // as a file.
        QTest::newRow("folder") << "";
    }
    void readTextFileFailure() {
        QFETCH(QString, name);
        QString text = "stale", errorText;
        QVERIFY(!ReadTextFile(name.isEmpty() ? tmp.path() : pathOf(name), text, errorText));
        // Any reason will do here, but there has to be one, and the old text must be gone.
        QVERIFY(!errorText.isEmpty());
        QCOMPARE(text, QString());
    }
};

// Provides the main function that runs the class. The generated moc code is included below because
// a class with Q_OBJECT defined in a source file needs it compiled in the same place, after the
// class.
QTEST_MAIN(TestFileLib)
#include "test_filelib.moc"
