/*
 * Carries one "add" message from a short program run to the open window, and holds both ends of
 * that talk. On the sending side ReadAddRequest makes the arguments absolute, and HandOverAdd
 * sends them through HandToWindow and turns the outcome into an exit code. On the window's side
 * TWindowChannel checks the message with AddFromJson, answers, closes the connection and only then
 * passes the paths on. The two ends meet at the socket path derived from the data folder, so both
 * must be given the same folder.
 */
#include "app/windowchannel.h"

#include "app/commandline.h"
#include "app/commandoptions.h"
#include "app/servicechannel.h"
#include "support/catalog.h"

#include <QDir>
#include <QJsonArray>

namespace {
// Counted in UTF-16 units, as QString::size does, not in bytes.
constexpr qsizetype MaxPathChars = 4096;
// A window that answers takes the paths at once; the dialogs come after.
constexpr int ConnectTimeoutMs = 2000;
constexpr int ReplyTimeoutMs = 10000;

const QString AddType = QStringLiteral("add");
const QString AddedType = QStringLiteral("added");

// An empty result means the path is accepted. The length is tested before the path is quoted in a
// message, so an overlong text is never echoed back.
QString PathProblem(const QJsonValue &value) {
    if (!value.isString())
        return Msg("A path of the \"add\" message is not a text.");
    const QString path = value.toString();
    if (path.size() > MaxPathChars)
        return MsgF("A path of the \"add\" message is longer than %d characters.",
                    {QString::number(MaxPathChars)});
    // isAbsolutePath judges by the start of the text, so a zero character further on needs its own
    // test.
    if (path.contains(QChar(0)) || !QDir::isAbsolutePath(path))
        return MsgF("The path \"%s\" of the \"add\" message is not an absolute path.", {path});
    return {};
}
} // namespace

QJsonObject AddMessage(const QStringList &paths) {
    return ServiceMessage(AddType, {{QLatin1String("paths"), QJsonArray::fromStringList(paths)}});
}

// Callers must test the result, not the error text. An empty list is valid and is answered with a
// count of 0.
std::optional<QStringList> AddFromJson(const QJsonObject &message, QString &error) {
    if (!CheckMessageOfType(message, AddType, error))
        return std::nullopt;
    const QJsonValue value = message.value(QLatin1String("paths"));
    if (!value.isArray()) {
        error = Msg("The \"add\" message holds no list of paths.");
        return std::nullopt;
    }
    const QJsonArray items = value.toArray();
    // Exactly MaxAddedPaths items still pass; a longer list is refused before any item is looked
    // at.
    if (items.size() > MaxAddedPaths) {
        error =
            MsgF("The \"add\" message holds more than %d paths.", {QString::number(MaxAddedPaths)});
        return std::nullopt;
    }
    QStringList paths;
    for (const QJsonValue &item : items) {
        error = PathProblem(item);
        if (!error.isEmpty())
            return std::nullopt;
        paths << item.toString();
    }
    return paths;
}

// With the current folder /home/u, "--add a.txt -- -b.txt" gives /home/u/a.txt and /home/u/-b.txt.
TAddRequest ReadAddRequest(const QStringList &arguments, const QString &currentDir) {
    TAddRequest request;
    bool optionsEnded = false;
    for (const QString &argument : arguments.mid(1)) {
        // Only the first "--" ends the options; a second one is taken as a file name.
        if (!optionsEnded && argument == u"--") {
            optionsEnded = true;
        } else if (!optionsEnded && IsOptionArgument(argument, QStringLiteral("--add"))) {
            request.Requested = true;
        } else if (!optionsEnded && IsDashWord(argument)) {
            if (request.UsageError.isEmpty())
                request.UsageError =
                    MsgF("The option --add takes files and folders only, not %s", {argument});
        } else {
            // The window has a current folder of its own and refuses relative paths, so they are
            // resolved here: "../x" from /home/u becomes /home/x.
            request.Paths << QDir::cleanPath(QDir(currentDir).absoluteFilePath(argument));
        }
    }
    // Without "--add" the paths and any usage error gathered on the way are dropped.
    if (!request.Requested)
        request = {};
    return request;
}

// Only a failed connection counts as NoWindow. A failure after that is Refused, so the caller does
// not open a second window beside one that answered.
THandOver HandToWindow(const QString &dataFolder, const QStringList &paths, QString &error) {
    error.clear();
    TServiceConnection connection;
    if (!connection.Connect(WindowSocketPath(dataFolder), ConnectTimeoutMs))
        return THandOver::NoWindow;
    if (!connection.Send(AddMessage(paths))) {
        error = connection.ErrorText();
        return THandOver::Refused;
    }
    const std::optional<QJsonObject> reply = connection.Receive(ReplyTimeoutMs);
    if (!reply) {
        error = connection.ErrorText();
        return THandOver::Refused;
    }
    // Looked at before the type check, so that the user sees the window's own reason and not a
    // complaint about an unexpected type.
    if (reply->value(QLatin1String("type")).toString() == u"error") {
        error = reply->value(QLatin1String("reason")).toString();
        return THandOver::Refused;
    }
    if (!CheckMessageOfType(*reply, AddedType, error))
        return THandOver::Refused;
    return THandOver::Handed;
}

std::optional<int> HandOverAdd(const TAddRequest &add, const QString &dataFolder) {
    QString error;
    switch (HandToWindow(dataFolder, add.Paths, error)) {
    case THandOver::Handed:
        return 0;
    case THandOver::NoWindow:
        return std::nullopt;
    case THandOver::Refused:
        break;
    }
    WriteConsoleLine(MsgF("The open Quillmark window did not take the files: %s", {error}), true);
    return 1;
}

TWindowChannel::TWindowChannel(QObject *parent)
    : QObject(parent), server(new TServiceServer(this)) {
    connect(server, &TServiceServer::messageReceived, this, &TWindowChannel::onMessage);
}

TWindowChannel::~TWindowChannel() = default;

bool TWindowChannel::Listen(const QString &dataFolder, QString &error) {
    const QString path = WindowSocketPath(dataFolder);
    // A socket that answers is another window's; one that does not is left
    // over and Listen replaces it.
    TServiceConnection probe;
    if (probe.Connect(path, ConnectTimeoutMs)) {
        error = MsgF("Another Quillmark window listens at %s.", {path});
        return false;
    }
    return server->Listen(path, error);
}

bool TWindowChannel::IsListening() const {
    return server->IsListening();
}

QString TWindowChannel::SocketPath() const {
    return server->SocketPath();
}

void TWindowChannel::onMessage(quint64 client, const QJsonObject &message) {
    QString error;
    const std::optional<QStringList> paths = AddFromJson(message, error);
    // The answer goes out before pathsAdded, so the waiting program does not depend on how long
    // the receivers take. The count fits an int because AddFromJson caps the list.
    server->Send(client,
                 paths ? ServiceMessage(AddedType, {{QLatin1String("count"), int(paths->size())}})
                       : ErrorMessage(error));
    server->Close(client);
    if (paths)
        emit pathsAdded(*paths);
}
