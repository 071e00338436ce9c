#pragma once
// The batch run: converts every checked job of the list in order, folder jobs
// through a folder scan, each file through the engine, every outcome logged.

#include "engine/formatlist.h"

#include <QString>
#include <functional>

class TJobList;
class TConversionLog;
class ThhFindFile;

class TBatchRun {
  public:
    TBatchRun(TJobList &jobs, TConversionLog &log, const TFormatList &formats);

    // Options, read at the moment they are needed.
    bool DeleteSourceAfterConversion = false;
    bool CreateFilesDir = true;
    int FormatIndex = 0; // the selected destination format
    // The password protected documents are opened with ("Document Open
    // Password:" or "/p:"); never logged nor stored.
    QString OpenPassword;

    bool StopRequested = false;
    // Set with StopRequested by a stop that wants no question (an interrupt
    // of a command-line run): the run ends before the next file, and a wait
    // for a source file still in use ends at once. The owner resets it.
    bool StopWithoutAsking = false;
    int FoundCount = 0;

    // How long a converted source that is still in use is waited for before
    // it is deleted anyway.
    int InUseWaitLimitMs = 300000;

    // Requests a stop before the next file: with ask, the user is asked (as
    // a click does); without, the run simply ends. Call on the main thread
    // (a signal handler hands the signal over first).
    void RequestStop(bool ask);

    // Asks "Do you want to stop this conversion?"; true for Yes. Without an
    // asker the answer is Yes.
    std::function<bool(const QString &question)> AskStop;
    // Panel 1 of the status bar; progress bar maximum and position.
    std::function<void(const QString &text)> OnStatus;
    std::function<void(int maximum, int position)> OnProgress;
    // Clears the watcher's status text once the word processor is ready.
    std::function<void()> OnConverterReady;

    bool PrepareConverter();
    bool ConvertOneFile(const QString &source, const QString &destination,
                        const QString &formatCode);
    // False when preparing the converter failed. Errors raised inside the run
    // (for example "Unable to create directory") reach the caller.
    bool RunBatch();
    void ConvertListItem(int index);
    void ConvertFoundFile(ThhFindFile *sender, const QString &sFindFileName, bool &Abort);

  private:
    // The folder job being scanned, as it was when its scan began.
    struct ScanJob {
        const ThhFindFile *finder = nullptr;
        QString destinationSpec;
        QString excludeWords;
        QString extension;
    };

    bool askToStop();
    void convertFolderJob(int index, const QString &path, const QString &destinationSpec,
                          const QString &extension);
    void convertFileJob(int index, const QString &path, const QString &destinationSpec,
                        const QString &extension);
    bool deleteSource(const QString &source, QString &error);
    void waitWhileInUse(const QString &path);
    void showStatus(const QString &text);
    void showProgress(int position);

    int progressMaximum = 0;
    ScanJob scanJob;

    TJobList &jobs;
    TConversionLog &log;
    const TFormatList &formats;
};
