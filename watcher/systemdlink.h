#pragma once
// The watch service as systemd runs it (Type=notify): ready once its watches
// run and its socket listens, a status line that follows its counts, reloads
// told as such, and the start of a stop. Outside systemd it does nothing.

#include "support/servicenotifier.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>

class TWatchService;

class TSystemdLink : public QObject {
    Q_OBJECT

  public:
    // Made before the service starts anything: the processes started after
    // it never see systemd's variables.
    explicit TSystemdLink(TWatchService &service, QObject *parent = nullptr);

    // The service started: ready, with its status, which is then kept current.
    void Started();
    // Reads the service's settings and watch list again, telling systemd.
    void Reload();
    // A stop begins.
    void Stopping();

    // How often the status is compared with the one sent.
    static constexpr int StatusIntervalMs = 1000;

  private:
    void updateStatus();

    TWatchService &service;
    TServiceNotifier notifier;
    QTimer statusTimer;
};

// The status line of the service's figures ("2 watch(es), 0 queued, ...").
QString ServiceStatusLine(const QJsonObject &status);

// Writes a line of the service to standard output, or standard error for an
// error line, in the journal's form when systemd passes the output on to it.
void WriteServiceLine(const QString &line, bool isError);
