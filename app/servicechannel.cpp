/*
 * Carries JSON messages between a run and the service over a local socket, each framed as a
 * four-byte big-endian length and compact JSON. Builders such as ConvertMessage make a message; at
 * the other end TFrameReader cuts the frames and parsers such as ConvertFromJson check the fields
 * through TFieldReader before a value is used. TServiceServer works from the event loop and keeps
 * its clients in a map by number; since a signal's receiver may close one, it looks the client up
 * again after emitting. TServiceConnection is the blocking counterpart: Connect has to succeed
 * before Hello, Send or Receive can do anything.
 */
#include "app/servicechannel.h"

#include "support/catalog.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {
const QString SocketFileName = QStringLiteral("service.sock");
// Bounds of the request's texts, in characters.
constexpr qsizetype MaxPathChars = 4096;
constexpr qsizetype MaxFormatCodeChars = 64;
constexpr qsizetype MaxPasswordChars = 1024;
// Ids are JSON numbers: whole up to 2^53.
constexpr double MaxId = 9007199254740992.0;
// A connection being closed gets this long to take what was sent to it.
constexpr int CloseGraceMs = 5000;
// A client that leaves this much unread is cut off.
constexpr qint64 MaxUnsentBytes = 4 * MaxServiceMessageBytes;
// Covers one whole Send, however many waits it takes.
constexpr int SendTimeoutMs = 30000;
// The longest socket path: sun_path less its terminating zero, and one byte
// more that the local server keeps for itself.
constexpr qsizetype MaxSocketPathBytes = qsizetype(sizeof(sockaddr_un::sun_path)) - 2;

// Reads errno, which a later call may overwrite, so it has to run before anything else that can
// fail.
QString SystemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The window's socket when there is no runtime folder.
const QString WindowSocketFileName = QStringLiteral("window.sock");

// Decides by the file name alone. The two fixed names lie directly in the data folder; any other
// name, such as "service-<hash>.sock", is taken to lie in a folder of its own, which is then made
// and held to stricter checks. A further fixed name has to be listed here, or the data folder
// itself would have to be closed to others.
bool IsRuntimeFolderSocket(const QString &socketPath) {
    const QString name = QFileInfo(socketPath).fileName();
    return name != SocketFileName && name != WindowSocketFileName;
}

// Counts encoded bytes, not characters, since the socket address holds bytes. On Linux sun_path
// has 108 of them, which leaves 106 for the path.
bool FitsSocketAddress(const QString &socketPath, QString &error) {
    if (QFile::encodeName(socketPath).size() <= MaxSocketPathBytes)
        return true;
    error = MsgF("The socket path %s is longer than the %d bytes a local socket allows.",
                 {socketPath, QString::number(MaxSocketPathBytes)});
    return false;
}

// The result is read from error, so it must be empty on entry. With closedToOthers, lstat sees a
// link itself and refuses it; without, stat follows the link, so a data folder reached through one
// is judged by its target. The mask 077 takes the bits of group and others: 0700 passes, while
// 0750 leaves 050 and fails.
bool CheckSocketFolder(const QString &folder, bool closedToOthers, QString &error) {
    struct stat status {};
    const QByteArray path = QFile::encodeName(folder);
    const int result = closedToOthers ? ::lstat(path.constData(), &status)
                                      : ::stat(path.constData(), &status);
    if (result != 0) {
        error = MsgF("The folder %s of the service socket cannot be read: %s",
                     {folder, SystemError()});
        return false;
    }
    if (S_ISLNK(status.st_mode))
        error = MsgF("The folder %s of the service socket is a symbolic link.", {folder});
    else if (!S_ISDIR(status.st_mode))
        error = MsgF("%s is in the way of the service socket's folder.", {folder});
    else if (status.st_uid != ::geteuid())
        error = MsgF("The folder %s of the service socket belongs to another user.", {folder});
    else if (closedToOthers && (status.st_mode & 077) != 0)
        error = MsgF("The folder %s of the service socket is open to other users.", {folder});
    return error.isEmpty();
}

// A socket left at the path by a service that ended without removing it.
bool RemoveStaleSocket(const QString &socketPath, QString &error) {
    struct stat status {};
    const QByteArray path = QFile::encodeName(socketPath);
    if (::lstat(path.constData(), &status) != 0)
        return errno == ENOENT;
    // Nothing but a socket is unlinked: a file, a folder or a link at the path is reported and
    // left as it is.
    if (!S_ISSOCK(status.st_mode)) {
        error = MsgF("%s is in the way of the service socket.", {socketPath});
        return false;
    }
    if (::unlink(path.constData()) != 0) {
        error = MsgF("The old service socket %s cannot be removed: %s", {socketPath, SystemError()});
        return false;
    }
    return true;
}

