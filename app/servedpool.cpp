/*
 * Lets a command-line run convert through a service that is already running, and falls back to a
 * pool of its own when that service fails. ConnectToService finds the service and
 * QueryServiceStatus asks one for its state. ServedPool then sends each conversion over the
 * connection and keeps it in atService until an outcome or a drop moves it to answered, where
 * takeOutcome collects it. If the connection is given up, giveUp passes what is left in atService
 * to ownPool's offices, or drops it when the run is stopping. The connection and the own pool are
 * never in use together.
 */
#include "app/servedpool.h"

#include "app/commandline.h"
#include "app/servicechannel.h"
#include "support/catalog.h"

#include <QCoreApplication>
#include <QJsonObject>

namespace {
constexpr int ConnectTimeoutMs = 1000;
constexpr int AnswerTimeoutMs = 3000;
// A run that stopped waits this long for the service to say which of its
// conversions it dropped.
constexpr int StopAnswerLimitMs = 5000;

// Rounds to the nearest second: 1499 ms gives "1", 1500 ms gives "2".
QString Seconds(qint64 ms) {
    return QString::number((ms + 500) / 1000);
}
} // namespace

// Tries the candidate sockets in order and keeps the first that answers the hello. A place where
// nothing listened is no refusal; of the other problems the first is kept, and a later success
// clears it. When no candidate answers, the contact returned has no connection.
TServiceContact ConnectToService(const QString &dataFolder) {
    TServiceContact contact;
    for (const QString &socketPath : ServiceSocketCandidates(dataFolder)) {
        auto connection = std::make_unique<TServiceConnection>();
        if (!connection->Connect(socketPath, ConnectTimeoutMs)) {
            if (!connection->NothingListened() && contact.refusal.isEmpty())
                contact.refusal = connection->ErrorText();
            continue;
        }
        const std::optional<QJsonObject> hello = connection->Hello(AnswerTimeoutMs);
        if (!hello) {
            if (contact.refusal.isEmpty())
                contact.refusal = MsgF("at %s: %s", {socketPath, connection->ErrorText()});
            continue;
        }
        contact.connection = std::move(connection);
        // A missing or non-numeric "offices" reads as 0 and is raised to 1, so a connected service
        // counts as having at least one office.
        contact.offices = std::max(1, hello->value("offices").toInt());
        contact.processId = qint64(hello->value("pid").toDouble());
        contact.placeInLine = std::max(0, hello->value("place").toInt());
        contact.refusal.clear();
        break;
    }
    return contact;
}

// Every place a service may listen is asked. What went wrong is told of the
// socket a service listens at, when one is there; else of the first place.
std::optional<QJsonObject> QueryServiceStatus(const QString &dataFolder, QString &error) {
    error.clear();
    bool errorOfListener = false;
    for (const QString &socketPath : ServiceSocketCandidates(dataFolder)) {
        TServiceConnection connection;
        QString problem;
        bool listener = true;
        if (!connection.Connect(socketPath, ConnectTimeoutMs)) {
            problem = connection.ErrorText();
            listener = !connection.NothingListened();
        } else {
            std::optional<QJsonObject> reply;
            if (connection.Send(ServiceMessage("status")))
                reply = connection.Receive(AnswerTimeoutMs);
            const QString type = reply ? reply->value("type").toString() : QString();
            if (type == u"status")
                return reply;
            problem =
                MsgF("%s: %s", {socketPath, type == u"error" ? reply->value("reason").toString()
                                                             : connection.ErrorText()});
        }
        // The first problem is kept until a listening socket has one, which replaces it once. If
        // the first place has no listener and the next two time out, the second place's error is
        // the one returned.
        if (error.isEmpty() || (listener && !errorOfListener)) {
            error = problem;
            errorOfListener = listener;
        }
    }
    return std::nullopt;
}

