/*
 * Passes the service's start, reload and stop on to the notifier. Between Started and Stopping a
 * one-second timer repeats the status line, built from the JSON that StatusMessage returns. Reload
 * runs the service's own reload between Reloading and Ready, with the fresh status sent before
 * Ready.
 */
#include "watcher/systemdlink.h"

#include "app/commandline.h"
#include "support/catalog.h"
#include "support/journalstream.h"
#include "watcher/watchservice.h"

TSystemdLink::TSystemdLink(TWatchService &service, QObject *parent)
    : QObject(parent), service(service) {
    statusTimer.setInterval(StatusIntervalMs);
    connect(&statusTimer, &QTimer::timeout, this, &TSystemdLink::updateStatus);
}

void TSystemdLink::Started() {
    updateStatus();
    notifier.Ready();
    // Without an active notifier each tick would do nothing.
    if (notifier.IsActive())
        statusTimer.start();
}

void TSystemdLink::Reload() {
    notifier.Reloading();
    service.Reload();
    updateStatus();
    notifier.Ready();
}

void TSystemdLink::Stopping() {
    statusTimer.stop();
    notifier.Stopping();
}

void TSystemdLink::updateStatus() {
    if (notifier.IsActive())
        notifier.SetStatus(ServiceStatusLine(service.StatusMessage()));
}

QString ServiceStatusLine(const QJsonObject &status) {
    const auto number = [&status](const char *name) {
        // A figure missing from the status reads as 0.
        return QString::number(status.value(QLatin1String(name)).toInteger());
    };
    return MsgF("%d watch(es), %d queued, %d converted, %d failed",
                {number("watches"), number("queued"), number("converted"), number("failed")});
}

void WriteServiceLine(const QString &line, bool isError) {
    WriteConsoleLine(StandardErrorIsJournal() ? JournalLine(line, isError) : line, isError);
}
