#pragma once
// "quillmark --add FILE...": the files a file manager opens with the program
// go to the batch list of the window the user already has open for the data
// folder, or else open the window with them.
//
// The window listens on WindowSocketPath with the framing, the checks of the
// peer and the folder of servicechannel.h. One message travels:
//   program -> window  {"type":"add","paths":[absolute path, ...]}
//                                      reply {"type":"added","count":N}
//   window -> program  {"type":"error","reason":s} for a refused message

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class TServiceServer;

// Paths one message may hand over.
inline constexpr qsizetype MaxAddedPaths = 10000;

QJsonObject AddMessage(const QStringList &paths);
// The paths of a whole "add" message: a list of texts, each an absolute path
// of at most 4096 characters without a zero character, at most MaxAddedPaths
// of them. Nothing, with the reason, for anything else.
std::optional<QStringList> AddFromJson(const QJsonObject &message, QString &error);

// What the arguments ask of "--add".
struct TAddRequest {
    bool Requested = false; // "--add" is among them
    // Every other argument, absolute (relative ones are taken from the
    // current folder) and cleaned; after "--" even one that starts with "-".
    QStringList Paths;
    // Another option beside "--add": the run ends as for a usage error.
    QString UsageError;
};
TAddRequest ReadAddRequest(const QStringList &arguments, const QString &currentDir);

// What became of handing the paths to a window.
enum class THandOver {
    Handed,   // the window took them
    NoWindow, // nothing listens for the data folder: open the window
    Refused,  // a window answered but did not take them (the error says why)
};
// Connects to the window of the data folder and hands it the paths.
THandOver HandToWindow(const QString &dataFolder, const QStringList &paths, QString &error);

// What "--add" does before any window is made: nothing (nullopt) when no
// window of the data folder listens, so that the caller opens one with the
// paths; otherwise the exit code: 0 when the window took them, 1, with the
// reason on standard error, when it refused them.
std::optional<int> HandOverAdd(const TAddRequest &add, const QString &dataFolder);

// The window's end: takes "add" messages of its own user, answers each and
// passes its paths on. Anything else is refused and its connection closed;
// the window goes on.
class TWindowChannel : public QObject {
    Q_OBJECT

  public:
    explicit TWindowChannel(QObject *parent = nullptr);
    ~TWindowChannel() override;

    // Listens at the data folder's window socket. False, with the reason,
    // when another window listens there already or the socket cannot be made;
    // a socket left by a window that has ended is replaced.
    bool Listen(const QString &dataFolder, QString &error);
    bool IsListening() const;
    QString SocketPath() const;

  signals:
    // The paths of an "add" message, after it was answered.
    void pathsAdded(const QStringList &paths);

  private:
    void onMessage(quint64 client, const QJsonObject &message);

    TServiceServer *server;
};