// Returns 0 when a service answered, 1 when none did but the data folder is held, and 3 when none
// did and it is free. folderHeld is called only after the query failed.
int ReportServiceStatus(const QString &dataFolder, const std::function<bool()> &folderHeld) {
    QString error;
    const std::optional<QJsonObject> status = QueryServiceStatus(dataFolder, error);
    if (!status) {
        const bool held = folderHeld();
        WriteConsoleLine(held ? MsgF("A Quillmark service holds the data folder %s but does not "
                                     "answer: %s",
                                     {dataFolder, error})
                              : MsgF("No Quillmark service runs for the data folder %s",
                                     {dataFolder}),
                         held);
        return held ? 1 : 3;
    }
    const auto number = [&](const char *key) {
        return QString::number(qint64(status->value(QLatin1String(key)).toDouble()));
    };
    WriteConsoleLine(MsgF("Quillmark service for %s: running, pid %s", {dataFolder, number("pid")}),
                     false);
    WriteConsoleLine(MsgF("offices: %s busy, %s idle", {number("busy"), number("idle")}), false);
    WriteConsoleLine(MsgF("queued: %s files of %s command-line runs",
                          {number("queued"), number("clients")}),
                     false);
    WriteConsoleLine(MsgF("waiting for their turn: %s command-line runs", {number("waiting")}),
                     false);
    WriteConsoleLine(MsgF("since start: %s converted, %s failed",
                          {number("converted"), number("failed")}),
                     false);
    WriteConsoleLine(MsgF("watches running: %s", {number("watches")}), false);
    if (status->value("foldersGone").toInt() > 0)
        WriteConsoleLine(MsgF("of them, watching a folder that is gone: %s (each is watched "
                              "again once its folder is back)",
                              {number("foldersGone")}),
                         false);
    return 0;
}

// Starts out served by the connection; ownPool is only stored here, and giveUp calls it if offices
// of the run's own are needed.
ServedPool::ServedPool(int size, std::unique_ptr<TServiceConnection> connection, int serviceOffices,
                       qint64 serviceProcessId, PoolMaker ownPool, RunTerms runTerms)
    : capacity(std::max(1, size)), connection(std::move(connection)),
      serviceOffices(std::max(1, serviceOffices)), serviceProcessId(serviceProcessId),
      ownPool(std::move(ownPool)),
      runTerms(std::move(runTerms)) {
    sinceHeard.start();
}

ServedPool::~ServedPool() = default;

// The bounds are kept even without an own pool: SilenceLimitMs reads the conversion timeout from
// them, and giveUp hands them to a pool made later.
void ServedPool::setBounds(const OfficeBounds &newBounds) {
    bounds = newBounds;
    if (own)
        own->setBounds(bounds);
}

// With a service there is nothing to start, so this succeeds at once. It does so too when a stop
// has left neither connection nor own pool.
bool ServedPool::startFirst(QString &errorText, const std::function<void()> &whileWaiting,
                            int wanted) {
    if (connection || !own)
        return true;
    return own->startFirst(errorText, whileWaiting, wanted);
}

void ServedPool::startOffices(int wanted) {
    if (!connection && own)
        own->startOffices(wanted);
}

bool ServedPool::submit(const PooledConversion &conversion) {
    if (connection) {
        // Answers that have come in are taken first, as each frees a place. With a capacity of 4
        // and 4 conversions unanswered, the new one is refused until an outcome arrives. Receiving
        // can also end the connection, hence the second look at it here and below.
        receive(0);
        if (connection && int(atService.size()) >= capacity)
            return false;
    }
    if (!connection) {
        if (own)
            return own->submit(conversion);
        // Stopped, the service gone: nothing more is converted.
        answered.push_back({conversion.ticket, {}, false, true});
        return true;
    }
    // The silence the run minds begins when it starts to wait.
    if (atService.empty())
        sinceHeard.restart();
    // The entry must be in atService before the send: if sending fails, giveUp finds it there with
    // the others and converts or drops it. That is why true is returned even then, as the ticket
    // will still get its outcome.
    atService.emplace(conversion.ticket, conversion.request);
    if (!connection->Send(ConvertMessage(conversion.ticket, conversion.request, runTerms())))
        convertWithOwnOffices(connection->ErrorText());
    return true;
}

