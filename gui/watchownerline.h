#pragma once
// TWatchOwnerLine: the line of the "Folder Watcher" page that says which
// other process runs the watches of the data folder while this window runs
// none, with the watch service's own figures when it answers, and that they
// are free once that process has let them go. It looks again every few
// seconds; the service is asked on a thread of its own, so that a service
// that does not answer never holds up the window.

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <optional>

class QLabel;
class QThread;
class TWatchRuntime;

class TWatchOwnerLine : public QObject {
    Q_OBJECT

  public:
    TWatchOwnerLine(TWatchRuntime &runtime, QLabel *panel, const QString &dataFolder,
                    QObject *parent = nullptr);
    // Waits for a question to the service still on its way.
    ~TWatchOwnerLine() override;

    // Looks again now.
    void Refresh();
    QString Text() const;

    static constexpr int RefreshMs = 2000;

  private:
    void show(const QString &text);
    QString shownText() const;
    void askService();
    void serviceAnswered(const std::optional<QJsonObject> &status);

    TWatchRuntime &runtime;
    QPointer<QLabel> panel;
    QString dataFolder;
    QTimer timer;
    // Why this window runs no watches, as last found.
    QString elsewhere;
    // The service's figures as it last gave them, while it owns the watches.
    QString serviceFigures;
    QThread *question = nullptr;
};
