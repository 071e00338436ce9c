#pragma once
// Stop signals (SIGTERM, SIGINT, SIGHUP...) delivered to the thread that owns
// this object, through its event loop: the handler only writes to a pipe.
// The first signal emits received(); once one was received, a second one ends
// the program at once, as the signal does by default.

#include <QObject>
#include <initializer_list>

class QSocketNotifier;

class TStopSignals : public QObject {
    Q_OBJECT

  public:
    // Takes over the given signals until destroyed; one instance at a time.
    TStopSignals(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~TStopSignals() override;

    // The first signal received; 0 before any.
    int Received() const;

  signals:
    void received(int signalNumber);

  private:
    void onReadable();

    QList<int> taken;
    QSocketNotifier *notifier = nullptr;
};

// "SIGTERM", "SIGINT", "SIGHUP", or the number.
QString SignalName(int signalNumber);