// Without a connection or an own pool the answer is still true, because submit goes on accepting
// conversions and answers them as dropped.
bool ServedPool::usable(QString *reason) const {
    return connection || !own || own->usable(reason);
}

// A ticket counts from submit until its outcome is taken, wherever it is: at the service, answered
// but not collected, or in the own pool.
int ServedPool::pending() const {
    return int(atService.size() + answered.size()) + (own ? own->pending() : 0);
}

int ServedPool::runningOffices() const {
    if (connection)
        return serviceOffices;
    return own ? own->runningOffices() : 0;
}

std::optional<PooledOutcome> ServedPool::takeOutcome() {
    if (connection)
        receive(0);
    // Outcomes the service gave before it was left are still queued here after the switch, so they
    // go out ahead of the own pool's.
    if (!answered.empty()) {
        PooledOutcome outcome = std::move(answered.front());
        answered.pop_front();
        return outcome;
    }
    return own ? own->takeOutcome() : std::nullopt;
}

std::optional<int> ServedPool::takeRestart() {
    return own ? own->takeRestart() : std::nullopt;
}

QStringList ServedPool::takeNotices() {
    QStringList taken = std::exchange(notices, {});
    if (own)
        taken << own->takeNotices();
    return taken;
}

// Returns at once while an outcome waits to be taken; otherwise the caller would sit out waitMs
// with a result ready.
void ServedPool::waitForChange(int waitMs) {
    if (!answered.empty())
        return;
    if (connection)
        receive(waitMs);
    else if (own)
        own->waitForChange(waitMs);
}

// Only the first call acts. stopping has to be set before the send, since a failed send ends in
// giveUp, which then drops the conversions instead of starting offices for them.
void ServedPool::dropWaiting() {
    if (std::exchange(stopping, true))
        return;
    if (!connection) {
        if (own)
            own->dropWaiting();
        return;
    }
    // With nothing at the service there is nothing to drop, so no stop is sent and the answer
    // limit does not start to run.
    if (atService.empty())
        return;
    sinceStop.start();
    if (!connection->Send(ServiceMessage("stop")))
        convertWithOwnOffices(connection->ErrorText());
}

// Takes every message that came, waiting up to waitMs for the first.
void ServedPool::receive(int waitMs) {
    // Only the first pass waits; later ones use 0 and drain what is already there. handle can give
    // the connection up, so the loop tests it before each pass.
    for (int wait = waitMs; connection; wait = 0) {
        const std::optional<QJsonObject> message = connection->Receive(wait);
        if (message) {
            sinceHeard.restart();
            handle(*message);
            continue;
        }
        // Reached only when no message came. A lost connection is looked at first, then the limit
        // for answering a stop, then the general silence; each ends the connection.
        if (!connection->IsConnected())
            convertWithOwnOffices(connection->ErrorText());
        else if (stopping && sinceStop.isValid() && sinceStop.elapsed() > StopAnswerLimitMs)
            giveUp(MsgF("The Quillmark service (pid %s) did not answer the stop in %s s; the run "
                        "stops waiting for it.",
                        {QString::number(serviceProcessId), Seconds(StopAnswerLimitMs)}));
        else if (silentTooLong())
            giveUp(stopping ? MsgF("The Quillmark service (pid %s) has not answered for %s s; "
                                   "the run stops waiting for it.",
                                   {QString::number(serviceProcessId), Seconds(SilenceLimitMs())})
                            : MsgF("The Quillmark service (pid %s) has not answered for %s s; "
                                   "the run converts its remaining files itself.",
                                   {QString::number(serviceProcessId), Seconds(SilenceLimitMs())}));
        return;
    }
}

// A service that sends nothing, not even that it is alive, while the run
// waits for it longer than a conversion may take is taken for hung.
bool ServedPool::silentTooLong() const {
    return !atService.empty() && sinceHeard.elapsed() > SilenceLimitMs();
}

