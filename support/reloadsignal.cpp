/*
 * Turns a signal into a Qt signal by way of a pipe: the handler writes a byte, and the notifier
 * wakes the event loop, which empties the pipe and emits once.
 */
#include "support/reloadsignal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The handler can reach nothing but this.
int reloadPipe[2] = {-1, -1};

void onSignal(int) {
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a request.
    [[maybe_unused]] const ssize_t written = ::write(reloadPipe[1], &byte, 1);
    errno = savedErrno;
}
} // namespace

TReloadSignal::TReloadSignal(int signalNumber, QObject *parent) : QObject(parent) {
    // The pipe outlives the object, and a later instance uses it again.
    if (reloadPipe[0] < 0 && ::pipe2(reloadPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier = new QSocketNotifier(reloadPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TReloadSignal::onReadable);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(signalNumber, &action, nullptr) == 0)
        taken = signalNumber;
}

TReloadSignal::~TReloadSignal() {
    if (taken != 0)
        ::signal(taken, SIG_DFL);
}

void TReloadSignal::onReadable() {
    char bytes[64];
    bool any = false;
    // Reads until the non-blocking pipe is empty: three waiting bytes give one received().
    while (::read(reloadPipe[0], bytes, sizeof bytes) > 0)
        any = true;
    if (any)
        emit received();
}