// Something at the path a peer could connect to.
bool IsSocketFile(const QString &socketPath) {
    struct stat status {};
    return ::lstat(QFile::encodeName(socketPath).constData(), &status) == 0 &&
           S_ISSOCK(status.st_mode);
}

// Judges the file that listening left on disk. Mode 0600 or 0700 passes, 0660 does not, and a file
// that cannot be looked at counts as open.
bool SocketClosedToOthers(const QString &socketPath) {
    struct stat status {};
    return ::lstat(QFile::encodeName(socketPath).constData(), &status) == 0 &&
           S_ISSOCK(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// The kernel supplies these credentials, so they do not depend on what the peer says of itself. An
// empty result differs from every uid, so Connect turns away a service whose user cannot be read.
std::optional<uid_t> PeerUid(qintptr descriptor) {
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

// Reads the fields of one JSON object, keeping the first problem found.
class TFieldReader {
  public:
    // The error text doubles as the reader's state and must be empty on entry. Once a problem is
    // recorded, later getters read nothing and return an empty, false or zero value, so a caller
    // can read all its fields in a row and check ok() once at the end.
    TFieldReader(const QJsonObject &json, QString &error) : json(json), error(error) {}

    // A text that is too long is still returned, with the error set; callers must check ok()
    // before they use it.
    QString text(const char *name, qsizetype maxChars) {
        const QJsonValue value = field(name);
        if (!ok())
            return {};
        if (!value.isString()) {
            wrongType(name);
            return {};
        }
        const QString result = value.toString();
        if (result.size() > maxChars)
            error = MsgF("The field \"%s\" is longer than %d characters.",
                         {QString::fromLatin1(name), QString::number(maxChars)});
        return result;
    }

    QString absolutePath(const char *name) {
        const QString path = text(name, MaxPathChars);
        if (ok() && !QDir::isAbsolutePath(path))
            error = MsgF("The field \"%s\" is not an absolute path.", {QString::fromLatin1(name)});
        return path;
    }

    // The type is checked only while ok(), so that a missing field keeps its own message and is
    // not reported as one of the wrong type.
    bool flag(const char *name) {
        const QJsonValue value = field(name);
        if (ok() && !value.isBool())
            wrongType(name);
        return value.toBool();
    }

    // The default of -1 makes a value that is no number fail the range check too. With a max of
    // 10, 3 passes, 2.5 fails because its floor is 2, and 11 is out of range. Callers cast the
    // result, so max must fit the type they cast to.
    double wholeNumber(const char *name, double max) {
        const QJsonValue value = field(name);
        if (!ok())
            return 0;
        const double number = value.toDouble(-1);
        if (!value.isDouble() || number < 0 || number > max || std::floor(number) != number) {
            error = MsgF("The field \"%s\" is not a whole number from 0 to %s.",
                         {QString::fromLatin1(name), QString::number(max, 'f', 0)});
            return 0;
        }
        return number;
    }

    // One item that is not a string refuses the whole list; an empty list is accepted.
    QStringList texts(const char *name) {
        const QJsonValue value = field(name);
        QStringList result;
        if (!ok())
            return result;
        const QJsonArray items = value.toArray();
        const auto isText = [](const QJsonValue &item) { return item.isString(); };
        if (!value.isArray() || !std::all_of(items.begin(), items.end(), isText)) {
            wrongType(name);
            return result;
        }
        for (const QJsonValue &item : items)
            result << item.toString();
        return result;
    }

    QJsonObject object(const char *name) {
        const QJsonValue value = field(name);
        if (ok() && !value.isObject())
            wrongType(name);
        return value.toObject();
    }

    bool ok() const { return error.isEmpty(); }

  private:
    // A JSON null is not undefined, so it passes here as present and is refused by the type check
    // of the getter.
    QJsonValue field(const char *name) {
        if (!ok())
            return {};
        const QJsonValue value = json.value(QLatin1String(name));
        if (value.isUndefined())
            error = MsgF("The field \"%s\" is missing.", {QString::fromLatin1(name)});
        return value;
    }

    void wrongType(const char *name) {
        error = MsgF("The field \"%s\" has the wrong type.", {QString::fromLatin1(name)});
    }

    // Both are references: the object and the error text must outlive the reader.
    const QJsonObject &json;
    QString &error;
};
} // namespace

// Sets error afresh and leaves it empty on success, which is what a TFieldReader built on the same
// text afterwards needs.
bool CheckMessageOfType(const QJsonObject &message, const QString &type, QString &error) {
    error = CheckMessageShape(message);
    if (error.isEmpty() && message.value(QLatin1String("type")).toString() != type)
        error = MsgF("A message of type \"%s\" was expected.", {type});
    return error.isEmpty();
}

namespace {
// "<runtime folder>/quillmark/<prefix>-<hash of the data folder>.sock", or
// the file of that name in the data folder without a runtime folder.
QString DataFolderSocketPath(const QString &dataFolder, const QString &prefix,
                             const QString &inDataFolder) {
    const QString runtimeFolder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Both ends must arrive at the same text, or they would hash to different sockets: "data",
    // "./data" and the absolute path all give one folder. Symbolic links are not resolved, so a
    // folder reached through a link counts as another one.
    const QString folder = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
    if (runtimeFolder.isEmpty())
        return folder + QLatin1Char('/') + inDataFolder;
    // A hash of fixed length keeps the path within the socket address however deep the data folder
    // lies: 16 hex digits under /run/user/1000 make a service path of 54 bytes.
    const QByteArray hash =
        QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QDir::cleanPath(runtimeFolder) + QStringLiteral("/quillmark/") + prefix + u'-' +
           QString::fromLatin1(hash) + QStringLiteral(".sock");
}
} // namespace

QString ServiceSocketPath(const QString &dataFolder) {
    return DataFolderSocketPath(dataFolder, QStringLiteral("service"), SocketFileName);
}

QString WindowSocketPath(const QString &dataFolder) {
    return DataFolderSocketPath(dataFolder, QStringLiteral("window"), WindowSocketFileName);
}

// A service started without a runtime folder listens in the data folder even if the run has one,
// so both places are named, the runtime folder's first. Without a runtime folder the two paths are
// the same and only one is returned.
QStringList ServiceSocketCandidates(const QString &dataFolder) {
    QStringList candidates{ServiceSocketPath(dataFolder)};
    const QString inDataFolder =
        QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath()) + QLatin1Char('/') + SocketFileName;
    if (!candidates.contains(inDataFolder))
        candidates << inDataFolder;
    return candidates;
}

// The length is checked first, so no folder is made for a path that could not be used anyway. The
// data folder is not created here and may be readable by others; it only has to belong to this
// user.
bool PrepareServiceSocketFolder(const QString &socketPath, QString &error) {
    error.clear();
    if (!FitsSocketAddress(socketPath, error))
        return false;
    const QString folder = QFileInfo(socketPath).absolutePath();
    const bool ownFolder = IsRuntimeFolderSocket(socketPath);
    // Makes the last level only, so the runtime folder itself must exist. A folder already there
    // is no failure at this point: CheckSocketFolder judges whatever stands at the path, which may
    // also be a file or a link.
    if (ownFolder && ::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 &&
        errno != EEXIST) {
        error = MsgF("The folder %s of the service socket cannot be made: %s",
                     {folder, SystemError()});
        return false;
    }
    return CheckSocketFolder(folder, ownFolder, error);
}

// The length counts the JSON without the prefix, which is why senders compare frame.size() - 4
// with the limit. {"a":1} has 7 bytes, so its frame is 00 00 00 07 and those 7, 11 bytes in all.
QByteArray FrameMessage(const QJsonObject &message) {
    const QByteArray json = QJsonDocument(message).toJson(QJsonDocument::Compact);
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian(quint32(json.size()), frame.data());
    return frame + json;
}

// After a failure the place where the next message starts is unknown, so further bytes are
// ignored.
void TFrameReader::feed(const QByteArray &bytes) {
    if (!failed())
        buffer += bytes;
}

// Yields one message per call, so callers repeat it until nothing comes back. Nothing means either
// that more bytes are needed or that the stream is bad; failed() tells which. With a whole 11-byte
// frame and 3 bytes of the next in the buffer, the first call returns the message and the second
// leaves the 3 bytes waiting.
std::optional<QJsonObject> TFrameReader::next() {
    if (failed() || buffer.size() < 4)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    // Checked before the body is waited for, so a huge announced length fails at once and does not
    // make the buffer grow towards it.
    if (length == 0 || length > quint32(MaxServiceMessageBytes)) {
        errorText = MsgF("A message of %s bytes is out of bounds (1 to %d).",
                         {QString::number(length), QString::number(MaxServiceMessageBytes)});
        buffer.clear();
        return std::nullopt;
    }
    if (buffer.size() < 4 + qsizetype(length))
        return std::nullopt;
    QJsonParseError parseError {};
    // fromRawData borrows the buffer's memory without a copy, so the message may be cut from the
    // buffer only after it has been parsed.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(buffer.constData() + 4, length), &parseError);
    buffer.remove(0, 4 + qsizetype(length));
    if (parseError.error != QJsonParseError::NoError)
        errorText = MsgF("A message is not JSON: %s", {parseError.errorString()});
    else if (!document.isObject())
        errorText = Msg("A message is not a JSON object.");
    if (failed()) {
        buffer.clear();
        return std::nullopt;
    }
    return document.object();
}

// Returns the problem, or an empty text when there is none. The version comes before the type, so
// a peer of another protocol version hears about the version first.
QString CheckMessageShape(const QJsonObject &message) {
    const QJsonValue version = message.value(QLatin1String("version"));
    if (!version.isDouble())
        return Msg("The message names no protocol version.");
    if (version.toDouble() != ServiceProtocolVersion)
        return MsgF("unsupported protocol version %s", {QString::number(version.toDouble())});
    if (!message.value(QLatin1String("type")).isString())
        return Msg("The message names no type.");
    return {};
}

// Version and type are inserted last and replace fields of those names in what the caller passed.
QJsonObject ServiceMessage(const QString &type, const QJsonObject &fields) {
    QJsonObject message = fields;
    message.insert(QLatin1String("version"), ServiceProtocolVersion);
    message.insert(QLatin1String("type"), type);
    return message;
}

QJsonObject ErrorMessage(const QString &reason) {
    return ServiceMessage(QStringLiteral("error"), {{QLatin1String("reason"), reason}});
}

QJsonObject HelloReply(qint64 processId, int offices, int place) {
    return ServiceMessage(QStringLiteral("hello"), {{QLatin1String("pid"), processId},
                                                    {QLatin1String("offices"), offices},
                                                    {QLatin1String("place"), place}});
}

// Ids go through qint64 because a JSON value takes no unsigned 64-bit integer; up to 2^53 they
// come back unchanged.
QJsonObject StoppedMessage(const QList<quint64> &ids) {
    QJsonArray array;
    for (const quint64 id : ids)
        array.append(qint64(id));
    return ServiceMessage(QStringLiteral("stopped"), {{QLatin1String("ids"), array}});
}

namespace {
QJsonObject ServedRunToJson(const TServedRun &run) {
    QJsonObject json{{QLatin1String("pid"), run.writer.processId},
                     {QLatin1String("batch"), run.batch},
                     {QLatin1String("createLogFile"), run.createLogFile},
                     {QLatin1String("deleteSource"), run.deleteSource}};
    // Unknown when the process table could not be read.
    if (run.writer.started.isValid())
        json.insert(QLatin1String("started"), run.writer.started.toSecsSinceEpoch());
    return json;
}

// Does not clear error, so it must be empty on entry; ConvertFromJson calls this after
// RequestFromJson succeeded, which leaves it so. The start time travels in whole seconds:
// 10:00:05.700 is read back as 10:00:05.
std::optional<TServedRun> ServedRunFromJson(const QJsonObject &json, QString &error) {
    TFieldReader fields(json, error);
    TServedRun run;
    run.writer.processId = qint64(fields.wholeNumber("pid", MaxId));
    run.batch = int(fields.wholeNumber("batch", std::numeric_limits<int>::max()));
    run.createLogFile = fields.flag("createLogFile");
    run.deleteSource = fields.flag("deleteSource");
    // The start time may be left out; it then stays invalid, and the run is accepted all the same.
    if (fields.ok() && json.contains(QLatin1String("started"))) {
        const auto started = qint64(fields.wholeNumber("started", MaxId));
        run.writer.started = QDateTime::fromSecsSinceEpoch(started);
    }
    if (!fields.ok())
        return std::nullopt;
    return run;
}
} // namespace

// Without a run the field is left out altogether, and ConvertFromJson then returns a conversion
// that names no run.
QJsonObject ConvertMessage(quint64 id, const ConversionRequest &request,
                           const std::optional<TServedRun> &run) {
    QJsonObject fields{{QLatin1String("id"), qint64(id)},
                       {QLatin1String("request"), RequestToJson(request)}};
    if (run)
        fields.insert(QLatin1String("run"), ServedRunToJson(*run));
    return ServiceMessage(QStringLiteral("convert"), fields);
}

// RequestFromJson requires each of these names. A field added only there would make it refuse
// every request written here; one added only here would be ignored.
QJsonObject RequestToJson(const ConversionRequest &request) {
    return {{QLatin1String("source"), request.source},
            {QLatin1String("destination"), request.destination},
            {QLatin1String("formatCode"), request.formatCode},
            {QLatin1String("createFilesDir"), request.createFilesDir},
            {QLatin1String("keepScriptLinks"), request.keepScriptLinks},
            {QLatin1String("loadRemoteContent"), request.loadRemoteContent},
            {QLatin1String("openPassword"), request.openPassword},
            {QLatin1String("conversionTimeout"), request.conversionTimeout},
            {QLatin1String("officeCallTimeout"), request.officeCallTimeout}};
}

std::optional<ConversionRequest> RequestFromJson(const QJsonObject &json, QString &error) {
    error.clear();
    TFieldReader fields(json, error);
    ConversionRequest request;
    // Paths must be absolute because a relative one would be resolved against the working folder
    // of the process that reads it, not of the one that wrote it.
    request.source = fields.absolutePath("source");
    request.destination = fields.absolutePath("destination");
    request.formatCode = fields.text("formatCode", MaxFormatCodeChars);
    request.createFilesDir = fields.flag("createFilesDir");
    request.keepScriptLinks = fields.flag("keepScriptLinks");
    request.loadRemoteContent = fields.flag("loadRemoteContent");
    request.openPassword = fields.text("openPassword", MaxPasswordChars);
    constexpr double maxInt = std::numeric_limits<int>::max();
    request.conversionTimeout = int(fields.wholeNumber("conversionTimeout", maxInt));
    request.officeCallTimeout = int(fields.wholeNumber("officeCallTimeout", maxInt));
    if (!fields.ok())
        return std::nullopt;
    return request;
}

std::optional<TServedConversion> ConvertFromJson(const QJsonObject &message, QString &error) {
    if (!CheckMessageOfType(message, QStringLiteral("convert"), error))
        return std::nullopt;
    TFieldReader fields(message, error);
    TServedConversion conversion;
    conversion.id = quint64(fields.wholeNumber("id", MaxId));
    const QJsonObject json = fields.object("request");
    const bool namesRun = message.contains(QLatin1String("run"));
    const QJsonObject runJson = namesRun ? fields.object("run") : QJsonObject();
    // Must come before RequestFromJson, which clears error: a problem with the id or the run field
    // would be lost and the message accepted.
    if (!fields.ok())
        return std::nullopt;
    const std::optional<ConversionRequest> request = RequestFromJson(json, error);
    if (!request)
        return std::nullopt;
    conversion.request = *request;
    // A message without a run is complete, but one whose run cannot be read is refused as a whole;
    // it is not converted as if no run had been named.
    if (namesRun && !(conversion.run = ServedRunFromJson(runJson, error)))
        return std::nullopt;
    return conversion;
}

QJsonObject OutcomeToJson(quint64 id, const ConversionOutcome &outcome, bool logged) {
    return ServiceMessage(QStringLiteral("outcome"),
                          {{QLatin1String("id"), qint64(id)},
                           {QLatin1String("converted"), outcome.converted},
                           {QLatin1String("reason"), outcome.reason},
                           {QLatin1String("note"), outcome.note},
                           {QLatin1String("notices"), QJsonArray::fromStringList(outcome.notices)},
                           {QLatin1String("logged"), logged}});
}

std::optional<TServedOutcome> OutcomeFromJson(const QJsonObject &message, QString &error) {
    if (!CheckMessageOfType(message, QStringLiteral("outcome"), error))
        return std::nullopt;
    TFieldReader fields(message, error);
    TServedOutcome served;
    served.id = quint64(fields.wholeNumber("id", MaxId));
    ConversionOutcome &outcome = served.outcome;
    outcome.converted = fields.flag("converted");
    // The frame limit already bounds both texts, so for a message that came through TFrameReader
    // this length is never exceeded.
    outcome.reason = fields.text("reason", MaxServiceMessageBytes);
    outcome.note = fields.text("note", MaxServiceMessageBytes);
    outcome.notices = fields.texts("notices");
    // The field may be missing; the value that TServedOutcome starts with then stands.
    if (fields.ok() && message.contains(QLatin1String("logged")))
        served.logged = fields.flag("logged");
    if (!fields.ok())
        return std::nullopt;
    return served;
}

// Ids follow the rule of wholeNumber, from 0 to 2^53 without a fraction. One bad entry refuses the
// whole list, while an empty list is a valid answer.
std::optional<QList<quint64>> StoppedIdsFromJson(const QJsonObject &message, QString &error) {
    if (!CheckMessageOfType(message, QStringLiteral("stopped"), error))
        return std::nullopt;
    const QJsonValue value = message.value(QLatin1String("ids"));
    if (!value.isArray()) {
        error = Msg("The field \"ids\" is not a list.");
        return std::nullopt;
    }
    QList<quint64> ids;
    for (const QJsonValue item : value.toArray()) {
        const double number = item.toDouble(-1);
        if (!item.isDouble() || number < 0 || number > MaxId || std::floor(number) != number) {
            error = Msg("The field \"ids\" holds something that is not an id.");
            return std::nullopt;
        }
        ids << quint64(number);
    }
    return ids;
}

// The service's end.

namespace {
// Closes the connection once what was written to it is gone, or after a grace
// period when the peer takes nothing; the socket then deletes itself.
void CloseAfterWriting(QLocalSocket *socket) {
    // Connected before the disconnect below, which can finish at once when nothing is left to
    // write; the signal would otherwise be missed and the socket not deleted.
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The socket is the timer's context, so the abort does not fire once the socket has been
    // deleted.
    QTimer::singleShot(CloseGraceMs, socket, &QLocalSocket::abort);
    socket->disconnectFromServer();
}
} // namespace

TServiceServer::TServiceServer(QObject *parent)
    : QObject(parent), server(new QLocalServer(this)), idleCheck(new QTimer(this)) {
    connect(server, &QLocalServer::newConnection, this, &TServiceServer::acceptPending);
    connect(idleCheck, &QTimer::timeout, this, &TServiceServer::closeIdle);
}

TServiceServer::~TServiceServer() {
    // Stop emits clientGone for each client left; receivers must not be called while this object
    // is being destroyed.
    blockSignals(true);
    Stop();
}

// Listening anew ends what went before, connected clients included. The folder is checked before
// anything in it is removed or created.
bool TServiceServer::Listen(const QString &path, QString &error) {
    error.clear();
    Stop();
    if (!PrepareServiceSocketFolder(path, error) || !RemoveStaleSocket(path, error))
        return false;
    // Takes effect when the socket is created, so it has to be set before listen.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        error = MsgF("The service cannot listen at %s: %s", {path, server->errorString()});
        return false;
    }
    // Set only once listening succeeded, so that Stop does not remove a socket this server did not
    // make, and before the check below, so that Stop does remove one found open to others.
    socketPath = path;
    if (!SocketClosedToOthers(path)) {
        Stop();
        error = MsgF("The service socket %s is open to other users.", {path});
        return false;
    }
    return true;
}

