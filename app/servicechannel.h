#pragma once
// The local socket between the watch service and command-line runs of the
// same user and data folder. A run hands the service its conversions and gets
// their outcomes back.
//
// On the wire every message is a 4-byte big-endian length followed by that
// many bytes of compact UTF-8 JSON: one object holding "version" and "type".
//   run -> service  {"type":"hello"}            reply {"type":"hello","pid":N,"offices":N,
//                                               "place":N}, its place in the line of runs
//                                               waiting for their turn (0: served at once)
//   run -> service  {"type":"convert","id":N,"request":{...},"run":{...}}
//                                               reply {"type":"outcome","id":N,...}
//   run -> service  {"type":"stop"}             reply {"type":"stopped","ids":[N,...]}: the
//                                               run's conversions dropped before they began
//   service -> run  {"type":"alive"}            now and then while the run waits for outcomes
//   run -> service  {"type":"status"}           reply {"type":"status",...}
//   service -> run  {"type":"error","reason":s} for a refused request

#include "app/conversionlog.h"
#include "engine/wordlib.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

class QLocalServer;
class QLocalSocket;
class QTimer;

inline constexpr qsizetype MaxServiceMessageBytes = 256 * 1024;
inline constexpr int ServiceProtocolVersion = 1;
// Connections open at once, runs and questions alike; further ones are
// refused. Far more than the runs served at once, and far fewer than the
// files a process may open, so that the service keeps room for its offices
// and logs.
inline constexpr int MaxServiceConnections = 256;
// Runs the service converts for at once; later ones wait their turn.
inline constexpr int MaxServedRuns = 64;
// A connection that owes a message (its first one, or the rest of one it
// began) and sends none whole for this long is closed.
inline constexpr int ServiceIdleLimitMs = 5000;
// How often the service tells a run waiting for outcomes that it is alive.
inline constexpr int ServiceHeartbeatMs = 5000;
// A run stops waiting for a service that has sent nothing for longer than a
// conversion may take ("Conversion Timeout") and this much more, for the
// office's start.
inline constexpr int ServiceSilenceMarginSeconds = 30;

// Where the service of that data folder listens: a socket of its own in
// $XDG_RUNTIME_DIR/quillmark/, named after a hash of the folder; without a
// runtime folder, "service.sock" in the data folder.
QString ServiceSocketPath(const QString &dataFolder);
// Where the window of that data folder listens for files handed to it: as
// ServiceSocketPath, named "window-<hash>.sock", or "window.sock" in the data
// folder.
QString WindowSocketPath(const QString &dataFolder);
// Where a run looks for the service, in order: where a service of its
// session listens, then the data folder, where one started without a runtime
// folder listens (a system unit run as this user).
QStringList ServiceSocketCandidates(const QString &dataFolder);

// Makes the socket's folder ready. A socket named "service.sock" or "window.sock" lives in the
// data folder, which must exist and be this user's; any other socket's folder
// is created (mode 0700) when missing and must be a real folder of this user
// closed to everyone else. False, with the reason, when the folder is refused
// or the path is too long for a socket.
bool PrepareServiceSocketFolder(const QString &socketPath, QString &error);

// A message as it travels: its length, then its JSON.
QByteArray FrameMessage(const QJsonObject &message);

// Cuts a byte stream into messages. Once the stream is found bad (a length of
// 0 or over MaxServiceMessageBytes, a message that is not a JSON object) it
// keeps the reason and yields nothing more.
class TFrameReader {
  public:
    void feed(const QByteArray &bytes);
    // The next whole message; nothing when it has not all arrived yet or the
    // stream is bad.
    std::optional<QJsonObject> next();
    bool failed() const { return !errorText.isEmpty(); }
    const QString &error() const { return errorText; }
    // Part of a message has come, and not all of it.
    bool holdsPart() const { return !buffer.isEmpty(); }

  private:
    QByteArray buffer;
    QString errorText;
};

// Empty when the message has this protocol's version and a type; else why not.
QString CheckMessageShape(const QJsonObject &message);
// The message's shape, and that it is of that type; false with the reason.
bool CheckMessageOfType(const QJsonObject &message, const QString &type, QString &error);

// {"version":1,"type":type} with the fields added.
QJsonObject ServiceMessage(const QString &type, const QJsonObject &fields = {});
QJsonObject ErrorMessage(const QString &reason);
// place: the run's place in the line of runs waiting for their turn, from 1;
// 0 for a run served at once.
QJsonObject HelloReply(qint64 processId, int offices, int place = 0);
// The reply to a run's stop: the ids of its conversions dropped before they
// began; the others are answered as they end.
QJsonObject StoppedMessage(const QList<quint64> &ids);
std::optional<QList<quint64>> StoppedIdsFromJson(const QJsonObject &message, QString &error);

// What the service does for a run beside converting, as the run would have
// done it: it deletes the source of a converted file when the run says so,
// and logs the outcome into the data folder's files in the run's name (its
// writer and batch in the "error.log" lines), or not at all without
// "Create Log File". So every page it writes has its line, whether the run
// is there to take the outcome or not.
struct TServedRun {
    TLogWriter writer;
    int batch = 0;
    bool createLogFile = true;
    bool deleteSource = false;
};

