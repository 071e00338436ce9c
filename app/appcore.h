#pragma once
// TAppCore: the owner of the program's shared state (job list, logs,
// settings, format list, batch run) and of the command-line run. It holds no
// widgets: the main window owns one and shows its state.

#include "app/batchrun.h"
#include "app/commandline.h"
#include "app/conversionlog.h"
#include "app/profilefile.h"
#include "app/runmutex.h"
#include "app/runoutput.h"
#include "app/settingsstore.h"
#include "engine/formatlist.h"
#include "jobs/joblist.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>

class QSocketNotifier;
class TServiceConnection;

// Tells the user what adding a job came to: its error or its notice, if any.
void ShowJobAdded(const TJobAdded &added);

class TAppCore : public QObject {
    Q_OBJECT

  public:
    // arguments: the process's arguments, argument 0 being the program.
    // Runs the start-up (FormCreate); in command-line mode this waits for the
    // run mutex and arms Timer1.
    explicit TAppCore(const QStringList &arguments, QObject *parent = nullptr);
    // Runs the shut-down when FormDestroy was not called yet.
    ~TAppCore() override;

    const QStringList Arguments;
    // Arguments other than "-Embedding" and "/min"; above 0: a command-line run.
    int ConversionParamCount = 0;
    // Started with "-Embedding": start-up stopped before the settings.
    bool AutomationStart = false;
    // Whether the tray icon is to be shown (no arguments, or one "/min").
    bool TrayIconActive = false;

    TRunMutex RunMutex;
    QTimer Timer1;

    TConversionLog Log;
    TJobList JobList;
    TFormatList FormatList;
    TProfileFile SettingsFile; // "set.ini" of the data folder
    // The settings in force; every change reaches the run through ApplySettings.
    TSettingsStore Settings;
    TBatchRun Batch;
    // The option fields the command line writes; the conversion does not read them.
    TCommandLineFields OptionFields;
    // What a command-line run writes on standard output and error.
    TRunOutput Output;

    // The command-line run; Timer1 calls it once.
    void Timer1Timer();
    // Ends the message loop; the program then shuts down.
    void Close();
    // Adds a job for every source of the "/list:" file; false when the list
    // cannot be read.
    bool AddListedSources(const TCommandLine &line);
    // Logs a source naming nothing as a file that failed.
    void AddMissingSource(const QString &named);
    // Logs a named file that is no regular file as a file that failed; false
    // for a regular file, a folder and a name of nothing.
    bool RefuseSpecialFile(const QString &file);
    // Adds a job for every source argument; false when the run cannot go on.
    bool AddNamedSources(const TCommandLine &line);
    // The shut-down; returns the exit code (the number of error lines). Runs
    // once; later calls return the same code.
    int FormDestroy();

    // The stop signal (SIGINT, SIGTERM) received during a command-line run; 0
    // without one.
    int StopSignal() const { return stopSignal; }

  signals:
    void closeRequested();

  private:
    void FormCreate();
    void ChooseRunMode();
    void LoadSettings();
    void ApplySettings();
    void StoreFirstFormat();
    void WriteLogLinesToConsole();
    void ConnectRunOutput(const TCommandLine &line);
    void InstallStopSignals();
    void OnStopSignal();
    void LogStopIfSignalled();
    void OpenHelp();
    bool AddSourceJob(const TSource &source, const TCommandLine &line);
    bool PrepareStandardOutputPage();
    void CopyPageToStandardOutput();

    int stopSignal = 0;
    bool stopLogged = false;
    bool destroyed = false;
    int exitCode = 0;
    int sourcesMissing = 0;       // source arguments naming nothing
    int listedSourcesMissing = 0; // lines of the "/list:" file naming nothing
    int sourcesRefused = 0;       // named files that are no regular files
    QString destinationSpec;      // of every source: the run's, or the page for standard output
    bool pageToStandardOutput = false; // "--dest-file=-"
    QString standardOutputPage; // where that page is converted to
    int forcedExitCode = -1; // a usage error's 2
    QSocketNotifier *stopNotifier = nullptr;
    // The running service that converts for this run, until the run starts.
    std::unique_ptr<TServiceConnection> serviceConnection;
    int serviceOffices = 0;
    qint64 serviceProcessId = 0;
    void LookForService();
    void UseService();
    // "Office Path" as the office was last looked for; none until the first read.
    std::optional<QString> appliedOfficePath;
};
