/*
 * Sends service states to systemd as datagrams over a Unix socket. The constructor takes the
 * address and the watchdog settings from the environment, opens the socket and, if asked to,
 * starts a timer that pings. The state calls, the status and the pings all go through Send(),
 * which does nothing without a socket.
 */
#include "support/servicenotifier.h"

#include <QCoreApplication>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
QByteArray TakeEnvironment(const char *name) {
    const QByteArray value = qgetenv(name);
    // Removed for the whole process, so a second notifier made later finds no address and stays
    // inactive.
    qunsetenv(name);
    return value;
}

// CLOCK_MONOTONIC in microseconds, as systemd pairs it with RELOADING=1.
qint64 MonotonicUsec() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // 5 s and 250000999 ns give 5250000: the rest below a microsecond is dropped.
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
} // namespace

TServiceNotifier::TServiceNotifier(QObject *parent) : QObject(parent) {
    const QByteArray address = TakeEnvironment("NOTIFY_SOCKET");
    const QByteArray usec = TakeEnvironment("WATCHDOG_USEC");
    const QByteArray pid = TakeEnvironment("WATCHDOG_PID");
    // Must come before the watchdog check below, which asks IsActive().
    openSocket(address);
    // Without WATCHDOG_PID the interval is meant for whoever reads it.
    const bool ownWatchdog =
        pid.isEmpty() || pid.toLongLong() == QCoreApplication::applicationPid();
    bool isNumber = false;
    const qint64 interval = usec.toLongLong(&isNumber);
    if (IsActive() && ownWatchdog && isNumber && interval > 0) {
        watchdogUsec = interval;
        startWatchdog();
    }
}

TServiceNotifier::~TServiceNotifier() {
    if (socketFd >= 0)
        ::close(socketFd);
}

void TServiceNotifier::openSocket(const QByteArray &address) {
    // A path too long for the address, or one that is neither absolute nor
    // abstract, is no address systemd gives.
    if (address.size() < 2 || address.size() >= int(sizeof(sockaddr_un::sun_path)) ||
        (address[0] != '/' && address[0] != '@'))
        return;
    socketAddress = address;
    // An abstract address begins with a NUL byte in sun_path; '@' is only its written form.
    if (socketAddress[0] == '@')
        socketAddress[0] = '\0';
    socketFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

void TServiceNotifier::startWatchdog() {
    // Half the interval, turned into milliseconds: 30000000 gives 15000. An interval under 2000
    // would give 0, so 1 is the least.
    const qint64 halfMs = std::max<qint64>(1, watchdogUsec / 2000);
    watchdogTimer.setInterval(int(std::min<qint64>(halfMs, INT_MAX)));
    connect(&watchdogTimer, &QTimer::timeout, this, [this] { Send("WATCHDOG=1"); });
    watchdogTimer.start();
}

bool TServiceNotifier::Send(const QByteArray &message) {
    if (!IsActive())
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(socketAddress.cbegin(), socketAddress.cend(), address.sun_path);
    // The exact length matters: in an abstract name each byte counts, so trailing zeros would make
    // it another address. A path still ends in a zero, as the structure is cleared and
    // openSocket() keeps the path shorter than sun_path.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(socketAddress.size()));
    return ::sendto(socketFd, message.constData(), size_t(message.size()), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr *>(&address), length) == message.size();
}

void TServiceNotifier::Ready() {
    Send("READY=1");
}

void TServiceNotifier::Reloading() {
    Send("RELOADING=1\nMONOTONIC_USEC=" + QByteArray::number(MonotonicUsec()));
}

void TServiceNotifier::Stopping() {
    Send("STOPPING=1");
}

void TServiceNotifier::SetStatus(const QString &status) {
    if (!IsActive() || status == sentStatus)
        return;
    // A line break would end the value.
    QString line = status;
    line.replace(u'\n', u' ');
    // Remembered only once sent, so the same status is tried again after a failure. The text is
    // kept as given, line breaks included, because the next call compares it with its own
    // argument.
    if (Send("STATUS=" + line.toUtf8()))
        sentStatus = status;
}
