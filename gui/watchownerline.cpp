/*
 * Looks on every timer tick at who runs the watches and puts the finding into a label. Refresh
 * asks the runtime first and then the lock, and it starts a query on a worker thread if a service
 * may be the holder. The finding and the service's figures are kept between ticks, and the shown
 * text is built from both.
 */
#include "gui/watchownerline.h"

#include "app/servedpool.h"
#include "support/catalog.h"
#include "watcher/systemdlink.h"
#include "watcher/watchlock.h"
#include "watcher/watchruntime.h"

#include <QLabel>
#include <QThread>

#include <memory>

TWatchOwnerLine::TWatchOwnerLine(TWatchRuntime &runtime, QLabel *panel, const QString &dataFolder,
                                 QObject *parent)
    : QObject(parent), runtime(runtime), panel(panel), dataFolder(dataFolder) {
    timer.setInterval(RefreshMs);
    connect(&timer, &QTimer::timeout, this, &TWatchOwnerLine::Refresh);
    timer.start();
}

TWatchOwnerLine::~TWatchOwnerLine() {
    if (question) {
        // Destroying a QThread that still runs ends the program, so the wait has to come before
        // the delete.
        question->wait();
        delete question;
    }
}

QString TWatchOwnerLine::Text() const {
    return panel ? panel->text() : QString();
}

void TWatchOwnerLine::show(const QString &text) {
    if (panel && panel->text() != text) {
        panel->setText(text);
        panel->setToolTip(text);
    }
}

// A window that holds the watches has nothing to say here; the line of a
// window that found them elsewhere stays until it runs them itself.
void TWatchOwnerLine::Refresh() {
    if (runtime.HoldsWatchLock()) {
        elsewhere.clear();
        serviceFigures.clear();
        show({});
        return;
    }
    const QString found = runtime.WatchesHeldElsewhere();
    if (found.isEmpty()) {
        // The text is set once, when the watches become free; later ticks find elsewhere empty and
        // leave the line alone.
        if (!elsewhere.isEmpty())
            show(Msg("No other Quillmark process runs the watches of this data folder now: "
                     "Start Watch runs them in this window."));
        elsewhere.clear();
        serviceFigures.clear();
        return;
    }
    const std::optional<TWatchHolder> holder = WatchLockHolder(dataFolder);
    // Without a holder the text names a watch service that owns them.
    const bool serviceHasThem = !holder || holder->Kind == TWatchHolderKind::Service;
    // Figures belong to one finding and must not be shown beside another.
    if (found != elsewhere || !serviceHasThem)
        serviceFigures.clear();
    elsewhere = found;
    show(shownText());
    if (serviceHasThem)
        askService();
}

QString TWatchOwnerLine::shownText() const {
    return serviceFigures.isEmpty() ? elsewhere
                                    : MsgF("%s The service: %s.", {elsewhere, serviceFigures});
}

void TWatchOwnerLine::askService() {
    // One question at a time: a slow answer may span several ticks of 2000 ms.
    if (question)
        return;
    // Shared by the thread and the slot. The thread has finished writing before the slot reads, so
    // no lock is needed.
    auto status = std::make_shared<std::optional<QJsonObject>>();
    question = QThread::create([folder = dataFolder, status] {
        QString error;
        *status = QueryServiceStatus(folder, error);
    });
    connect(question, &QThread::finished, this, [this, status, about = elsewhere] {
        question->deleteLater();
        question = nullptr;
        // The watches may have gone elsewhere meanwhile.
        if (about == elsewhere)
            serviceAnswered(*status);
    });
    question->start();
}

void TWatchOwnerLine::serviceAnswered(const std::optional<QJsonObject> &status) {
    if (elsewhere.isEmpty())
        return;
    // A failed query clears the old figures, and the line falls back to the finding alone.
    serviceFigures = status ? ServiceStatusLine(*status) : QString();
    show(shownText());
}
