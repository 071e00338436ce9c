#pragma once
// Offices that convert several files at once, as the batch sees them: it hands
// a conversion over when an office is free and takes the outcomes back on its
// own thread. The offices may be this process's own, or another's that
// converts for it.

#include "engine/wordlib.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct PooledConversion {
    quint64 ticket = 0;
    ConversionRequest request;
};

struct PooledOutcome {
    quint64 ticket = 0;
    ConversionOutcome outcome;
    // Whoever converted it has logged it already, and made what follows a
    // conversion (the source deleted): the owner only shows it.
    bool logged = false;
    // No office began it: the owner stopped first (dropWaiting), and it was
    // not converted.
    bool dropped = false;
};

class ConversionPool {
  public:
    virtual ~ConversionPool() = default;

    // The conversions that run at once.
    virtual int size() const = 0;

    // The bounds of the offices' calls, and the conversions after which an
    // office is restarted. A conversion is bounded as its request says.
    virtual void setBounds(const OfficeBounds &bounds) = 0;

    // Makes offices ready for at most wanted files at once and waits for the
    // first one; whileWaiting runs every few milliseconds meanwhile. False
    // with the reason when none could be made ready.
    virtual bool startFirst(QString &errorText, const std::function<void()> &whileWaiting,
                            int wanted) = 0;
    // Starts offices as startFirst does, without waiting for them: each one
    // that comes up, or fails, runs outcomeReady. See usable() for a start
    // that failed.
    virtual void startOffices(int wanted) = 0;

    // Hands the conversion to a free office. Without one it answers false:
    // call again once something changed.
    virtual bool submit(const PooledConversion &conversion) = 0;

    // False once no office can convert; reason tells why.
    virtual bool usable(QString *reason = nullptr) const = 0;

    // Conversions handed over whose outcome has not been taken yet.
    virtual int pending() const = 0;
    // Offices ready to convert now.
    virtual int runningOffices() const = 0;

    // The next outcome, if there is one.
    virtual std::optional<PooledOutcome> takeOutcome() = 0;
    // The next restart that has ended: the conversions the office had made.
    virtual std::optional<int> takeRestart() = 0;
    // What the user should be told beside the outcomes, since last taken.
    virtual QStringList takeNotices() = 0;
    // Waits up to waitMs for an outcome or another change.
    virtual void waitForChange(int waitMs) = 0;
    // The owner stops: conversions handed over that no office has begun are
    // given back as dropped outcomes; those under way end as they would.
    virtual void dropWaiting() {}

    // Runs, on any thread, whenever an outcome or a restart is ready.
    std::function<void()> outcomeReady;
};