bool TServiceServer::IsListening() const {
    return server->isListening();
}

// One signal may stand for several waiting connections, so the queue is emptied each time.
void TServiceServer::acceptPending() {
    while (QLocalSocket *socket = server->nextPendingConnection())
        accept(socket);
}

// A refused peer never enters the map, so it takes up no place; it is still sent the reason as a
// framed error before its socket closes.
void TServiceServer::accept(QLocalSocket *socket) {
    QString refusal;
    if (PeerUid(socket->socketDescriptor()) != AcceptedUid)
        refusal = Msg("refused: the service serves only its own user");
    else if (int(clients.size()) >= MaxConnections)
        refusal = Msg("refused: the service has too many connections open");
    if (!refusal.isEmpty()) {
        socket->write(FrameMessage(ErrorMessage(refusal)));
        CloseAfterWriting(socket);
        return;
    }
    // Numbers are not handed out again, so a delayed call for a client that has gone finds nothing
    // and cannot reach a newer one.
    const quint64 id = nextClient++;
    Client &client = clients[id];
    client.socket = socket;
    client.due = QDeadlineTimer(IdleLimitMs);
    // Checks four times per limit, but at least 10 ms and at most 1 s apart: a limit of 2000 ms is
    // checked every 500 ms, one of 30000 ms every second.
    if (!idleCheck->isActive())
        idleCheck->start(std::clamp(IdleLimitMs / 4, 10, 1000));
    connect(socket, &QLocalSocket::readyRead, this, [this, id] { readFrom(id); });
    // Queued, so that a Close or a Send that finds the peer gone never reports
    // the client gone from inside the call.
    connect(socket, &QLocalSocket::disconnected, this, [this, id] { drop(id); },
            Qt::QueuedConnection);
    // Bytes that came before readyRead was connected raise no further signal. The read is posted,
    // so that no message is handled from inside accept.
    if (socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, [this, id] { readFrom(id); });
}

