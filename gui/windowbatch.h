#pragma once
// TWindowBatch: the Convert command of the window. It runs the batch of the
// shared TAppCore with the hourglass cursor, turns a left mouse press anywhere
// in the program into a stop request while the run lasts, shows the run's
// progress in the progress bar and its status text in panel 1 of the status
// bar, and closes with a message box telling how the run went. Stop ends the
// run without a question.

#include "app/conversionlog.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QLabel;
class QProgressBar;
class QStatusBar;
class QWidget;
class TAppCore;

// The panels of a status bar: QLabels added to it as permanent widgets, named
// "Panel0", "Panel1", ... (direct children of the status bar). Asking for a
// panel creates it and every panel before it when missing; panel 0 keeps its
// width hint, later panels stretch. The job list's status text ("Total %d
// files, %d checked") belongs in panel 0, the batch run's texts in panel 1.
QLabel *StatusPanel(QStatusBar *statusBar, int index);

// A failed file's reason as the closing message shows it after the file:
// without the engine's "Cannot open SOURCE: " and the office's own words in
// brackets.
QString PlainFailureReason(const TConversionRecord &record);

class TWindowBatch : public QObject {
    Q_OBJECT

  public:
    // Binds the batch's progress to bar and its status text to panel 1 of
    // status (either may be null), and its stop question to AskStop.
    TWindowBatch(TAppCore &core, QProgressBar *bar, QStatusBar *status, QObject *parent = nullptr);
    ~TWindowBatch() override;

    // Converts every checked job, then shows "OK, Convert Complete!" or the
    // errors, a line each: a failed file as the file and its plain reason; as
    // many as the screen has room for, the others left to the log. Does
    // nothing while a run is going on; with no job checked it only says
    // there is nothing to convert.
    void ToolButtonConvertClick();
    bool IsRunning() const { return running; }
    // Ends the run once the files in progress are done, without asking.
    void Stop();
    // The run ends without its closing message (the window closes after it).
    void EndWithoutMessage() { closingMessageWanted = false; }
    // A left press on the widget (the Stop button) reaches it during a run
    // instead of being taken for a stop request.
    void LetPressesThrough(QWidget *widget);

    // Asks "Do you want to stop this conversion?"; true for Yes. By default a
    // message box titled "Confirm" with Yes and No.
    std::function<bool(const QString &question)> AskStop;
    // Opens the result log; offered by the closing message when it leaves
    // errors out. None by default.
    std::function<void()> ViewLog;

  signals:
    // A run has begun or ended.
    void runningChanged(bool running);

  protected:
    // Installed on the application while a run lasts.
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void runBatch();
    void showClosingMessage();
    bool isLetThrough(QObject *watched) const;
    QString closingErrorLine(int index) const;

    TAppCore &core;
    QProgressBar *bar;
    QStatusBar *status;
    bool running = false;
    bool closingMessageWanted = true;
    QList<QPointer<QWidget>> pressesLetThrough;
    // The failed files of the run, by the index of their line in ErrorList,
    // with their plain reasons.
    QHash<int, TConversionRecord> failedFiles;
};
