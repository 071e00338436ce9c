// The local socket between the watch service and command-line runs: where it
// lives, how messages are framed and shaped, and a server and a client talking
// over a real socket.

#include "app/servedpool.h"
#include "app/servicechannel.h"
#include "support/catalog.h"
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
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <deque>
#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {
QByteArray RawFrame(const QByteArray &body) {
    QByteArray length(4, Qt::Uninitialized);
    qToBigEndian(quint32(body.size()), length.data());
    return length + body;
}

QString Compact(const QJsonObject &object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject Hello() {
    return ServiceMessage("hello");
}

// Runs a client's blocking work on a thread of its own while this thread
// serves the events of the server.
template <typename Work> auto WhileServing(Work work) {
    auto result = std::async(std::launch::async, std::move(work));
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(5);
    return result.get();
}

// What a client that sends raw bytes gets back before the service closes it.
struct RawReply {
    QByteArray bytes;
    bool closed = false;
};

RawReply SendRaw(const QString &socketPath, const QByteArray &bytes) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    RawReply reply;
    if (!socket.waitForConnected(5000))
        return reply;
    socket.write(bytes);
    socket.waitForBytesWritten(5000);
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() && socket.state() == QLocalSocket::ConnectedState) {
        socket.waitForReadyRead(int(deadline.remainingTime()));
        reply.bytes += socket.readAll();
    }
    reply.bytes += socket.readAll();
    reply.closed = socket.state() == QLocalSocket::UnconnectedState;
    return reply;
}

std::optional<QJsonObject> HelloFrom(const QString &socketPath) {
    TServiceConnection connection;
    if (!connection.Connect(socketPath, 5000))
        return std::nullopt;
    return connection.Hello(5000);
}

// A socket file nobody listens at, as a service that was killed leaves it.
bool MakeStaleSocket(const QString &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

mode_t ModeOf(const QString &path) {
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode;
}

// Offices of the run's own that convert whatever they are handed at once.
class ImmediatePool : public ConversionPool {
  public:
    int size() const override { return 1; }
    void setBounds(const OfficeBounds &) override {}
    bool startFirst(QString &, const std::function<void()> &, int) override { return true; }
    void startOffices(int) override {}
    bool submit(const PooledConversion &conversion) override {
        outcomes.push_back({conversion.ticket, {true, {}, "own", {}}});
        return true;
    }
    bool usable(QString *) const override { return true; }
    int pending() const override { return int(outcomes.size()); }
    int runningOffices() const override { return 1; }
    std::optional<PooledOutcome> takeOutcome() override {
        if (outcomes.empty())
            return std::nullopt;
        const PooledOutcome outcome = outcomes.front();
        outcomes.pop_front();
        return outcome;
    }
    std::optional<int> takeRestart() override { return std::nullopt; }
    QStringList takeNotices() override { return {}; }
    void waitForChange(int) override {}

  private:
    std::deque<PooledOutcome> outcomes;
};

ConversionRequest SampleRequest() {
    ConversionRequest request;
    request.source = "/home/ann/Briefe/Ä \"quoted\" [1].doc";
    request.destination = "/srv/pages/Ä.html";
    request.formatCode = "8";
    request.createFilesDir = false;
    request.keepScriptLinks = true;
    request.loadRemoteContent = true;
    request.openPassword = "s3cr\u00e9t \"x\"";
    request.conversionTimeout = 0;
    request.officeCallTimeout = 45;
    return request;
}
} // namespace