// A receiver may run the event loop (an office starting), and the socket
// signals no bytes that come meanwhile: they are taken once it is done.
void TServiceServer::readFrom(quint64 id) {
    for (Client *client = find(id); client && client->socket->bytesAvailable() > 0;) {
        const QByteArray bytes = client->socket->readAll();
        // What a client sends after its close began is read and thrown away.
        if (client->closing)
            return;
        client->reader.feed(bytes);
        for (;;) {
            const std::optional<QJsonObject> message = client->reader.next();
            if (!message) {
                if (client->reader.failed())
                    return reject(id, client->reader.error());
                break;
            }
            if (const QString reason = CheckMessageShape(*message); !reason.isEmpty())
                return reject(id, reason);
            // Whole: it owes nothing until it begins the next.
            client->due.reset();
            emit messageReceived(id, *message);
            // The receiver may have closed the client, or stopped the server.
            client = find(id);
            if (!client || client->closing)
                return;
        }
        // The time for a message runs from its first part and is not renewed by later ones, so a
        // peer that sends a few bytes now and then still runs into the limit.
        if (client->reader.holdsPart() && !client->due)
            client->due = QDeadlineTimer(IdleLimitMs);
    }
}

// A connection that holds a place and says nothing whole in time is told so
// and closed, so that idle connections never keep runs out.
void TServiceServer::closeIdle() {
    // The numbers are gathered first, so that the walk over the map is finished before any client
    // is sent to or closed.
    std::vector<quint64> idle;
    for (const auto &[id, client] : clients) {
        if (!client.closing && client.due && client.due->hasExpired())
            idle.push_back(id);
    }
    for (const quint64 id : idle)
        reject(id, MsgF("no whole message within %d s", {QString::number(IdleLimitMs / 1000.0)}));
    // Clients being closed count until drop removes them. accept starts the timer again with the
    // next client.
    if (clients.empty())
        idleCheck->stop();
}

