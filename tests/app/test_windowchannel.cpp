// "--add": the message that hands files to the window, the reading of the
// arguments, and the window's end and the program's end over a real socket.

#include "app/servicechannel.h"
#include "app/windowchannel.h"
#include "tests/common/runtimefolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Runs the program's blocking end on a thread of its own while this thread
// serves the window's events.
template <typename Work> auto WhileServing(Work work) {
    // The launch policy matters: a deferred task would never be reported as ready and the loop
    // would not end. The zero wait only polls, so this thread spends its time in qWait(), where
    // the window's socket events are handled.
    auto result = std::async(std::launch::async, std::move(work));
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(5);
    return result.get();
}

// Puts a 4-byte big-endian length before the body: the 13 bytes of {"version":1, get 00 00 00 0d
// in front. Taking bytes and not a JSON object allows bodies that do not parse.
QByteArray RawFrame(const QByteArray &body) {
    QByteArray length(4, Qt::Uninitialized);
    qToBigEndian(quint32(body.size()), length.data());
    return length + body;
}

// What comes back for the bytes before the window closes the connection.
QByteArray SendRaw(const QString &socketPath, const QByteArray &bytes) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(bytes);
    socket.waitForBytesWritten(5000);
    QByteArray reply;
    const QDeadlineTimer deadline(5000);
    // Ends when the window closes the connection, or after 5 seconds. Bytes that arrived together
    // with the close may still be in the buffer, which is why the return reads once more.
    while (!deadline.hasExpired() && socket.state() == QLocalSocket::ConnectedState) {
        socket.waitForReadyRead(int(deadline.remainingTime()));
        reply += socket.readAll();
    }
    return reply + socket.readAll();
}

// A socket file nobody listens at, as a window that was killed leaves it.
bool MakeStaleSocket(const QString &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // bind() creates the socket file. As listen() is never called and close() does not remove the
    // file, a later connection to it is refused.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

QJsonObject WithPaths(const QJsonValue &paths) {
    return ServiceMessage("add", {{"paths", paths}});
}
} // namespace