// A whole "convert" message. A run that logs its outcomes itself (of an
// older version) names no run.
struct TServedConversion {
    quint64 id = 0;
    ConversionRequest request;
    std::optional<TServedRun> run;
};

QJsonObject ConvertMessage(quint64 id, const ConversionRequest &request,
                           const std::optional<TServedRun> &run = std::nullopt);

// The request's fields, the password among them: never log this object.
QJsonObject RequestToJson(const ConversionRequest &request);
// Every field must be there with its type; the source and the destination must
// be absolute paths. Fields it does not know are ignored.
std::optional<ConversionRequest> RequestFromJson(const QJsonObject &json, QString &error);
std::optional<TServedConversion> ConvertFromJson(const QJsonObject &message, QString &error);

// A whole "outcome" message; logged: the service logged it as the run's
// (and made what the run asked of it, the source deleted), so that the run
// only shows it. An older service says nothing of it: not logged.
struct TServedOutcome {
    quint64 id = 0;
    ConversionOutcome outcome;
    bool logged = false;
};
QJsonObject OutcomeToJson(quint64 id, const ConversionOutcome &outcome, bool logged = false);
std::optional<TServedOutcome> OutcomeFromJson(const QJsonObject &message, QString &error);

// The service's end: accepts runs of its own user, cuts what they send into
// checked messages and sends them replies. Nothing a run sends stops it: a bad
// message is answered with an error message and its connection is closed, as
// is a connection that sends no whole message in time (one that says nothing
// at first, or stops in the middle of a message).
class TServiceServer : public QObject {
    Q_OBJECT

  public:
    explicit TServiceServer(QObject *parent = nullptr);
    ~TServiceServer() override;

    // Makes the folder ready, removes a socket left at the path (the caller
    // holds the service lock, so nobody listens there) and listens on a socket
    // only this user may open.
    bool Listen(const QString &socketPath, QString &error);
    bool IsListening() const;
    const QString &SocketPath() const { return socketPath; }

    // False when the client is gone or being closed, or the message is too big.
    bool Send(quint64 client, const QJsonObject &message);
    // Closes the connection once what was sent to it is written.
    void Close(quint64 client);
    int ClientCount() const { return int(clients.size()); }
    // Closes every connection and the socket, and removes the socket file.
    void Stop();

    // The user whose runs are served.
    uid_t AcceptedUid = ::geteuid();
    // Connections open at once.
    int MaxConnections = MaxServiceConnections;
    // How long a connection may take to send a whole message it owes.
    int IdleLimitMs = ServiceIdleLimitMs;

  signals:
    void messageReceived(quint64 client, const QJsonObject &message);
    void clientGone(quint64 client);

  private:
    struct Client {
        QLocalSocket *socket = nullptr;
        TFrameReader reader;
        bool closing = false;
        // Until when it may take to send the message it owes: its first, or
        // the rest of one it began; none while it owes nothing.
        std::optional<QDeadlineTimer> due;
    };

    void acceptPending();
    void accept(QLocalSocket *socket);
    void readFrom(quint64 client);
    void reject(quint64 client, const QString &reason);
    void drop(quint64 client);
    void closeIdle();
    Client *find(quint64 client);

    QLocalServer *server;
    QTimer *idleCheck;
    QString socketPath;
    std::map<quint64, Client> clients;
    quint64 nextClient = 1;
};

// A run's end: blocking calls with timeouts, for a thread without an event
// loop.
class TServiceConnection {
  public:
    TServiceConnection();
    ~TServiceConnection();
    TServiceConnection(const TServiceConnection &) = delete;
    TServiceConnection &operator=(const TServiceConnection &) = delete;

    // False at once when nothing listens there, or when the service is not
    // this user's.
    bool Connect(const QString &socketPath, int timeoutMs);
    // Whether the last Connect found no service at all: no socket there (or
    // no way to it), or one a service left when it ended.
    bool NothingListened() const { return nothingListened; }
    bool Send(const QJsonObject &message);
    // A message received earlier and not yet taken, else the next to arrive;
    // nothing on timeout, when the connection is closed or the stream is bad.
    std::optional<QJsonObject> Receive(int timeoutMs);
    bool IsConnected() const;
    // Why the last call failed; an error message's reason when the service
    // refused the hello.
    QString ErrorText() const { return errorText; }
    void Disconnect();

    // Says hello and returns the service's hello; nothing when no valid hello
    // comes in time (an old or broken service, or one that refused the run).
    // Other messages that arrive before it are kept for Receive.
    std::optional<QJsonObject> Hello(int timeoutMs);

  private:
    bool readMore(int timeoutMs);

    std::unique_ptr<QLocalSocket> socket;
    TFrameReader reader;
    std::queue<QJsonObject> received;
    QString errorText;
    bool nothingListened = false;
};