// The order matters: once Close has marked the client, Send would refuse the reason.
void TServiceServer::reject(quint64 id, const QString &reason) {
    Send(id, ErrorMessage(reason));
    Close(id);
}

// True means that the socket took the whole frame into its buffer, not that the peer has read it.
bool TServiceServer::Send(quint64 id, const QJsonObject &message) {
    Client *client = find(id);
    if (!client || client->closing || client->socket->state() != QLocalSocket::ConnectedState)
        return false;
    const QByteArray frame = FrameMessage(message);
    if (frame.size() - 4 > MaxServiceMessageBytes)
        return false;
    // Looks at what earlier messages left unsent, before this one is added, so the buffer can
    // exceed the bound by one frame. clientGone follows later, from the event loop.
    if (client->socket->bytesToWrite() > MaxUnsentBytes) {
        Close(id);
        return false;
    }
    return client->socket->write(frame) == frame.size();
}

// Only begins the close. The client stays in the map, marked, until the socket reports the
// disconnect and drop removes it; if the peer takes nothing, the abort after the grace period
// brings that about.
void TServiceServer::Close(quint64 id) {
    Client *client = find(id);
    if (!client || client->closing)
        return;
    client->closing = true;
    QTimer::singleShot(CloseGraceMs, client->socket, &QLocalSocket::abort);
    client->socket->disconnectFromServer();
}