// A timeout of 120 s gives 120000 ms plus the margin; a negative timeout counts as 0, leaving the
// margin alone.
qint64 ServedPool::SilenceLimitMs() const {
    return qint64(std::max(0, bounds.conversionTimeout)) * 1000 + SilenceMarginMs;
}

void ServedPool::handle(const QJsonObject &message) {
    const QString type = message.value("type").toString();
    if (type == u"error") {
        convertWithOwnOffices(message.value("reason").toString());
        return;
    }
    QString error;
    if (type == u"stopped") {
        const std::optional<QList<quint64>> ids = StoppedIdsFromJson(message, error);
        if (!ids) {
            convertWithOwnOffices(error);
            return;
        }
        // The stop is answered, so its limit no longer applies. Conversions the service did not
        // list stay in atService, and their outcomes are still awaited under the silence limit.
        sinceStop.invalidate();
        dropAtService(*ids);
        return;
    }
    // Anything else ("alive" among it) only says the service is there.
    if (type != u"outcome")
        return;
    const auto outcome = OutcomeFromJson(message, error);
    if (!outcome) {
        convertWithOwnOffices(error);
        return;
    }
    // An outcome for a ticket not held here is ignored, so a repeated answer cannot give one
    // conversion two outcomes.
    if (atService.erase(outcome->id) == 0)
        return;
    answered.push_back({outcome->id, outcome->outcome, outcome->logged});
}

// The service will not convert these: they come back dropped, in the order
// they were handed over.
void ServedPool::dropAtService(const QList<quint64> &ids) {
    for (auto it = atService.begin(); it != atService.end();) {
        if (ids.contains(it->first)) {
            answered.push_back({it->first, {}, false, true});
            it = atService.erase(it);
        } else {
            ++it;
        }
    }
}

// The service is gone, or said something the run cannot follow: what it had
// not answered is converted here, as is everything after; after a stop,
// nothing is.
void ServedPool::convertWithOwnOffices(const QString &why) {
    if (connection && !stopping)
        giveUp(MsgF("The Quillmark service stopped serving this run (%s); the run converts its "
                    "remaining files itself.",
                    {why.isEmpty() ? Msg("connection lost") : why}));
    else
        giveUp({});
}

// The run leaves the service, saying why in the notice given.
void ServedPool::giveUp(const QString &notice) {
    if (!connection)
        return;
    // The connection goes first, so that submit, takeOutcome and the rest turn to the own pool
    // from here on. A second call returns above and cannot make another pool.
    connection.reset();
    if (!notice.isEmpty())
        notices << notice;
    if (stopping) {
        // The tickets are copied before the call because dropAtService erases from atService as it
        // goes. No own pool is made in this case, so later submits are answered as dropped.
        QList<quint64> all;
        for (const auto &[ticket, request] : atService)
            all << ticket;
        dropAtService(all);
        return;
    }
    own = ownPool(capacity);
    own->setBounds(bounds);
    QString reason;
    // Offices are started only when conversions are waiting. Events are processed meanwhile, and
    // if no office starts, each waiting ticket gets a failed outcome with the reason, so none is
    // lost.
    const int waiting = int(atService.size());
    if (waiting > 0 &&
        !own->startFirst(reason, [] { QCoreApplication::processEvents(); }, waiting)) {
        for (const auto &[ticket, request] : atService) {
            ConversionOutcome failed;
            failed.reason = reason;
            answered.push_back({ticket, failed});
        }
        atService.clear();
        return;
    }
    for (const auto &[ticket, request] : atService) {
        const PooledConversion conversion{ticket, request};
        // A refused submit is tried again after waiting up to 20 ms for a change in the pool. Once
        // the pool is unusable, the ticket is answered as failed, which keeps this loop from
        // running forever.
        while (!own->submit(conversion)) {
            if (!own->usable(&reason)) {
                ConversionOutcome failed;
                failed.reason = reason;
                answered.push_back({ticket, failed});
                break;
            }
            own->waitForChange(20);
        }
    }
    atService.clear();
}