class TestServiceChannel : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;
    TRuntimeFolder privateRuntime;
    int servers = 0;

    QString runtimeFolder() const { return privateRuntime.Path(); }

    // A server of a data folder of its own, answering every hello.
    bool listen(TServiceServer &server) {
        const QString dataFolder = scratch.filePath(QString("data-%1").arg(++servers));
        QString error;
        if (!server.Listen(ServiceSocketPath(dataFolder), error)) {
            qWarning() << error;
            return false;
        }
        connect(&server, &TServiceServer::messageReceived, &server,
                [&server](quint64 client, const QJsonObject &message) {
                    if (message.value("type").toString() == "hello")
                        server.Send(client, HelloReply(::getpid(), 2));
                });
        return true;
    }

  private slots:
    void initTestCase() {
        QVERIFY(scratch.isValid());
        QVERIFY(privateRuntime.Make());
    }
    void cleanup() { privateRuntime.Reset(); }

    // --- Where the socket lives ---

    void socketPathIsOnePerDataFolder() {
        const QString path = ServiceSocketPath("/home/ann/data");
        QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern(
                                       QRegularExpression::escape(runtimeFolder()) +
                                       "/quillmark/service-[0-9a-f]{16}\\.sock"))
                    .match(path)
                    .hasMatch());
        QCOMPARE(ServiceSocketPath("/home/ann/data/"), path);
        QCOMPARE(ServiceSocketPath("/home/ann/./other/../data"), path);
        QVERIFY(ServiceSocketPath("/home/ann/data2") != path);
        QVERIFY(ServiceSocketPath("/home/bob/data") != path);
    }

    void socketPathWithoutRuntimeFolder_data() {
        QTest::addColumn<bool>("unset");
        QTest::newRow("unset") << true;
        QTest::newRow("empty") << false;
    }
    void socketPathWithoutRuntimeFolder() {
        QFETCH(bool, unset);
        if (unset)
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", "");
        QCOMPARE(ServiceSocketPath("/home/ann/data/"), "/home/ann/data/service.sock");
        QCOMPARE(ServiceSocketPath("/home/ann/other"), "/home/ann/other/service.sock");
        QCOMPARE(ServiceSocketCandidates("/home/ann/data/"),
                 QStringList({"/home/ann/data/service.sock"}));
    }

    // A run of a session looks where its session's service listens, then in
    // the data folder, where a service run without a session listens.
    void runsLookInTheSessionAndInTheDataFolder() {
        QCOMPARE(ServiceSocketCandidates("/home/ann/data"),
                 QStringList({ServiceSocketPath("/home/ann/data"), "/home/ann/data/service.sock"}));
        QVERIFY(ServiceSocketPath("/home/ann/data").startsWith(runtimeFolder() + "/quillmark/"));
    }

    void socketFolderIsMadeClosedToOthers() {
        const QString folder = runtimeFolder() + "/quillmark";
        QDir(folder).removeRecursively();
        QString error;
        QVERIFY2(PrepareServiceSocketFolder(ServiceSocketPath("/home/ann/data"), error),
                 qPrintable(error));
        QVERIFY(S_ISDIR(ModeOf(folder)));
        QCOMPARE(ModeOf(folder) & 0777, mode_t(0700));
        // Ready once, ready again.
        QVERIFY2(PrepareServiceSocketFolder(ServiceSocketPath("/home/ann/data"), error),
                 qPrintable(error));
    }

    void socketFolderRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("group may write") << "0770" << "open to other users";
        QTest::newRow("others may read") << "0704" << "open to other users";
        QTest::newRow("symbolic link") << "link" << "symbolic link";
        QTest::newRow("a file") << "file" << "in the way";
    }
    void socketFolderRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir runtime(scratch.filePath("refused-XXXXXX"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        const QString folder = runtime.filePath("quillmark");
        if (kind == "link") {
            QVERIFY(QDir().mkdir(runtime.filePath("elsewhere")));
            QVERIFY(QFile::link(runtime.filePath("elsewhere"), folder));
        } else if (kind == "file") {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkdir(folder));
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), kind.toUInt(nullptr, 8)), 0);
        }
        QString error;
        QVERIFY(!PrepareServiceSocketFolder(ServiceSocketPath("/home/ann/data"), error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        TServiceServer server;
        QVERIFY(!server.Listen(ServiceSocketPath("/home/ann/data"), error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }

    // The data folder is the user's to open as wide as they like; it must be
    // there and theirs.
    void dataFolderNeedsOnlyToBeThere() {
        qunsetenv("XDG_RUNTIME_DIR");
        const QString data = scratch.filePath("shared-data");
        QVERIFY(QDir().mkdir(data));
        QCOMPARE(::chmod(QFile::encodeName(data).constData(), 0775), 0);
        QString error;
        QVERIFY2(PrepareServiceSocketFolder(ServiceSocketPath(data), error), qPrintable(error));
        QVERIFY(!PrepareServiceSocketFolder(ServiceSocketPath(scratch.filePath("missing")), error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFileInfo::exists(scratch.filePath("missing")));
    }

    void tooLongSocketPathRefused() {
        const QString path = "/tmp/" + QString(sizeof(sockaddr_un::sun_path), 'x') + "/s.sock";
        QString error;
        QVERIFY(!PrepareServiceSocketFolder(path, error));
        QVERIFY2(error.contains("longer than"), qPrintable(error));
    }

    // The longest path the check lets through is one the server can listen at.
    void longestSocketPathListens() {
        qunsetenv("XDG_RUNTIME_DIR");
        const QString data = scratch.filePath("longest-");
        const qsizetype room = qsizetype(sizeof(sockaddr_un::sun_path)) - 2;
        const QString folder = data + QString(room - data.size() - 13, 'x');
        QVERIFY(QDir().mkdir(folder));
        const QString path = ServiceSocketPath(folder);
        QCOMPARE(QFile::encodeName(path).size(), room);
        TServiceServer server;
        QString error;
        QVERIFY2(server.Listen(path, error), qPrintable(error));
        QVERIFY(WhileServing([path] {
            TServiceConnection connection;
            return connection.Connect(path, 5000);
        }));
        QVERIFY(!PrepareServiceSocketFolder(path + "x", error));
    }

    // --- Framing ---

    void frameReader_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("bad");
        const QJsonObject hello = Hello();
        const QJsonObject text {{"text", "Ä € \u0001 \"quoted\""}, {"n", 3}};
        QTest::newRow("one message") << FrameMessage(hello) << QStringList {Compact(hello)} << false;
        QTest::newRow("two in one feed") << FrameMessage(hello) + FrameMessage(text)
                                         << QStringList {Compact(hello), Compact(text)} << false;
        QTest::newRow("unfinished") << FrameMessage(hello).chopped(1) << QStringList {} << false;
        QByteArray largest(MaxServiceMessageBytes - 8, 'x');
        const QByteArray largestBody = "{\"a\":\"" + largest + "\"}";
        QTest::newRow("largest allowed")
            << RawFrame(largestBody)
            << QStringList {QString::fromLatin1(largestBody)} << false;
        QTest::newRow("zero length") << RawFrame({}) << QStringList {} << true;
        QTest::newRow("one byte too long")
            << QByteArray::fromHex("00040001") << QStringList {} << true;
        QTest::newRow("huge length") << QByteArray("GET / HTTP/1.0\r\n\r\n") << QStringList {}
                                     << true;
        QTest::newRow("not JSON") << RawFrame("hello") << QStringList {} << true;
        QTest::newRow("JSON array") << RawFrame("[1,2]") << QStringList {} << true;
        QTest::newRow("JSON text") << RawFrame("\"hello\"") << QStringList {} << true;
        QTest::newRow("good, then bad") << FrameMessage(hello) + RawFrame({})
                                        << QStringList {Compact(hello)} << true;
        QTest::newRow("nothing after bad")
            << RawFrame("[]") + FrameMessage(hello) << QStringList {} << true;
    }
    void frameReader() {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, messages);
        QFETCH(bool, bad);
        // Whole, cut at every byte (for streams small enough), and a byte at a time.
        QList<QList<QByteArray>> feeds {{stream}};
        if (stream.size() < 4096) {
            for (qsizetype cut = 1; cut < stream.size(); ++cut)
                feeds.append({stream.left(cut), stream.mid(cut)});
            QList<QByteArray> bytes;
            for (char byte : stream)
                bytes.append(QByteArray(1, byte));
            feeds.append(bytes);
        }
        for (const QList<QByteArray> &pieces : feeds) {
            TFrameReader reader;
            QStringList got;
            for (const QByteArray &piece : pieces) {
                reader.feed(piece);
                while (const std::optional<QJsonObject> message = reader.next())
                    got.append(Compact(*message));
            }
            QCOMPARE(got, messages);
            QCOMPARE(reader.failed(), bad);
            QCOMPARE(reader.error().isEmpty(), !bad);
        }
    }

    void frameIsCompactJsonAfterItsLength() {
        const QByteArray frame = FrameMessage(Hello());
        QCOMPARE(frame.mid(4), QByteArray("{\"type\":\"hello\",\"version\":1}"));
        QCOMPARE(qFromBigEndian<quint32>(frame.constData()), quint32(frame.size() - 4));
    }

    // --- Message shapes ---

    void messageShape_data() {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("reason");
        QTest::newRow("good") << QJsonObject {{"version", 1}, {"type", "hello"}} << "";
        QTest::newRow("other version") << QJsonObject {{"version", 7}, {"type", "hello"}}
                                       << "unsupported protocol version 7";
        QTest::newRow("no version") << QJsonObject {{"type", "hello"}}
                                    << "The message names no protocol version.";
        QTest::newRow("version as text") << QJsonObject {{"version", "1"}, {"type", "hello"}}
                                         << "The message names no protocol version.";
        QTest::newRow("no type") << QJsonObject {{"version", 1}} << "The message names no type.";
        QTest::newRow("type as number") << QJsonObject {{"version", 1}, {"type", 3}}
                                        << "The message names no type.";
    }
    void messageShape() {
        QFETCH(QJsonObject, message);
        QFETCH(QString, reason);
        QCOMPARE(CheckMessageShape(message), reason);
    }

    void requestCrossesWhole() {
        const ConversionRequest sent = SampleRequest();
        // As a whole convert message through the framing.
        TFrameReader reader;
        reader.feed(FrameMessage(ConvertMessage(41, sent)));
        const std::optional<QJsonObject> message = reader.next();
        QVERIFY(message);
        QString error;
        const auto received = ConvertFromJson(*message, error);
        QVERIFY2(received, qPrintable(error));
        QCOMPARE(received->id, quint64(41));
        QVERIFY(!received->run);
        const ConversionRequest &request = received->request;
        QCOMPARE(request.source, sent.source);
        QCOMPARE(request.destination, sent.destination);
        QCOMPARE(request.formatCode, sent.formatCode);
        QCOMPARE(request.createFilesDir, sent.createFilesDir);
        QCOMPARE(request.keepScriptLinks, sent.keepScriptLinks);
        QCOMPARE(request.loadRemoteContent, sent.loadRemoteContent);
        QCOMPARE(request.openPassword, sent.openPassword);
        QCOMPARE(request.conversionTimeout, sent.conversionTimeout);
        QCOMPARE(request.officeCallTimeout, sent.officeCallTimeout);
    }

    // What the service is to do for the run beside converting crosses whole,
    // the start of its process known or not.
    void runTermsCrossWhole_data() {
        QTest::addColumn<bool>("startKnown");
        QTest::addColumn<bool>("createLogFile");
        QTest::addColumn<bool>("deleteSource");
        QTest::newRow("logged, source kept") << true << true << false;
        QTest::newRow("not logged, source deleted") << true << false << true;
        QTest::newRow("start unknown") << false << true << false;
    }
    void runTermsCrossWhole() {
        QFETCH(bool, startKnown);
        QFETCH(bool, createLogFile);
        QFETCH(bool, deleteSource);
        TServedRun sent;
        sent.writer = {4242, startKnown ? QDateTime::fromSecsSinceEpoch(1709798400) : QDateTime()};
        sent.batch = 2;
        sent.createLogFile = createLogFile;
        sent.deleteSource = deleteSource;
        TFrameReader reader;
        reader.feed(FrameMessage(ConvertMessage(7, SampleRequest(), sent)));
        const std::optional<QJsonObject> message = reader.next();
        QVERIFY(message);
        QString error;
        const auto received = ConvertFromJson(*message, error);
        QVERIFY2(received, qPrintable(error));
        QVERIFY(received->run);
        QVERIFY(received->run->writer == sent.writer);
        QCOMPARE(received->run->batch, 2);
        QCOMPARE(received->run->createLogFile, createLogFile);
        QCOMPARE(received->run->deleteSource, deleteSource);
        QCOMPARE(received->request.source, SampleRequest().source);
    }

    void badRunTermsRefused_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value"); // undefined: the field is left out
        const QJsonValue missing(QJsonValue::Undefined);
        QTest::newRow("no process") << "pid" << missing;
        QTest::newRow("process as text") << "pid" << QJsonValue("4242");
        QTest::newRow("negative batch") << "batch" << QJsonValue(-1);
        QTest::newRow("no log flag") << "createLogFile" << missing;
        QTest::newRow("delete flag as number") << "deleteSource" << QJsonValue(1);
        QTest::newRow("fractional start") << "started" << QJsonValue(1.5);
    }
    void badRunTermsRefused() {
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        QJsonObject message = ConvertMessage(7, SampleRequest(), TServedRun{{4242, {}}, 2});
        QJsonObject run = message["run"].toObject();
        if (value.isUndefined())
            run.remove(field);
        else
            run[field] = value;
        message["run"] = run;
        QString error;
        QVERIFY(!ConvertFromJson(message, error));
        QVERIFY2(error.contains(field), qPrintable(error));
    }

    // An outcome says whether the service logged it; an older service's says
    // nothing, and the run logs it itself.
    void outcomeSaysWhetherItWasLogged_data() {
        QTest::addColumn<QJsonValue>("logged"); // undefined: the field is left out
        QTest::addColumn<bool>("expected");
        QTest::newRow("logged") << QJsonValue(true) << true;
        QTest::newRow("not logged") << QJsonValue(false) << false;
        QTest::newRow("an older service's") << QJsonValue(QJsonValue::Undefined) << false;
    }
    void outcomeSaysWhetherItWasLogged() {
        QFETCH(QJsonValue, logged);
        QFETCH(bool, expected);
        QJsonObject message = OutcomeToJson(3, {true, {}, {}, {}}, true);
        if (logged.isUndefined())
            message.remove("logged");
        else
            message["logged"] = logged;
        QString error;
        const auto received = OutcomeFromJson(message, error);
        QVERIFY2(received, qPrintable(error));
        QCOMPARE(received->logged, expected);
    }

    void requestIgnoresFieldsItDoesNotKnow() {
        QJsonObject json = RequestToJson(SampleRequest());
        json["addedLater"] = QJsonArray {1, 2};
        QString error;
        QVERIFY2(RequestFromJson(json, error), qPrintable(error));
        QVERIFY(error.isEmpty());
    }

    void badRequestRefused_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value"); // undefined: the field is left out
        QTest::addColumn<QString>("reason");
        const QJsonValue missing(QJsonValue::Undefined);
        QTest::newRow("no source") << "source" << missing << "missing";
        QTest::newRow("no password") << "openPassword" << missing << "missing";
        QTest::newRow("no call bound") << "officeCallTimeout" << missing << "missing";
        QTest::newRow("relative source") << "source" << QJsonValue("docs/a.doc") << "absolute";
        QTest::newRow("relative page") << "destination" << QJsonValue("a.html") << "absolute";
        QTest::newRow("empty page") << "destination" << QJsonValue("") << "absolute";
        QTest::newRow("path as number") << "source" << QJsonValue(3) << "wrong type";
        QTest::newRow("flag as text") << "createFilesDir" << QJsonValue("true") << "wrong type";
        QTest::newRow("flag as null") << "keepScriptLinks" << QJsonValue() << "wrong type";
        QTest::newRow("format code as number") << "formatCode" << QJsonValue(8) << "wrong type";
        QTest::newRow("negative bound") << "conversionTimeout" << QJsonValue(-1) << "whole number";
        QTest::newRow("fractional bound") << "conversionTimeout" << QJsonValue(1.5)
                                          << "whole number";
        QTest::newRow("bound as text") << "officeCallTimeout" << QJsonValue("30")
                                       << "whole number";
        QTest::newRow("bound beyond int") << "officeCallTimeout" << QJsonValue(4294967296.0)
                                          << "whole number";
        QTest::newRow("overlong path")
            << "source" << QJsonValue("/" + QString(5000, 'a')) << "longer than";
        QTest::newRow("overlong password")
            << "openPassword" << QJsonValue(QString(5000, 'p')) << "longer than";
    }
    void badRequestRefused() {
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        QFETCH(QString, reason);
        QJsonObject json = RequestToJson(SampleRequest());
        if (value.isUndefined())
            json.remove(field);
        else
            json[field] = value;
        QString error;
        QVERIFY(!RequestFromJson(json, error));
        QVERIFY2(error.contains(field) && error.contains(reason), qPrintable(error));
        // Never the password's text in a reason.
        QVERIFY(!error.contains(SampleRequest().openPassword));
    }

    void convertMessageRefusedWhenMisshapen_data() {
        QTest::addColumn<QJsonObject>("message");
        QJsonObject good = ConvertMessage(5, SampleRequest());
        QJsonObject otherVersion = good;
        otherVersion["version"] = 2;
        QTest::newRow("other version") << otherVersion;
        QJsonObject noId = good;
        noId.remove("id");
        QTest::newRow("no id") << noId;
        QJsonObject negativeId = good;
        negativeId["id"] = -5;
        QTest::newRow("negative id") << negativeId;
        QJsonObject requestAsText = good;
        requestAsText["request"] = "source=/a.doc";
        QTest::newRow("request as text") << requestAsText;
        QJsonObject otherType = good;
        otherType["type"] = "status";
        QTest::newRow("other type") << otherType;
    }
    void convertMessageRefusedWhenMisshapen() {
        QFETCH(QJsonObject, message);
        QString error;
        QVERIFY(!ConvertFromJson(message, error));
        QVERIFY(!error.isEmpty());
    }

    void outcomeCrossesWhole_data() {
        QTest::addColumn<bool>("converted");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QStringList>("notices");
        QTest::newRow("converted") << true << "" << "imported as plain text" << QStringList {};
        QTest::newRow("failed") << false << "The office ended: Ä \"x\"" << ""
                                << QStringList {"first notice", "second € notice"};
    }
    void outcomeCrossesWhole() {
        QFETCH(bool, converted);
        QFETCH(QString, reason);
        QFETCH(QString, note);
        QFETCH(QStringList, notices);
        const ConversionOutcome sent {converted, reason, note, notices};
        TFrameReader reader;
        reader.feed(FrameMessage(OutcomeToJson(9007199254740992ULL, sent)));
        const std::optional<QJsonObject> message = reader.next();
        QVERIFY(message);
        QString error;
        const auto received = OutcomeFromJson(*message, error);
        QVERIFY2(received, qPrintable(error));
        QCOMPARE(received->id, 9007199254740992ULL);
        QCOMPARE(received->outcome.converted, converted);
        QCOMPARE(received->outcome.reason, reason);
        QCOMPARE(received->outcome.note, note);
        QCOMPARE(received->outcome.notices, notices);
        QCOMPARE(received->logged, false);
    }

    void badOutcomeRefused_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value");
        const QJsonValue missing(QJsonValue::Undefined);
        QTest::newRow("no id") << "id" << missing;
        QTest::newRow("id as text") << "id" << QJsonValue("7");
        QTest::newRow("no notices") << "notices" << missing;
        QTest::newRow("notice as number") << "notices" << QJsonValue(QJsonArray {"a", 2});
        QTest::newRow("converted as number") << "converted" << QJsonValue(1);
        QTest::newRow("no note") << "note" << missing;
        QTest::newRow("other type") << "type" << QJsonValue("hello");
        QTest::newRow("other version") << "version" << QJsonValue(2);
        QTest::newRow("logged as text") << "logged" << QJsonValue("yes");
    }
    void badOutcomeRefused() {
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        QJsonObject message = OutcomeToJson(3, {true, {}, {}, {"n"}});
        if (value.isUndefined())
            message.remove(field);
        else
            message[field] = value;
        QString error;
        QVERIFY(!OutcomeFromJson(message, error));
        QVERIFY(!error.isEmpty());
    }

    // --- Server and client ---

    void helloRoundTrip() {
        TServiceServer server;
        QVERIFY(listen(server));
        QVERIFY((ModeOf(server.SocketPath()) & 077) == 0);
        const std::optional<QJsonObject> reply =
            WhileServing([path = server.SocketPath()] { return HelloFrom(path); });
        QVERIFY(reply);
        QCOMPARE(reply->value("type").toString(), QString("hello"));
        QCOMPARE(reply->value("version").toInt(), 1);
        QCOMPARE(reply->value("pid").toInteger(), qint64(::getpid()));
        QCOMPARE(reply->value("offices").toInt(), 2);
    }

    void conversionsAnsweredInTurn() {
        TServiceServer server;
        QVERIFY(listen(server));
        // The service's stand-in: answers each conversion with its source.
        connect(&server, &TServiceServer::messageReceived, &server,
                [&server](quint64 client, const QJsonObject &message) {
                    QString error;
                    if (const auto convert = ConvertFromJson(message, error))
                        server.Send(client, OutcomeToJson(convert->id,
                                                          {true, {}, convert->request.source, {}}));
                });
        const QStringList notes = WhileServing([path = server.SocketPath()] {
            TServiceConnection connection;
            QStringList got;
            if (!connection.Connect(path, 5000) || !connection.Hello(5000))
                return got;
            ConversionRequest request = SampleRequest();
            for (int id : {1, 2, 3}) {
                request.source = QString("/docs/%1.doc").arg(id);
                connection.Send(ConvertMessage(id, request));
            }
            QString error;
            while (const std::optional<QJsonObject> message = connection.Receive(5000)) {
                const auto outcome = OutcomeFromJson(*message, error);
                got << (outcome ? QString("%1 %2").arg(outcome->id).arg(outcome->outcome.note)
                                : error);
                if (got.size() == 3)
                    break;
            }
            return got;
        });
        QCOMPARE(notes, QStringList({"1 /docs/1.doc", "2 /docs/2.doc", "3 /docs/3.doc"}));
    }

    // Messages that come while the receiver of an earlier one runs the event
    // loop (a service starting its first office) are received all the same.
    void messagesThatComeWhileOneIsHandledAreReceived() {
        TServiceServer server;
        QVERIFY(listen(server));
        std::atomic<bool> firstHandled = false;
        std::atomic<bool> othersSent = false;
        QStringList sources;
        connect(&server, &TServiceServer::messageReceived, &server,
                [&](quint64 client, const QJsonObject &message) {
                    QString error;
                    const auto convert = ConvertFromJson(message, error);
                    if (!convert)
                        return;
                    sources << convert->request.source;
                    if (sources.size() == 1) {
                        firstHandled = true;
                        while (!othersSent)
                            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                    }
                    server.Send(client, OutcomeToJson(convert->id, {true, {}, {}, {}}));
                });
        const int answered = WhileServing([&, path = server.SocketPath()] {
            TServiceConnection connection;
            if (!connection.Connect(path, 5000) || !connection.Hello(5000))
                return 0;
            ConversionRequest request = SampleRequest();
            for (int id : {1, 2, 3}) {
                request.source = QString("/docs/%1.doc").arg(id);
                connection.Send(ConvertMessage(id, request));
                while (id == 1 && !firstHandled)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            othersSent = true;
            int outcomes = 0;
            while (outcomes < 3 && connection.Receive(5000))
                ++outcomes;
            return outcomes;
        });
        QCOMPARE(answered, 3);
        QCOMPARE(sources, QStringList({"/docs/1.doc", "/docs/2.doc", "/docs/3.doc"}));
    }

    // The largest message arrives in many reads and is one message all the same.
    void largestMessageCrosses() {
        TServiceServer server;
        QVERIFY(listen(server));
        QSignalSpy received(&server, &TServiceServer::messageReceived);
        QJsonObject message = ServiceMessage("status");
        message["padding"] = "";
        const qsizetype room = MaxServiceMessageBytes - (FrameMessage(message).size() - 4);
        message["padding"] = QString(room, 'p');
        QCOMPARE(FrameMessage(message).size() - 4, MaxServiceMessageBytes);
        QVERIFY(WhileServing([path = server.SocketPath(), message] {
            TServiceConnection connection;
            return connection.Connect(path, 5000) && connection.Send(message) &&
                   connection.Hello(5000);
        }));
        QCOMPARE(received.count(), 2);
        QCOMPARE(received.at(0).at(1).value<QJsonObject>(), message);
    }

    // A bad message is answered with its reason and ends its connection; the
    // service goes on serving.
    void badStreamAnsweredAndClosed_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("garbage") << QByteArray("GET / HTTP/1.0\r\n\r\n") << "out of bounds";
        QTest::newRow("oversized length") << QByteArray::fromHex("7fffffff") << "out of bounds";
        QTest::newRow("zero length") << RawFrame({}) << "out of bounds";
        QTest::newRow("not JSON") << RawFrame("{\"version\":1,") << "not JSON";
        QTest::newRow("JSON array") << RawFrame("[{\"version\":1,\"type\":\"hello\"}]")
                                    << "not a JSON object";
        QTest::newRow("other version") << RawFrame("{\"version\":7,\"type\":\"hello\"}")
                                       << "unsupported protocol version 7";
        QTest::newRow("no type") << RawFrame("{\"version\":1}") << "names no type";
        QTest::newRow("good, then bad") << FrameMessage(Hello()) + RawFrame("[]")
                                        << "not a JSON object";
    }
    void badStreamAnsweredAndClosed() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        TServiceServer server;
        QVERIFY(listen(server));
        QSignalSpy gone(&server, &TServiceServer::clientGone);
        const RawReply reply =
            WhileServing([path = server.SocketPath(), bytes] { return SendRaw(path, bytes); });
        QVERIFY(reply.closed);
        TFrameReader reader;
        reader.feed(reply.bytes);
        std::optional<QJsonObject> message = reader.next();
        if (message && message->value("type").toString() == "hello")
            message = reader.next();
        QVERIFY2(message, reply.bytes.constData());
        QCOMPARE(message->value("type").toString(), QString("error"));
        const QString said = message->value("reason").toString();
        QVERIFY2(said.contains(reason), qPrintable(said));
        QTRY_COMPARE(gone.count(), 1);
        QCOMPARE(server.ClientCount(), 0);
        QVERIFY(WhileServing([path = server.SocketPath()] { return HelloFrom(path); }));
    }

    void otherUserRefused() {
        TServiceServer server;
        server.AcceptedUid = ::geteuid() + 1;
        QVERIFY(listen(server));
        QSignalSpy received(&server, &TServiceServer::messageReceived);
        const QString error = WhileServing([path = server.SocketPath()] {
            TServiceConnection connection;
            if (!connection.Connect(path, 5000))
                return QString("no connection");
            return connection.Hello(5000) ? QString("hello answered") : connection.ErrorText();
        });
        QCOMPARE(error, Msg("refused: the service serves only its own user"));
        QCOMPARE(received.count(), 0);
        QCOMPARE(server.ClientCount(), 0);
    }

    // Connections beyond the cap are refused; the runs a service takes at once
    // are its own affair (they wait their turn, see test_servedruns).
    void connectionsBeyondTheCapRefused() {
        TServiceServer server;
        server.MaxConnections = 1;
        QVERIFY(listen(server));
        const QStringList results = WhileServing([path = server.SocketPath()] {
            TServiceConnection first;
            TServiceConnection second;
            QStringList got;
            got << (first.Connect(path, 5000) && first.Hello(5000) ? "served" : first.ErrorText());
            got << (second.Connect(path, 5000) && second.Hello(5000) ? "served"
                                                                      : second.ErrorText());
            got << (first.Hello(5000) ? "still served" : first.ErrorText());
            return got;
        });
        QCOMPARE(results,
                 QStringList({"served", Msg("refused: the service has too many connections open"),
                              "still served"}));
    }

    // A connection that owes a message (its first, or the rest of one it
    // began) and sends none whole in time is told so and closed.
    void idleConnectionsClosed_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray hello = FrameMessage(Hello());
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("half a length") << hello.left(2);
        QTest::newRow("half a message") << hello.left(hello.size() - 3);
        QTest::newRow("a hello, then half a message") << hello + hello.left(7);
    }
    void idleConnectionsClosed() {
        QFETCH(QByteArray, bytes);
        TServiceServer server;
        server.IdleLimitMs = 200;
        QVERIFY(listen(server));
        QSignalSpy gone(&server, &TServiceServer::clientGone);
        const RawReply reply =
            WhileServing([path = server.SocketPath(), bytes] { return SendRaw(path, bytes); });
        QVERIFY(reply.closed);
        TFrameReader reader;
        reader.feed(reply.bytes);
        std::optional<QJsonObject> message = reader.next();
        if (message && message->value("type").toString() == "hello")
            message = reader.next();
        QVERIFY2(message, reply.bytes.constData());
        QCOMPARE(message->value("reason").toString(), Msg("no whole message within 0.2 s"));
        QTRY_COMPARE(gone.count(), 1);
        QCOMPARE(server.ClientCount(), 0);
    }

    // Once its message is whole a connection owes nothing: a run waiting for
    // its outcomes stays connected however long it is silent.
    void aConnectionThatOwesNothingStaysOpen() {
        TServiceServer server;
        server.IdleLimitMs = 100;
        QVERIFY(listen(server));
        std::atomic<bool> greeted = false;
        std::atomic<bool> done = false;
        auto run = std::async(std::launch::async, [path = server.SocketPath(), &greeted, &done] {
            TServiceConnection connection;
            if (!connection.Connect(path, 5000) || !connection.Hello(5000))
                return false;
            greeted = true;
            while (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return connection.IsConnected() && connection.Hello(5000).has_value();
        });
        QTRY_VERIFY(greeted);
        QTest::qWait(1000);
        QCOMPARE(server.ClientCount(), 1);
        done = true;
        QVERIFY(WhileServing([&run] { return run.get(); }));
    }

    void stoppedIdsCrossWhole() {
        const QList<quint64> ids{3, 1, 9007199254740992ull};
        QString error;
        const QJsonObject message =
            QJsonDocument::fromJson(QJsonDocument(StoppedMessage(ids)).toJson()).object();
        QCOMPARE(StoppedIdsFromJson(message, error), ids);
        QCOMPARE(StoppedIdsFromJson(StoppedMessage({}), error), QList<quint64>());
    }

    void badStoppedRefused_data() {
        QTest::addColumn<QJsonObject>("message");
        const auto stopped = [](const QJsonValue &ids) {
            return QJsonObject{{"version", 1}, {"type", "stopped"}, {"ids", ids}};
        };
        QTest::newRow("no ids") << QJsonObject{{"version", 1}, {"type", "stopped"}};
        QTest::newRow("not a list") << stopped(7);
        QTest::newRow("negative") << stopped(QJsonArray{1, -2});
        QTest::newRow("fraction") << stopped(QJsonArray{1.5});
        QTest::newRow("text") << stopped(QJsonArray{"1"});
        QTest::newRow("other type")
            << QJsonObject{{"version", 1}, {"type", "outcome"}, {"ids", QJsonArray{}}};
    }
    void badStoppedRefused() {
        QFETCH(QJsonObject, message);
        QString error;
        QVERIFY(!StoppedIdsFromJson(message, error));
        QVERIFY(!error.isEmpty());
    }

    // A run that stops asks the service to drop what it has not begun: those
    // come back dropped and the others as they end; a service that refuses
    // the stop (an older one), or says nothing of it, leaves every conversion
    // dropped. Nothing is converted by the run itself after its stop.
    void aStoppedRunsConversionsComeBackDropped_data() {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<QString>("notice");
        QTest::newRow("drops what waits")
            << "drops" << QStringList{"2 dropped", "3 dropped", "1 converted"} << "";
        QTest::newRow("refuses the stop")
            << "refuses" << QStringList{"1 dropped", "2 dropped", "3 dropped"} << "";
        QTest::newRow("says nothing")
            << "silent" << QStringList{"1 dropped", "2 dropped", "3 dropped"}
            << "The Quillmark service (pid 4321) did not answer the stop in 5 s; the run stops "
               "waiting for it.";
    }
    void aStoppedRunsConversionsComeBackDropped() {
        QFETCH(QString, service);
        QFETCH(QStringList, outcomes);
        QFETCH(QString, notice);
        TServiceServer server;
        QVERIFY(listen(server));
        QList<quint64> received;
        connect(&server, &TServiceServer::messageReceived, &server,
                [&](quint64 client, const QJsonObject &message) {
                    const QString type = message.value("type").toString();
                    QString error;
                    if (const auto convert = ConvertFromJson(message, error))
                        received << convert->id;
                    if (type != "stop" || service == "silent")
                        return;
                    if (service == "refuses") {
                        server.Send(client, ErrorMessage("unknown request type \"stop\""));
                        server.Close(client);
                        return;
                    }
                    server.Send(client, StoppedMessage(received.mid(1)));
                    server.Send(client, OutcomeToJson(received.first(), {true, {}, {}, {}}));
                });
        bool ownOffices = false;
        const auto [got, notices] = WhileServing([&, path = server.SocketPath()] {
            auto connection = std::make_unique<TServiceConnection>();
            QStringList said;
            if (!connection->Connect(path, 5000) || !connection->Hello(5000))
                return std::pair{said, QStringList()};
            ServedPool pool(
                3, std::move(connection), 2, 4321,
                [&ownOffices](int) -> std::unique_ptr<ConversionPool> {
                    ownOffices = true;
                    return nullptr;
                },
                [] { return TServedRun{}; });
            for (quint64 ticket : {1, 2, 3})
                pool.submit({ticket, SampleRequest()});
            pool.dropWaiting();
            QDeadlineTimer deadline(20000);
            while (said.size() < 3 && !deadline.hasExpired()) {
                pool.waitForChange(20);
                while (const std::optional<PooledOutcome> outcome = pool.takeOutcome())
                    said << QString("%1 %2")
                                .arg(outcome->ticket)
                                .arg(outcome->dropped             ? "dropped"
                                     : outcome->outcome.converted ? "converted"
                                                                  : "failed");
            }
            return std::pair{said, pool.takeNotices()};
        });
        QCOMPARE(got, outcomes);
        QCOMPARE(notices, notice.isEmpty() ? QStringList() : QStringList{notice});
        QVERIFY(!ownOffices);
        QCOMPARE(received, QList<quint64>({1, 2, 3}));
    }

    // A run waits for a service that says it is alive, however long its file
    // takes; one that sends nothing for longer than a conversion's bound and
    // the margin is left: the run says so and converts the rest itself.
    void aSilentServiceIsLeftAnAliveOneWaitedFor_data() {
        QTest::addColumn<bool>("alive");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("notice");
        QTest::newRow("says it is alive") << true << "1 by service" << "";
        QTest::newRow("silent") << false << "1 by own"
                                << "The Quillmark service (pid 4321) has not answered for 2 s; "
                                   "the run converts its remaining files itself.";
    }
    void aSilentServiceIsLeftAnAliveOneWaitedFor() {
        QFETCH(bool, alive);
        QFETCH(QString, outcome);
        QFETCH(QString, notice);
        TServiceServer server;
        QVERIFY(listen(server));
        std::optional<quint64> run;
        connect(&server, &TServiceServer::messageReceived, &server,
                [&](quint64 client, const QJsonObject &message) {
                    if (message.value("type").toString() == "convert")
                        run = client;
                });
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, &server, [&] {
            if (alive && run)
                server.Send(*run, ServiceMessage("alive"));
        });
        heartbeat.start(50);
        // Well after the bound: the live service answers at last.
        QTimer::singleShot(4000, &server, [&] {
            if (alive && run)
                server.Send(*run, OutcomeToJson(1, {true, {}, "service", {}}));
        });
        const auto [got, notices] = WhileServing([path = server.SocketPath()] {
            auto connection = std::make_unique<TServiceConnection>();
            QString said;
            if (!connection->Connect(path, 5000) || !connection->Hello(5000))
                return std::pair{said, QStringList()};
            ServedPool pool(
                1, std::move(connection), 1, 4321,
                [](int) -> std::unique_ptr<ConversionPool> {
                    return std::make_unique<ImmediatePool>();
                },
                [] { return TServedRun{}; });
            OfficeBounds bounds;
            bounds.conversionTimeout = 0;
            pool.setBounds(bounds);
            pool.SilenceMarginMs = 1500;
            pool.submit({1, SampleRequest()});
            QDeadlineTimer deadline(20000);
            while (said.isEmpty() && !deadline.hasExpired()) {
                pool.waitForChange(20);
                if (const std::optional<PooledOutcome> taken = pool.takeOutcome())
                    said = QString("%1 by %2").arg(taken->ticket).arg(taken->outcome.note);
            }
            return std::pair{said, pool.takeNotices()};
        });
        QCOMPARE(got, outcome);
        QCOMPARE(notices, notice.isEmpty() ? QStringList() : QStringList{notice});
    }

    void clientGoneWhenRunLeaves() {
        TServiceServer server;
        QVERIFY(listen(server));
        QSignalSpy received(&server, &TServiceServer::messageReceived);
        QSignalSpy gone(&server, &TServiceServer::clientGone);
        QVERIFY(WhileServing([path = server.SocketPath()] { return HelloFrom(path); }));
        QTRY_COMPARE(gone.count(), 1);
        QCOMPARE(received.count(), 1);
        const quint64 client = received.at(0).at(0).value<quint64>();
        QCOMPARE(gone.at(0).at(0).value<quint64>(), client);
        QCOMPARE(server.ClientCount(), 0);
        QVERIFY(!server.Send(client, Hello()));
    }

    // What was sent before Close still arrives; then the run sees the end.
    void closeDeliversWhatWasSent() {
        TServiceServer server;
        QVERIFY(listen(server));
        connect(&server, &TServiceServer::messageReceived, &server,
                [&server](quint64 client) { server.Close(client); });
        const QStringList seen = WhileServing([path = server.SocketPath()] {
            TServiceConnection connection;
            QStringList got;
            if (!connection.Connect(path, 5000))
                return got;
            got << (connection.Hello(5000) ? "hello" : connection.ErrorText());
            got << (connection.Receive(5000) ? "more" : "end");
            got << (connection.IsConnected() ? "connected" : "closed");
            return got;
        });
        QCOMPARE(seen, QStringList({"hello", "end", "closed"}));
    }

    void helloNeedsAValidReply_data() {
        QTest::addColumn<QJsonObject>("reply"); // empty: none
        QTest::addColumn<QString>("error");
        QTest::newRow("no reply") << QJsonObject() << "did not answer";
        QTest::newRow("other version") << QJsonObject {{"version", 2}, {"type", "hello"}}
                                       << "unsupported protocol version 2";
        QTest::newRow("refusal") << ErrorMessage("busy") << "busy";
    }
    void helloNeedsAValidReply() {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, error);
        TServiceServer server;
        QString listenError;
        QVERIFY2(server.Listen(ServiceSocketPath(scratch.filePath("plain")), listenError),
                 qPrintable(listenError));
        connect(&server, &TServiceServer::messageReceived, &server,
                [&server, reply](quint64 client) {
                    if (!reply.isEmpty())
                        server.Send(client, reply);
                });
        const QString got = WhileServing([path = server.SocketPath()] {
            TServiceConnection connection;
            if (!connection.Connect(path, 5000))
                return QString("no connection");
            return connection.Hello(300) ? QString("hello") : connection.ErrorText();
        });
        QVERIFY2(got.contains(error), qPrintable(got));
    }

    // No socket, one a service left, or no way to one: no service at all.
    void connectFailsWhenNothingListens() {
        const QString path = runtimeFolder() + "/quillmark/nobody.sock";
        QString error;
        QVERIFY2(PrepareServiceSocketFolder(path, error), qPrintable(error));
        TServiceConnection connection;
        QVERIFY(!connection.Connect(path, 5000));
        QVERIFY(!connection.ErrorText().isEmpty());
        QVERIFY(connection.NothingListened());
        QVERIFY(MakeStaleSocket(path));
        QVERIFY(!connection.Connect(path, 5000));
        QVERIFY(connection.NothingListened());
        QVERIFY(!connection.IsConnected());
        QVERIFY(!connection.Send(Hello()));
        QFile::remove(path);
        QFile plain(scratch.filePath("a-file"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(!connection.Connect(scratch.filePath("a-file/service.sock"), 5000));
        QVERIFY(connection.NothingListened());
    }

    void listenReplacesAStaleSocket() {
        const QString path = ServiceSocketPath(scratch.filePath("stale"));
        QString error;
        QVERIFY(PrepareServiceSocketFolder(path, error));
        QVERIFY(MakeStaleSocket(path));
        TServiceServer server;
        QVERIFY2(server.Listen(path, error), qPrintable(error));
        QVERIFY(WhileServing([path] {
            TServiceConnection connection;
            return connection.Connect(path, 5000);
        }));
    }

    void listenLeavesOtherFilesAlone() {
        const QString path = ServiceSocketPath(scratch.filePath("occupied"));
        QString error;
        QVERIFY(PrepareServiceSocketFolder(path, error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        TServiceServer server;
        QVERIFY(!server.Listen(path, error));
        QVERIFY2(error.contains("in the way"), qPrintable(error));
        QVERIFY(QFileInfo(path).isFile());
        QFile::remove(path);
    }

    // Stop ends every connection and takes the socket file away.
    void stopEndsEverything() {
        TServiceServer server;
        QVERIFY(listen(server));
        const QString path = server.SocketPath();
        QSignalSpy gone(&server, &TServiceServer::clientGone);
        std::atomic<bool> greeted = false;
        auto run = std::async(std::launch::async, [path, &greeted] {
            TServiceConnection connection;
            if (!connection.Connect(path, 5000) || !connection.Hello(5000))
                return QString("no hello");
            greeted = true;
            connection.Receive(10000);
            return connection.IsConnected() ? QString("connected") : QString("closed");
        });
        QTRY_VERIFY(greeted);
        QCOMPARE(server.ClientCount(), 1);
        server.Stop();
        QCOMPARE(gone.count(), 1);
        QVERIFY(!server.IsListening());
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(run.get(), "closed");
    }
};

QTEST_GUILESS_MAIN(TestServiceChannel)

#include "test_servicechannel.moc"
