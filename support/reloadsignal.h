#pragma once
// A signal that asks for the configuration to be read again (SIGHUP for a
// service), delivered to the thread that owns this object through its event
// loop, every time it comes: the handler only writes to a pipe.

#include <QObject>

class QSocketNotifier;

class TReloadSignal : public QObject {
    Q_OBJECT

  public:
    // Takes over the signal until destroyed; one instance at a time.
    explicit TReloadSignal(int signalNumber, QObject *parent = nullptr);
    ~TReloadSignal() override;

  signals:
    // Once for the signals that came since the last time.
    void received();

  private:
    void onReadable();

    int taken = 0;
    QSocketNotifier *notifier = nullptr;
};