// The client is erased before the signal, so a receiver that calls Send with this number just gets
// false. A number no longer in the map is ignored, which keeps clientGone from coming twice.
void TServiceServer::drop(quint64 id) {
    const auto found = clients.find(id);
    if (found == clients.end())
        return;
    found->second.socket->deleteLater();
    clients.erase(found);
    emit clientGone(id);
}

TServiceServer::Client *TServiceServer::find(quint64 id) {
    const auto found = clients.find(id);
    return found == clients.end() ? nullptr : &found->second;
}

void TServiceServer::Stop() {
    server->close();
    // Closing the server may already have removed the file; RemoveStaleSocket takes a missing one
    // as success.
    if (!socketPath.isEmpty()) {
        QString ignored;
        RemoveStaleSocket(socketPath, ignored);
    }
    socketPath.clear();
    idleCheck->stop();
    // The map is emptied before any signal goes out, so a receiver that calls back into the server
    // finds no half-closed clients.
    std::map<quint64, Client> gone;
    gone.swap(clients);
    for (auto &[id, client] : gone) {
        // Cut off first, so that the abort does not lead to drop; clientGone is emitted below
        // instead, once every socket has been dealt with.
        client.socket->disconnect(this);
        client.socket->abort();
        client.socket->deleteLater();
    }
    for (const auto &entry : gone)
        emit clientGone(entry.first);
}