// The tests check the socket path first, then the message and the arguments on their own, and at
// the end the two sides over a socket: a TWindowChannel is served on this thread while
// HandToWindow() or raw bytes come from a second one, through WhileServing(). Each of these last
// tests takes a new data folder, and with it a socket of its own.
class TestWindowChannel : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;
    TRuntimeFolder privateRuntime;
    int windows = 0;

    QString runtimeFolder() const { return privateRuntime.Path(); }
    // Names the folder without creating it: data-1 on the first call, data-2 on the next. The
    // socket path depends on the data folder, so a new name keeps the windows of different tests
    // apart.
    QString newDataFolder() { return scratch.filePath(QString("data-%1").arg(++windows)); }

  private slots:
    void initTestCase() {
        QVERIFY(scratch.isValid());
        QVERIFY(privateRuntime.Make());
    }
    void cleanup() { privateRuntime.Reset(); }

    // --- Where the window listens ---

    void windowSocketIsOnePerDataFolderBesideTheService() {
        const QString path = WindowSocketPath("/home/ann/data");
        // The whole path has to match: the runtime folder, escaped because it may hold characters
        // with a meaning in a pattern, then a file name with 16 hex digits.
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                        QRegularExpression::escape(runtimeFolder()) +
                                        "/quillmark/window-[0-9a-f]{16}\\.sock"))
                     .match(path)
                     .hasMatch(),
                 qPrintable(path));
        QCOMPARE(WindowSocketPath("/home/ann/data/"), path);
        QVERIFY(WindowSocketPath("/home/bob/data") != path);
        // mid(7) cuts off window- and mid(8) the first eight characters of the service's name.
        // What remains, the 16 digits, has to be the same for one data folder.
        QCOMPARE(QFileInfo(path).completeBaseName().mid(7),
                 QFileInfo(ServiceSocketPath("/home/ann/data")).completeBaseName().mid(8));
    }

    // Without a runtime folder the socket lives in the data folder, which
    // need not be closed to others as the runtime folder's own one must.
    void withoutRuntimeFolderTheDataFolderHoldsIt() {
        qunsetenv("XDG_RUNTIME_DIR");
        const QString dataFolder = newDataFolder();
        QVERIFY(QDir().mkdir(dataFolder));
        // This is mode 0750: the group may list and enter the folder, and it still has to be
        // accepted.
        QFile::setPermissions(dataFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadGroup | QFile::ExeGroup);
        QCOMPARE(WindowSocketPath(dataFolder), dataFolder + "/window.sock");
        QString error;
        QVERIFY2(PrepareServiceSocketFolder(WindowSocketPath(dataFolder), error),
                 qPrintable(error));
    }

    // --- The message ---

    void addMessageCrossesWhole() {
        // The umlaut, quotes, brackets, spaces and the trailing slash have to come through JSON
        // unchanged.
        const QStringList paths = {"/home/ann/Briefe/Ä \"quoted\" [1].doc", "/srv/docs/",
                                   "/tmp/b.docx"};
        QString error;
        const std::optional<QStringList> read = AddFromJson(AddMessage(paths), error);
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(*read, paths);
        // An empty list is a valid message, as --add without files is a valid request. The result
        // is an optional that holds an empty list, whereas a refusal gives no value at all.
        QCOMPARE(AddFromJson(AddMessage({}), error), std::optional<QStringList>(QStringList()));
    }

    void badAddRefused_data() {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("reason");
        QJsonObject oldVersion = AddMessage({"/a.doc"});
        // insert() replaces the version in an otherwise valid message, so nothing but the version
        // can be the reason for the refusal.
        oldVersion.insert("version", 2);
        QJsonArray tooMany;
        // The <= makes MaxAddedPaths + 1 entries, one more than allowed.
        for (int i = 0; i <= MaxAddedPaths; ++i)
            tooMany.append("/a.doc");
        QTest::newRow("another version") << oldVersion << "version";
        QTest::newRow("another type") << ServiceMessage("hello") << "\"add\"";
        QTest::newRow("no paths") << ServiceMessage("add") << "list of paths";
        QTest::newRow("paths not a list") << WithPaths("/a.doc") << "list of paths";
        QTest::newRow("a number") << WithPaths(QJsonArray{"/a.doc", 7}) << "not a text";
        QTest::newRow("relative") << WithPaths(QJsonArray{"/a.doc", "b.doc"}) << "absolute";
        QTest::newRow("empty") << WithPaths(QJsonArray{""}) << "absolute";
        QTest::newRow("zero character")
            << WithPaths(QJsonArray{QString("/a") + QChar(0) + "b.doc"}) << "absolute";
        QTest::newRow("too long") << WithPaths(QJsonArray{"/" + QString(4096, u'x')}) << "longer";
        QTest::newRow("too many") << WithPaths(tooMany) << "more than";
    }

    void badAddRefused() {
        QFETCH(QJsonObject, message);
        QFETCH(QString, reason);
        QString error;
        QVERIFY(!AddFromJson(message, error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }

    // --- The arguments ---

    void readAddRequest_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("requested");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("usageError");
        QTest::newRow("not asked") << QStringList{"a.doc"} << false << QStringList() << "";
        QTest::newRow("alone") << QStringList{"--add"} << true << QStringList() << "";
        // Relative names are resolved against the folder passed in and then cleaned: ../up/
        // becomes /home/up without its last slash, and sub/./c.rtf loses the dot.
        QTest::newRow("files and folders")
            << QStringList{"--add", "/docs/a.doc", "b.docx", "../up/", "sub/./c.rtf"} << true
            << QStringList{"/docs/a.doc", "/home/ann/b.docx", "/home/up", "/home/ann/sub/c.rtf"}
            << "";
        QTest::newRow("after the files")
            << QStringList{"a.doc", "--add"} << true << QStringList{"/home/ann/a.doc"} << "";
        // After -- everything is a file name, so the second --add ends up as a path and not as the
        // option.
        QTest::newRow("a dash name after --")
            << QStringList{"--add", "--", "-x.doc", "--add"} << true
            << QStringList{"/home/ann/-x.doc", "/home/ann/--add"} << "";
        // The error names the option, yet the file beside it is still collected.
        QTest::newRow("another option") << QStringList{"--add", "--dest=/out", "a.doc"} << true
                                        << QStringList{"/home/ann/a.doc"} << "--dest=/out";
        QTest::newRow("an unknown option")
            << QStringList{"--add", "-z"} << true << QStringList() << "-z";
    }

    void readAddRequest() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, requested);
        QFETCH(QStringList, paths);
        QFETCH(QString, usageError);
        const TAddRequest request =
            ReadAddRequest(QStringList{"quillmark"} + arguments, "/home/ann");
        QCOMPARE(request.Requested, requested);
        QCOMPARE(request.Paths, paths);
        // Every text contains the empty one, so contains() would pass whatever the error says; the
        // case without an error needs its own check.
        if (usageError.isEmpty())
            QVERIFY2(request.UsageError.isEmpty(), qPrintable(request.UsageError));
        else
            QVERIFY2(request.UsageError.contains(usageError), qPrintable(request.UsageError));
    }

    // --- The window's end and the program's end ---

    void pathsHandedToTheListeningWindow() {
        const QString dataFolder = newDataFolder();
        TWindowChannel window;
        QString error;
        QVERIFY2(window.Listen(dataFolder, error), qPrintable(error));
        QCOMPARE(window.SocketPath(), WindowSocketPath(dataFolder));
        QSignalSpy added(&window, &TWindowChannel::pathsAdded);
        const QStringList paths = {"/docs/a.doc", "/docs/b.docx"};
        QString handError;
        QCOMPARE(WhileServing([&] { return HandToWindow(dataFolder, paths, handError); }),
                 THandOver::Handed);
        QVERIFY2(handError.isEmpty(), qPrintable(handError));
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.first().first().toStringList(), paths);
    }

    void noWindowWhenNothingListens() {
        const QString dataFolder = newDataFolder();
        QString error;
        QCOMPARE(HandToWindow(dataFolder, {"/a.doc"}, error), THandOver::NoWindow);
        const QString path = WindowSocketPath(dataFolder);
        // Now the socket file exists but nobody listens at it. That has to give the same answer as
        // no file at all.
        QVERIFY(PrepareServiceSocketFolder(path, error));
        QVERIFY(MakeStaleSocket(path));
        QCOMPARE(HandToWindow(dataFolder, {"/a.doc"}, error), THandOver::NoWindow);
        QFile::remove(path);
    }

    void aStaleSocketIsReplaced() {
        const QString dataFolder = newDataFolder();
        const QString path = WindowSocketPath(dataFolder);
        QString error;
        QVERIFY(PrepareServiceSocketFolder(path, error));
        QVERIFY(MakeStaleSocket(path));
        TWindowChannel window;
        QVERIFY2(window.Listen(dataFolder, error), qPrintable(error));
        QSignalSpy added(&window, &TWindowChannel::pathsAdded);
        QCOMPARE(WhileServing([&] { return HandToWindow(dataFolder, {"/a.doc"}, error); }),
                 THandOver::Handed);
        QCOMPARE(added.count(), 1);
    }

    // A second window of the data folder leaves the first one's socket alone.
    void aSecondWindowDoesNotListen() {
        const QString dataFolder = newDataFolder();
        TWindowChannel first;
        QString error;
        QVERIFY2(first.Listen(dataFolder, error), qPrintable(error));
        TWindowChannel second;
        // Listen() runs on the other thread, so the first window's events are still served here
        // while the second one tries.
        QVERIFY(!WhileServing([&] { return second.Listen(dataFolder, error); }));
        QVERIFY2(error.contains("Another Quillmark window"), qPrintable(error));
        QSignalSpy added(&first, &TWindowChannel::pathsAdded);
        // The failed attempt must not have removed or taken over the socket: the first window
        // still receives the files.
        QCOMPARE(WhileServing([&] { return HandToWindow(dataFolder, {"/a.doc"}, error); }),
                 THandOver::Handed);
        QCOMPARE(added.count(), 1);
    }

    void malformedRefusedAndTheWindowGoesOn_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const auto frame = [](const QJsonObject &message) { return FrameMessage(message); };
        QTest::newRow("not JSON") << RawFrame("{\"version\":1,") << "not JSON";
        // A length without a body: 7fffffff announces 2147483647 bytes, and the window has to
        // refuse on that alone, without waiting for them.
        QTest::newRow("too long") << QByteArray::fromHex("7fffffff") << "out of bounds";
        QTest::newRow("no version") << RawFrame("{\"type\":\"add\",\"paths\":[]}") << "version";
        QTest::newRow("another type") << frame(ServiceMessage("convert")) << "\"add\"";
        QTest::newRow("relative path") << frame(WithPaths(QJsonArray{"a.doc"})) << "absolute";
    }

    void malformedRefusedAndTheWindowGoesOn() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString dataFolder = newDataFolder();
        TWindowChannel window;
        QString error;
        QVERIFY2(window.Listen(dataFolder, error), qPrintable(error));
        QSignalSpy added(&window, &TWindowChannel::pathsAdded);
        const QByteArray reply =
            WhileServing([&] { return SendRaw(WindowSocketPath(dataFolder), bytes); });
        // The reply is framed as well: 4 bytes of length, then the JSON, which mid(4) takes out.
        // An empty reply, from a failed connection or a timeout, already fails here.
        QVERIFY2(reply.size() > 4, reply.constData());
        const QJsonObject answer = QJsonDocument::fromJson(reply.mid(4)).object();
        QCOMPARE(answer.value("type").toString(), "error");
        QVERIFY2(answer.value("reason").toString().contains(reason), reply.constData());
        QCOMPARE(added.count(), 0);
        // One bad message must not end the service: the window goes on listening, and a proper
        // message on a new connection still gets through.
        QVERIFY(window.IsListening());
        QCOMPARE(WhileServing([&] { return HandToWindow(dataFolder, {"/a.doc"}, error); }),
                 THandOver::Handed);
        QCOMPARE(added.count(), 1);
    }

    void refusalReachesTheProgram() {
        const QString dataFolder = newDataFolder();
        TWindowChannel window;
        QString error;
        QVERIFY2(window.Listen(dataFolder, error), qPrintable(error));
        // The result has to be Refused and not NoWindow, and error holds the reason, so the
        // program can tell a rejected request from an absent window.
        QCOMPARE(WhileServing([&] { return HandToWindow(dataFolder, {"relative.doc"}, error); }),
                 THandOver::Refused);
        QVERIFY2(error.contains("absolute"), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestWindowChannel)

#include "test_windowchannel.moc"
