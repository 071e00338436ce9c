#pragma once
// The watch service: every checked watch of "watcher.ini" run without a
// window, until a stop signal. One service at a time per data folder; it
// follows changes of the list file, prints every log line as it is logged and
// keeps the day logs. It also converts for the command-line runs of its user
// that hand it their files over its socket, on the same offices as its
// watches, and logs those files in each run's name (the runs print them).

#include "app/batchrun.h"
#include "app/conversionlog.h"
#include "app/servicechannel.h"
#include "engine/formatlist.h"
#include "jobs/joblist.h"
#include "watcher/watchlist.h"
#include "watcher/watchruntime.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>

// True for "/watch", "--watch" or "--serve" among the arguments after the program.
bool IsWatchServiceStart(const QStringList &arguments);
// True for "--serve": the service without its watches.
bool IsServeOnlyStart(const QStringList &arguments);

// True for "--no-catch-up": the watches only follow changes.
bool IsNoCatchUpStart(const QStringList &arguments);

// True while a service holds the data folder, with its watches or without.
bool IsServiceRunning(const QString &dataFolder);
// True while a service runs the watches of the data folder.
bool IsWatchServiceRunning(const QString &dataFolder);

class TWatchService : public QObject {
    Q_OBJECT

  public:
    explicit TWatchService(QObject *parent = nullptr);

    // Whether the checked watches run; without them the service only serves.
    bool RunWatches = true;
    // Whether a watch that starts first queues the documents of its folder
    // without a current page (those that came or failed before a restart).
    bool CatchUpAtStart = true;
    ~TWatchService() override;

    // Takes the data folder, loads the settings and the list and starts the
    // checked watches. False, after printing why, when another service holds
    // the data folder.
    bool Start();
    // Stops every watch at once; once no file is being handled, lets the
    // conversions in progress finish, quits the offices, saves the logs and
    // emits stopped(). Safe to call from inside a conversion's event
    // processing; runs once.
    void RequestStop();
    // The same without waiting for the file being handled (the end of the
    // program).
    void Stop();
    // Reads set.ini and watcher.ini again, the list also when its bytes are
    // the same, and goes on with what they say. Nothing once a stop began.
    void Reload();

    // How long after the list file changed it is read again.
    int ReloadDelayMs = 500;
    // Command-line runs converted for at once; later ones wait their turn,
    // their conversions held until it comes.
    int MaxRuns = MaxServedRuns;
    // How often the service looks whether the process that runs the watches
    // (a window) has let them go.
    static constexpr int LockRetryMs = 1000;

    TWatchList &List() { return list; }
    TConversionLog &Log() { return log; }
    TServiceServer &Server() { return server; }
    // What "--status" is told.
    QJsonObject StatusMessage() const;

  signals:
    void stopped();

  private:
    void loadSettings();
    void startWatches();
    void takeOverWatches();
    void reloadList();
    void keepWatches();
    void watchListFile();
    int runningWatches() const;
    // Of those, the ones whose folder is gone.
    int watchesWithoutFolder() const;

    // A command-line run the service converts for, from its hello (or its
    // first conversion) until it leaves.
    struct ServedRun {
        bool admitted = false;
        // What it sent while it waited for its turn, in order.
        std::deque<TServedConversion> held;
        // Its conversions queued or under way, not answered yet.
        int pending = 0;
        // The log its files are written in; a conversion in progress keeps
        // it after the run is gone.
        std::shared_ptr<TConversionLog> log;
    };

    void serve(quint64 client, const QJsonObject &message);
    void convertFor(quint64 client, const QJsonObject &message);
    ServedRun &runOf(quint64 client);
    int placeInLine(quint64 client) const;
    void queueFor(quint64 client, const TServedConversion &conversion);
    void stopRun(quint64 client);
    void runGone(quint64 client);
    void admitWaitingRuns();
    void sendHeartbeats();
    std::shared_ptr<TConversionLog> logOfRun(ServedRun &served, const TServedRun &run);
    void countOutcome(bool converted);

    QString dataFolder;
    QString listFile;
    int lockFd = -1;
    bool started = false;
    bool ended = false;

    TConversionLog log;
    TJobList jobs;
    TFormatList formats;
    TBatchRun batch;
    TWatchList list;
    TWatchRuntime runtime;

    QFileSystemWatcher listWatcher;
    QTimer reloadTimer;
    QTimer lockTimer;
    QTimer stopTimer;
    QByteArray loadedList;

    TServiceServer server;
    // The runs, by client; those waiting for their turn, first come first.
    std::map<quint64, ServedRun> runs;
    std::deque<quint64> waitingRuns;
    int admittedRuns = 0;
    QTimer heartbeatTimer;
    // Files converted and failed since the start, watched and served.
    int convertedCount = 0;
    int failedCount = 0;
};
