#pragma once
// The offices of the running service, as a command-line run's pool: each
// conversion goes to the service, which logs it in the run's name, and its
// outcome comes back. Should the service go away, or send nothing for longer
// than a conversion may take, the conversions it had not answered, and every
// later one, run on offices of the run's own.

#include "app/servicechannel.h"
#include "engine/conversionpool.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QJsonObject;
class TServiceConnection;
struct TServedRun;

// The service of the data folder as a run finds it.
struct TServiceContact {
    // The service that takes the run; nullptr when none does.
    std::unique_ptr<TServiceConnection> connection;
    // The offices it converts on, its process id, and the run's place in
    // the line of runs that wait for their turn (0: served at once).
    int offices = 0;
    qint64 processId = 0;
    int placeInLine = 0;
    // Why a service that is there did not take the run (it refused it, did
    // not answer, or is another user's); empty when one took it, or when
    // none listens for the data folder.
    QString refusal;
};
TServiceContact ConnectToService(const QString &dataFolder);

// What the service of the data folder says of itself ({"type":"status",
// "pid":N, "watches":N, ...}); nothing when no service answers, with the
// reason, which names the socket tried: the one a service listens at when
// there is one.
std::optional<QJsonObject> QueryServiceStatus(const QString &dataFolder, QString &error);

// "--status": prints whether a service runs for the data folder and what it
// does; 0 when one runs, 3 when none does, 1 when one holds the folder but
// does not answer.
int ReportServiceStatus(const QString &dataFolder, const std::function<bool()> &folderHeld);

class ServedPool : public ConversionPool {
  public:
    using PoolMaker = std::function<std::unique_ptr<ConversionPool>(int size)>;
    // What the service is to do for the run beside each conversion, as it
    // stands when the conversion is handed over.
    using RunTerms = std::function<TServedRun()>;

    // At most size conversions at the service at once; offices the service
    // said it has, and its process id. ownPool makes the run's own offices
    // when they are needed: once the service is gone, or has sent nothing
    // for longer than SilenceLimitMs while the run waited for it.
    ServedPool(int size, std::unique_ptr<TServiceConnection> connection, int serviceOffices,
               qint64 serviceProcessId, PoolMaker ownPool, RunTerms runTerms);
    ~ServedPool() override;

    int size() const override { return capacity; }
    void setBounds(const OfficeBounds &bounds) override;
    bool startFirst(QString &errorText, const std::function<void()> &whileWaiting,
                    int wanted) override;
    void startOffices(int wanted) override;
    bool submit(const PooledConversion &conversion) override;
    bool usable(QString *reason = nullptr) const override;
    int pending() const override;
    int runningOffices() const override;
    std::optional<PooledOutcome> takeOutcome() override;
    std::optional<int> takeRestart() override;
    QStringList takeNotices() override;
    void waitForChange(int waitMs) override;
    // Asks the service to drop the conversions it has not begun, which come
    // back dropped; the others are waited for. Nothing is converted here
    // from then on.
    void dropWaiting() override;

    // Whether the service still converts for the run.
    bool Served() const { return connection != nullptr; }
    // How long the service may send nothing while the run waits for it: a
    // conversion's bound ("Conversion Timeout", as setBounds gave it) and
    // the margin for an office's start.
    qint64 SilenceLimitMs() const;
    int SilenceMarginMs = ServiceSilenceMarginSeconds * 1000;

  private:
    void receive(int waitMs);
    void handle(const QJsonObject &message);
    bool silentTooLong() const;
    void giveUp(const QString &notice);
    void convertWithOwnOffices(const QString &why);
    void dropAtService(const QList<quint64> &ids);

    int capacity;
    std::unique_ptr<TServiceConnection> connection;
    int serviceOffices;
    qint64 serviceProcessId;
    // Since the service last sent something, or the run began to wait for it.
    QElapsedTimer sinceHeard;
    // The run stopped: conversions not answered are dropped, none converted
    // here. Since the stop was sent, until the service said what it dropped.
    bool stopping = false;
    QElapsedTimer sinceStop;
    PoolMaker ownPool;
    RunTerms runTerms;
    std::unique_ptr<ConversionPool> own;
    OfficeBounds bounds;
    // Handed to the service and not answered yet, by ticket.
    std::map<quint64, ConversionRequest> atService;
    std::deque<PooledOutcome> answered;
    QStringList notices;
};
