#pragma once
// What a service started by systemd tells it (Type=notify): that it is ready,
// reloading or stopping, a status line, and watchdog pings. Messages are the
// datagrams of the documented notification protocol, sent to $NOTIFY_SOCKET
// (a path, or an abstract address starting with '@'). Without that variable,
// as outside systemd, every call does nothing.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class TServiceNotifier : public QObject {
    Q_OBJECT

  public:
    // Takes NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID out of the
    // environment, so that the processes the service starts (its offices)
    // never speak for it. With a watchdog interval meant for this process,
    // pings at half of it from the event loop of this thread: a loop that
    // hangs stops them, and systemd restarts the service.
    explicit TServiceNotifier(QObject *parent = nullptr);
    ~TServiceNotifier() override;

    // Whether systemd listens.
    bool IsActive() const { return socketFd >= 0; }
    // The interval systemd expects pings within, in microseconds; 0 for none.
    qint64 WatchdogUsec() const { return watchdogUsec; }

    void Ready();
    void Reloading();
    void Stopping();
    // Sent only when it differs from the status sent last.
    void SetStatus(const QString &status);

    // One message of "NAME=value" lines; false when it could not be sent.
    bool Send(const QByteArray &message);

  private:
    void openSocket(const QByteArray &address);
    void startWatchdog();

    int socketFd = -1;
    QByteArray socketAddress; // as sockaddr_un's sun_path takes it
    qint64 watchdogUsec = 0;
    QString sentStatus;
    QTimer watchdogTimer;
};