// A run's end.

TServiceConnection::TServiceConnection() = default;

TServiceConnection::~TServiceConnection() = default;

bool TServiceConnection::Connect(const QString &socketPath, int timeoutMs) {
    Disconnect();
    errorText.clear();
    nothingListened = false;
    socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(socketPath);
    if (!socket->waitForConnected(timeoutMs)) {
        // Tells "no service there" from "one is there but did not answer". A refused connection
        // points to a socket file that nobody listens at any more; a path without a socket file
        // has no service either.
        nothingListened = socket->error() == QLocalSocket::ConnectionRefusedError ||
                          !IsSocketFile(socketPath);
        errorText = MsgF("No service answers at %s: %s", {socketPath, socket->errorString()});
        Disconnect();
        return false;
    }
    // Checked before anything is sent, so no request, with its paths and password, reaches another
    // user's process.
    if (PeerUid(socket->socketDescriptor()) != ::geteuid()) {
        errorText = MsgF("The service at %s is not this user's.", {socketPath});
        Disconnect();
        return false;
    }
    return true;
}

// Discards messages received but not yet taken as well. The error text stays, so callers can set
// it and then disconnect without losing the cause.
void TServiceConnection::Disconnect() {
    if (socket)
        socket->abort();
    socket.reset();
    reader = TFrameReader();
    received = {};
}

