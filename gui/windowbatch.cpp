/*
 * Runs the core's batch in a direct call and surrounds it with what the window needs. During the
 * call an event filter on the whole application turns left presses into a stop flag and swallows
 * drags, while a wrapped log callback collects the failed files. Afterwards the filter, the
 * callback and the cursor are put back, and the closing message is built from the log's errors and
 * the collected reasons. The batch's callbacks are set in the constructor and cleared in the
 * destructor, so the core has to outlive this object.
 */
#include "gui/windowbatch.h"

#include "app/appcore.h"
#include "support/catalog.h"
#include "support/errors.h"
#include "support/filenames.h"
#include "support/messagebox.h"
#include "support/printable.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStatusBar>

#include <algorithm>

namespace {

QString PanelName(int index) {
    return QStringLiteral("Panel%1").arg(index);
}

// A left press that reaches a widget outside the program's dialogs and
// message boxes, which stay answerable during a run.
bool IsStopClick(QObject *watched, QEvent *event) {
    // The second press of a double click arrives as a type of its own and would otherwise get
    // through.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return false;
    if (static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
        return false;
    // The press is taken where it reaches its widget; the window-level copy
    // that comes first passes on.
    if (!watched->isWidgetType())
        return false;
    return !qobject_cast<QDialog *>(static_cast<QWidget *>(watched)->window());
}

bool IsDragEvent(QEvent *event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

// The reason without what the line shows already: the engine's "Cannot open
// SOURCE: " (in English or in the window's language, which may have changed
// since the line was logged) and the office's own words in brackets after a
// plain reason.
QString PlainFailureReason(const TConversionRecord &record) {
    QString reason = record.reason;
    const QStringList openPrefixes = {QStringLiteral("Cannot open %1: ").arg(record.source),
                                      MsgF("Cannot open %s: %s", {record.source, QString()})};
    const auto prefix = std::find_if(openPrefixes.cbegin(), openPrefixes.cend(),
                                     [&](const QString &text) { return reason.startsWith(text); });
    // Without such a prefix the reason stays whole, brackets included.
    if (prefix == openPrefixes.cend())
        return reason;
    reason = reason.mid(prefix->size());
    // Takes the shortest text before a space and a bracket, if the reason ends with a closing
    // bracket: "File is damaged [code 5]" becomes "File is damaged". A reason that is nothing but
    // brackets does not match and stays.
    static const QRegularExpression officeWords(QStringLiteral("^(.+?\\S) \\[.*\\]$"));
    const QRegularExpressionMatch match = officeWords.match(reason);
    return match.hasMatch() ? match.captured(1) : reason;
}

QLabel *StatusPanel(QStatusBar *statusBar, int index) {
    if (!statusBar || index < 0)
        return nullptr;
    QLabel *panel = nullptr;
    // Starts at 0 because permanent widgets stand in the order they were added; asking for panel 1
    // first still puts panel 0 to its left.
    for (int i = 0; i <= index; ++i) {
        panel = statusBar->findChild<QLabel *>(PanelName(i), Qt::FindDirectChildrenOnly);
        if (panel)
            continue;
        panel = new QLabel(statusBar);
        panel->setObjectName(PanelName(i));
        statusBar->addPermanentWidget(panel, i == 0 ? 0 : 1);
    }
    return panel;
}

TWindowBatch::TWindowBatch(TAppCore &core, QProgressBar *bar, QStatusBar *status, QObject *parent)
    : QObject(parent), core(core), bar(bar), status(status) {
    AskStop = [](const QString &question) {
        // Without a screen nobody could answer: the click stands for Yes.
        if (!HasDisplay())
            return true;
        QMessageBox box(QMessageBox::Question, Msg("Confirm"), question,
                        QMessageBox::Yes | QMessageBox::No);
        box.button(QMessageBox::Yes)->setText(Msg("Yes"));
        box.button(QMessageBox::No)->setText(Msg("No"));
        return box.exec() == QMessageBox::Yes;
    };

    // The callbacks live in the core and may be called after the widget is gone, so they hold
    // guarded pointers.
    QPointer<QProgressBar> progress(bar);
    core.Batch.OnProgress = [progress](int maximum, int position) {
        if (!progress)
            return;
        // A maximum of 0 would turn the bar into a busy indicator.
        progress->setRange(0, std::max(maximum, 1));
        progress->setValue(position);
    };
    QPointer<QLabel> panel(StatusPanel(status, 1));
    core.Batch.OnStatus = [panel](const QString &text) {
        if (panel)
            panel->setText(WithBytesEscaped(text));
    };
    // Looks AskStop up at each question, so a function assigned later takes effect; an empty one
    // counts as No.
    core.Batch.AskStop = [this](const QString &question) { return AskStop && AskStop(question); };
    core.Batch.LogStopLine = true;
}

TWindowBatch::~TWindowBatch() {
    if (running)
        qApp->removeEventFilter(this);
    core.Batch.OnProgress = nullptr;
    core.Batch.OnStatus = nullptr;
    core.Batch.AskStop = nullptr;
}

void TWindowBatch::ToolButtonConvertClick() {
    if (running)
        return;
    // Without a checked job no office is started at all.
    if (core.JobList.checkedCount() == 0) {
        ShowMessage(Msg("No row is checked: there is nothing to convert."));
        return;
    }
    // Set before the batch starts, so that a second click handled during the run returns at the
    // top.
    running = true;
    closingMessageWanted = true;
    // A stop left over from an earlier run would otherwise carry into this one.
    core.Batch.StopRequested = false;
    core.Batch.StopWithoutAsking = false;
    emit runningChanged(true);
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    qApp->installEventFilter(this);
    // The keys are positions in ErrorList, so an old entry could be shown for another file's line.
    failedFiles.clear();
    // Kept so that the listener already there still gets each record, unaltered, and can be put
    // back after the run.
    const auto shownRecord = core.Log.OnRecord;
    core.Log.OnRecord = [this, shownRecord](const TConversionRecord &record) {
        // AddOutcome has just logged the failed file's line. Its reason is
        // made plain now, in the language it was logged in.
        if (!record.converted && !core.Log.ErrorList.isEmpty()) {
            TConversionRecord failed = record;
            failed.reason = PlainFailureReason(record);
            // The line just logged is the last one: with three errors in the list the key is 2.
            failedFiles.insert(int(core.Log.ErrorList.size()) - 1, failed);
        }
        if (shownRecord)
            shownRecord(record);
    };

    runBatch();

    core.Log.OnRecord = shownRecord;
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
    running = false;
    // Sent before the closing message, so listeners need not wait until the box is closed.
    emit runningChanged(false);
    // Read after the run, since EndWithoutMessage may be called while it lasts.
    if (closingMessageWanted)
        showClosingMessage();
}

void TWindowBatch::Stop() {
    if (running)
        core.Batch.RequestStop(false);
}

void TWindowBatch::LetPressesThrough(QWidget *widget) {
    pressesLetThrough << widget;
}

bool TWindowBatch::isLetThrough(QObject *watched) const {
    for (const QPointer<QWidget> &widget : pressesLetThrough) {
        // The press may land on a child of the widget. Widgets deleted since they were registered
        // are skipped.
        if (widget && (watched == widget || widget->isAncestorOf(qobject_cast<QWidget *>(watched))))
            return true;
    }
    return false;
}

void TWindowBatch::runBatch() {
    QString error;
    // These exceptions end here as a line in the log, so the caller still goes on to remove its
    // filter and restore the cursor.
    try {
        core.Batch.RunBatch();
        return;
    } catch (const QuillError &exception) {
        error = exception.message();
    } catch (const std::exception &exception) {
        error = QString::fromLocal8Bit(exception.what());
    }
    core.Log.AddErrorLog(MsgF("Cann't do batch conversion, error reason is %s", {error}));
}

void TWindowBatch::showClosingMessage() {
    const QStringList &errors = core.Log.ErrorList;
    const QString stopLine = core.Batch.StopLine();
    if (errors.isEmpty()) {
        ShowMessage(stopLine.isEmpty() ? Msg("OK, Convert Complete!") : stopLine);
        return;
    }
    TListMessage message;
    message.lead = Msg("The conversion ended with errors:");
    if (!stopLine.isEmpty())
        message.lead.prepend(stopLine + u'\n');
    for (int index = 0; index < errors.size(); ++index)
        message.lines << closingErrorLine(index);
    message.inLog = true;
    message.viewLog = ViewLog;
    ShowListMessage(message);
}

QString TWindowBatch::closingErrorLine(int index) const {
    const auto failed = failedFiles.constFind(index);
    // Errors that do not belong to a failed file have no entry and are shown as they were logged.
    if (failed == failedFiles.cend())
        return core.Log.ErrorList.at(index);
    const QString &reason = failed->reason;
    return EscapeControlCharacters(reason.isEmpty() ? failed->source
                                                    : MsgF("%s: %s", {failed->source, reason}));
}

bool TWindowBatch::eventFilter(QObject *watched, QEvent *event) {
    if (IsStopClick(watched, event) && !isLetThrough(watched)) {
        // Sets just the flag and asks nothing here; the press is swallowed, so the widget under
        // the mouse does not act on it.
        core.Batch.StopRequested = true;
        return true;
    }
    // Drops are not taken during a run.
    if (IsDragEvent(event)) {
        // Refuses the drag for its source, while returning true keeps the event from the widget.
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
