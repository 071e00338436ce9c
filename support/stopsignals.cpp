/*
 * Passes the first stop signal to the event loop and lets a second one end the process. The
 * handler stores the number, which also marks that one has come, and writes a byte to wake the
 * notifier. The loop then empties the pipe and emits the stored number, not the byte.
 */
#include "support/stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};
volatile sig_atomic_t firstSignal = 0;

void onSignal(int signalNumber) {
    const int savedErrno = errno;
    // A second signal, of the same kind or another that was taken over, gets its default action
    // back and is raised again. It is blocked while its own handler runs, so it takes effect when
    // the handler returns.
    if (firstSignal != 0) {
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
    } else {
        firstSignal = signalNumber;
        const char byte = char(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    }
    errno = savedErrno;
}
} // namespace

TStopSignals::TStopSignals(std::initializer_list<int> signalNumbers, QObject *parent)
    : QObject(parent) {
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // Cleared before the handlers are installed, so that a signal seen by an earlier instance does
    // not make the next one count as the second.
    firstSignal = 0;
    notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TStopSignals::onReadable);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : signalNumbers) {
        // Only signals really taken over are noted, as the destructor resets just those.
        if (::sigaction(signalNumber, &action, nullptr) == 0)
            taken << signalNumber;
    }
}

TStopSignals::~TStopSignals() {
    for (int signalNumber : std::as_const(taken))
        ::signal(signalNumber, SIG_DFL);
}

int TStopSignals::Received() const {
    return firstSignal;
}

void TStopSignals::onReadable() {
    char byte = 0;
    while (::read(signalPipe[0], &byte, 1) > 0) {
    }
    if (firstSignal != 0)
        emit received(firstSignal);
}

QString SignalName(int signalNumber) {
    switch (signalNumber) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QString::number(signalNumber);
    }
}