bool TServiceConnection::IsConnected() const {
    return socket && socket->state() == QLocalSocket::ConnectedState;
}

// Blocks until the socket has written everything, needing no event loop. An overlong message is
// refused before any of it is written, so the connection remains usable.
bool TServiceConnection::Send(const QJsonObject &message) {
    if (!IsConnected()) {
        errorText = Msg("The connection to the service is closed.");
        return false;
    }
    const QByteArray frame = FrameMessage(message);
    if (frame.size() - 4 > MaxServiceMessageBytes) {
        errorText = Msg("A message to the service is too long.");
        return false;
    }
    socket->write(frame);
    const QDeadlineTimer deadline(SendTimeoutMs);
    while (socket->bytesToWrite() > 0) {
        if (!socket->waitForBytesWritten(int(deadline.remainingTime()))) {
            errorText = MsgF("The message could not be sent to the service: %s",
                             {socket->errorString()});
            return false;
        }
    }
    return true;
}

// Hands out queued messages first, then whole ones already in the reader, and only then waits for
// the socket. One deadline spans all the reads a message in pieces may need; a timeout of 0 still
// returns what has already arrived.
std::optional<QJsonObject> TServiceConnection::Receive(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (received.empty()) {
        if (std::optional<QJsonObject> message = reader.next())
            received.push(*message);
        else if (reader.failed()) {
            // The reason is copied before Disconnect replaces the reader. The connection cannot go
            // on, as the start of the next message is unknown.
            errorText = MsgF("The service sent a bad message: %s", {reader.error()});
            Disconnect();
            return std::nullopt;
        } else if (!readMore(int(deadline.remainingTime())))
            return std::nullopt;
    }
    QJsonObject message = received.front();
    received.pop();
    return message;
}

// Feeds the reader what has arrived, waiting for it up to the time given.
bool TServiceConnection::readMore(int timeoutMs) {
    if (!socket)
        return false;
    if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(timeoutMs)) {
        // The text is set even when bytes turn out to have come after all and the method succeeds,
        // so it has a meaning only after a failure.
        if (socket->state() != QLocalSocket::ConnectedState)
            errorText = Msg("The service closed the connection.");
        else
            errorText = Msg("The service did not answer in time.");
        // What came with the close was read by the wait.
        if (socket->bytesAvailable() == 0)
            return false;
    }
    reader.feed(socket->readAll());
    return true;
}

// Returns the service's hello, or nothing with the reason in the error text: its own refusal, a
// malformed message, a closed connection or a timeout. The deadline covers the whole wait, so
// other messages arriving in between do not extend it.
std::optional<QJsonObject> TServiceConnection::Hello(int timeoutMs) {
    if (!Send(ServiceMessage(QStringLiteral("hello"))))
        return std::nullopt;
    const QDeadlineTimer deadline(timeoutMs);
    // Kept apart from the received queue, since Receive would otherwise hand the same messages
    // back to this loop. If A, hello and B arrive together, A is set aside, hello ends the loop
    // and B stays in the reader; later calls of Receive give A, then B.
    std::queue<QJsonObject> others;
    std::optional<QJsonObject> reply;
    while (!reply) {
        std::optional<QJsonObject> message = Receive(int(deadline.remainingTime()));
        if (!message)
            break;
        if (const QString problem = CheckMessageShape(*message); !problem.isEmpty()) {
            errorText = problem;
            break;
        }
        const QString type = message->value(QLatin1String("type")).toString();
        if (type == QLatin1String("hello"))
            reply = message;
        else if (type == QLatin1String("error")) {
            errorText = message->value(QLatin1String("reason")).toString();
            break;
        } else
            others.push(*message);
    }
    // What came before the hello stays for Receive, in its order.
    while (!received.empty()) {
        others.push(received.front());
        received.pop();
    }
    // Done on failure too, so messages set aside before a timeout or an error are not lost.
    received.swap(others);
    return reply;
}
