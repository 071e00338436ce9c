#include "app/appcore.h"
#include "support/waitcursor.h"

#include "app/servedpool.h"
#include "app/servicechannel.h"
#include "engine/consolelib.h"
#include "engine/enginefiles.h"
#include "engine/libreoffice.h"
#include "engine/officepool.h"
#include "jobs/destination.h"
#include "jobs/filelib.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/errors.h"
#include "support/filekind.h"
#include "support/filenames.h"
#include "support/language.h"
#include "support/linkopener.h"
#include "support/messagebox.h"
#include "support/printable.h"
#include "support/startupentry.h"
#include "support/stopsignals.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// SIGINT, SIGTERM and SIGHUP (the terminal closed) reach the main thread
// through a pipe; the first one asks the run to stop, a second one ends the
// program at once.
int stopPipe[2] = {-1, -1};
volatile sig_atomic_t caughtSignal = 0;
pthread_t mainThread;

void onStopSignal(int signalNumber) {
    const int savedErrno = errno;
    if (!pthread_equal(pthread_self(), mainThread)) {
        // The main thread's blocking calls (the run mutex's wait) must see it.
        pthread_kill(mainThread, signalNumber);
    } else if (caughtSignal != 0) {
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
    } else {
        caughtSignal = signalNumber;
        const char byte = char(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &byte, 1);
    }
    errno = savedErrno;
}

// restart: whether interrupted system calls resume (false while the run
// mutex is awaited, so that the wait can end).
void setStopHandlers(bool restart) {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart ? SA_RESTART : 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

// How the files the options name are read: a stop signal ends a wait for a
// pipe's data at once.
TInputRead StopRead() {
    TInputRead how;
    how.StopDescriptor = stopPipe[0];
    how.Stopped = [] { return caughtSignal != 0; };
    return how;
}

} // namespace

TAppCore::TAppCore(const QStringList &arguments, QObject *parent)
    : QObject(parent), Arguments(arguments), RunMutex(DataFolder()), Log(DataFolder()),
      SettingsFile(DataFolder() + QStringLiteral("set.ini")), Settings(SettingsFile),
      Batch(JobList, Log, FormatList) {
    connect(&Settings, &TSettingsStore::changed, this, &TAppCore::ApplySettings);
    Timer1.setSingleShot(true);
    Timer1.setInterval(1);
    connect(&Timer1, &QTimer::timeout, this, &TAppCore::Timer1Timer);
    FormCreate();
}

TAppCore::~TAppCore() {
    FormDestroy();
}

void TAppCore::FormCreate() {
    const QStringList jobArguments = Arguments.mid(1);
    // "/min" any number of times is still the window, with its tray icon.
    TrayIconActive = std::all_of(jobArguments.cbegin(), jobArguments.cend(),
                                 [](const QString &argument) { return argument == u"/min"; });
    ConversionParamCount = CountJobArguments(Arguments);
    if (ConversionParamCount > 0) {
        LookForService();
        InstallStopSignals();
        RunMutex.OnWait = [this](qint64 holder) {
            Output.WriteLine((holder > 0 ? MsgF("waiting for another Quillmark run (pid %d) to end",
                                                {QString::number(holder)})
                                         : Msg("waiting for another Quillmark run to end")) +
                                 u'…',
                             true);
        };
        if (!serviceConnection && !RunMutex.Acquire([] { return caughtSignal != 0; }) &&
            caughtSignal != 0)
            stopSignal = caughtSignal;
        setStopHandlers(true);
    }
    Log.LoadLogLines();
    if (IsAutomationStart(Arguments)) {
        AutomationStart = true;
        return;
    }
    LoadSettings();
    QString formatError;
    BuildFormatList(FormatList, formatError);
    Batch.FormatIndex = 0;
    if (ConversionParamCount > 0)
        StoreFirstFormat();
    ChooseRunMode();
}

// Every setting is read and applied; a command-line run then loads them as
// the window does (a first start writes the first-start values, and the
// start-up entry follows the option). The window runs its own load.
void TAppCore::LoadSettings() {
    Settings.ApplyAutoRun = [](bool enabled) {
        WriteStartupEntry(enabled, QCoreApplication::applicationFilePath());
    };
    Settings.Read();
    if (ConversionParamCount > 0)
        Settings.LoadSettings();
    // The stored choice wins over the environment's language.
    if (!Settings.Values().Language.isEmpty())
        SwitchLanguage(Settings.Values().Language);
}

// The one place the settings reach the run, at start and after every change.
void TAppCore::ApplySettings() {
    ApplyRunSettings(Settings.Values(), Log, Batch);
    if (!appliedOfficePath || *appliedOfficePath != Settings.Values().OfficePath) {
        appliedOfficePath = Settings.Values().OfficePath;
        RegisterLibreOfficeAutomation(*appliedOfficePath);
    }
    OptionFields.TextDelimiterIndex = Settings.Values().TextDelimitFormat;
}

// The first format is selected, as the window's format box does at start.
void TAppCore::StoreFirstFormat() {
    try {
        Settings.SetManualDestFormat(FormatList, 0);
    } catch (const std::exception &) {
        // An unwritable settings file or an empty format list stops nothing.
    }
}

void TAppCore::ChooseRunMode() {
    if (ConversionParamCount > 0) {
        WriteLogLinesToConsole();
        Timer1.start();
    }
    // Otherwise the main window sets up window mode.
}

void TAppCore::WriteLogLinesToConsole() {
    Log.OnLine = [this](const QString &line, bool isError) {
        // Standard output holds the page alone.
        if (isError || !pageToStandardOutput)
            Output.WriteLine(line, isError);
        // Every file ends with a log line: a signal that came while the office
        // was busy stops the run before the next file, even when the event
        // loop has not run since.
        if (caughtSignal != 0)
            OnStopSignal();
    };
}

// The run's output follows its options: the format, --quiet and --verbose.
void TAppCore::ConnectRunOutput(const TCommandLine &line) {
    Output.Format = line.Format;
    Output.Quiet = line.Quiet;
    Log.ShowInfoLines = line.Verbose;
    Log.ShowSuccessLines = Output.ShowsSuccessLines();
    Batch.LogOfficeStarts = true;
    Log.OnRecord = [this](const TConversionRecord &record) { Output.WriteRecord(record); };
    Batch.OnFileFound = [this](const QString &source) { Output.FileFound(source); };
    // A stopped run still names, and counts, every file it did not convert.
    Batch.CountFilesNotReached = true;
    Batch.OnFileNotReached = [this](const QString &source) { Output.FileNotReached(source); };
    Batch.OnScanEnded = [this] { Output.ScanEnded(); };
}

void TAppCore::InstallStopSignals() {
    if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    mainThread = pthread_self();
    setStopHandlers(false);
    stopNotifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, this);
    connect(stopNotifier, &QSocketNotifier::activated, this, &TAppCore::OnStopSignal);
}

void TAppCore::OnStopSignal() {
    char byte = 0;
    while (::read(stopPipe[0], &byte, 1) > 0) {
    }
    if (caughtSignal == 0)
        return;
    stopSignal = caughtSignal;
    // No question in a command-line run: the batch stops before the next file.
    Batch.RequestStop(false);
}

void TAppCore::LogStopIfSignalled() {
    if (caughtSignal != 0)
        stopSignal = caughtSignal;
    if (stopSignal == 0 || stopLogged)
        return;
    stopLogged = true;
    Log.AddErrorLog(MsgF("Error, conversion stopped by %s", {SignalName(stopSignal)}));
}

void TAppCore::OpenHelp() {
    WriteConsoleLine(UsageText().trimmed(), false);
    QUrl help = QUrl::fromLocalFile(HelpPagePath());
    help.setFragment(QStringLiteral("Faq"));
    // Without a screen no browser could show it: its address is printed instead.
    if (!ScreenInEnvironment() || !OpenLink(help).opened)
        WriteConsoleLine(MsgF("Help page: %s", {help.toString()}), false);
}

// A stop that came before the run (while it waited for another one) is the
// run's stop all the same: it converts nothing, and counts every file it would
// have converted.
void TAppCore::Timer1Timer() {
    Timer1.stop();
    TCommandLine line = ParseCommandLine(Arguments, QDir::currentPath(), OptionFields, StopRead());
    CheckFormatCodes(line, FormatList);
    OptionFields = line.Fields;
    for (const QString &message : line.Messages)
        ShowMessage(message);
    if (!line.ErrorLines.isEmpty()) {
        for (const QString &error : line.ErrorLines)
            Log.AddErrorLog(error);
        Close();
        return;
    }
    if (!line.UsageError.isEmpty()) {
        WriteConsoleLine(EscapeControlCharacters(line.UsageError), true);
        WriteConsoleLine(UsageText().trimmed(), true);
        forcedExitCode = 2;
        Close();
        return;
    }
    for (const QString &code : line.FormatCodes) {
        if (!SelectFormatByCode(FormatList, code, Batch.FormatIndex, Log)) {
            Log.AddErrorLog(Msg("Error, Cann't get Destination File Format!"));
            Close();
            return;
        }
    }
    if (line.VersionRequested) {
        WriteConsoleLine(VersionReport(), false);
        Close();
        return;
    }
    if (line.HelpTextOnly) {
        WriteConsoleLine(UsageText().trimmed(), false);
        Close();
        return;
    }
    if (line.HelpRequested) {
        OpenHelp();
        Close();
        return;
    }
    Batch.OpenPassword = OptionFields.OpenPassword;
    ConnectRunOutput(line);
    if (line.ParallelConversions > 0)
        Batch.ParallelConversions = line.ParallelConversions;
    UseService();
    if (!AddNamedSources(line) || (!line.ListFile.isEmpty() && !AddListedSources(line))) {
        Close();
        return;
    }

    Batch.StopRequested = false;
    Batch.StopWithoutAsking = false;
    if (stopSignal != 0 || caughtSignal != 0)
        Batch.RequestStop(false);
    // The summary times the whole run, from the program's start.
    Output.Start(ProcessRunningMs());
    {
        const TWaitCursor hourglass;
        try {
            Batch.RunBatch();
        } catch (const QuillError &error) {
            Log.AddErrorLog(MsgF("Error, reason is %s", {error.message()}));
        } catch (const std::exception &error) {
            Log.AddErrorLog(MsgF("Error, reason is %s", {QString::fromLocal8Bit(error.what())}));
        }
    }
    if (pageToStandardOutput)
        CopyPageToStandardOutput();
    LogStopIfSignalled();
    Output.Stopped = stopSignal != 0;
    Output.Finish();
    Close();
}

// A named file is a file job (its page named as a scanned file's), a folder
// a folder job with its mask. False when it names nothing that exists.
bool TAppCore::AddSourceJob(const TSource &source, const TCommandLine &line) {
    if (!source.Missing.isEmpty())
        return false;
    if (!source.File.isEmpty()) {
        ShowJobAdded(
            JobList.AddJob(true, source.File, destinationSpec, {}, line.ExcludeWords, false));
        return true;
    }
    if (!TFileStatus(source.Folder).isDir())
        return false;
    ShowJobAdded(JobList.AddJob(true, source.Folder, destinationSpec, source.Mask,
                                line.ExcludeWords, line.IncludeSubFolders));
    return true;
}

void ShowJobAdded(const TJobAdded &added) {
    if (!added.error.isEmpty())
        ShowErrorMessage(added.error);
    if (!added.notice.isEmpty())
        ShowMessage(added.notice);
}

// Every source argument, in order; one naming nothing is an error of the run.
// False when the run cannot go on.
bool TAppCore::AddNamedSources(const TCommandLine &line) {
    destinationSpec = line.DestinationSpec;
    pageToStandardOutput = line.PageToStandardOutput;
    if (pageToStandardOutput && !PrepareStandardOutputPage())
        return false;
    // Without a source and without a list the source is missing, as it is named: empty.
    if (line.Sources.isEmpty() && line.ListFile.isEmpty()) {
        ShowErrorMessage(MsgF("Error, \"%s\" is not exists!", {QString()}));
        ++sourcesMissing;
    }
    for (const TSource &source : line.Sources) {
        if (RefuseSpecialFile(source.File) || AddSourceJob(source, line))
            continue;
        AddMissingSource(source.NamedPath());
        ++sourcesMissing;
    }
    return true;
}

// A named file that is no regular file (a FIFO, a device, a socket) is a file
// of the run that failed, with the reason: it never reaches an office, where
// a FIFO would wait for a writer and a device give data without end.
bool TAppCore::RefuseSpecialFile(const QString &file) {
    if (file.isEmpty())
        return false;
    const QString reason = NotRegularFileReason(file);
    if (reason.isEmpty())
        return false;
    Log.AddOutcome({false, file, {}, reason, {}});
    ++sourcesRefused;
    return true;
}

// A source naming nothing is a file of the run that failed: its line, its
// record and its place in the summary.
void TAppCore::AddMissingSource(const QString &named) {
    Log.AddOutcome({false, named, {}, Msg("the source does not exist"), {}},
                   MsgF("Error, \"%s\" is not exists!", {named}));
}

// The page is converted into the work folder, without its pictures, and
// copied to standard output once the run has ended.
bool TAppCore::PrepareStandardOutputPage() {
    const QString work = WorkFolder();
    if (work.isEmpty()) {
        Log.AddErrorLog(WorkFolderProblem());
        forcedExitCode = 1;
        return false;
    }
    const QString folder = work + QStringLiteral("standard-output/");
    destinationSpec = ComposeCommandLineDestinationSpec(std::nullopt, folder + QStringLiteral("page"));
    standardOutputPage =
        folder + QStringLiteral("page") + FormatExtensionAt(FormatList, Batch.FormatIndex);
    Batch.CreateFilesDir = false;
    return true;
}

void TAppCore::CopyPageToStandardOutput() {
    QFile page(standardOutputPage);
    if (!page.open(QIODevice::ReadOnly))
        return; // the conversion failed, and said so
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly) || out.write(page.readAll()) < 0 || !out.flush())
        Log.AddErrorLog(MsgF("Error, the page cannot be written to standard output: %s",
                             {out.errorString()}));
}

// Every line of the list is a source as the command line takes one (an
// existing file or folder as it is named), converted with the run's
// destination rules. A line naming nothing is an error of the
// run; a list that cannot be read ends it.
bool TAppCore::AddListedSources(const TCommandLine &line) {
    QStringList sources;
    QString errorText;
    if (!ReadSourceList(line.ListFile, sources, errorText, line.NamedFileRead)) {
        Log.AddErrorLog(MsgF("Error, the list %s cannot be read: %s", {line.ListFile, errorText}));
        return false;
    }
    for (const QString &listed : std::as_const(sources)) {
        const TSource source = ReadSourceArgument(listed, QDir::currentPath());
        if (!RefuseSpecialFile(source.File) && !AddSourceJob(source, line)) {
            AddMissingSource(listed);
            ++listedSourcesMissing;
        }
    }
    return true;
}

// Runs a service serves need not wait for each other. A service that is
// there and does not take the run is said, as is a turn to wait for; no
// service at all is the usual run of its own, said nothing of.
void TAppCore::LookForService() {
    if (HasOptionArgument(Arguments, {QStringLiteral("--no-service")}))
        return;
    TServiceContact contact = ConnectToService(DataFolder());
    serviceConnection = std::move(contact.connection);
    serviceOffices = contact.offices;
    serviceProcessId = contact.processId;
    if (!contact.refusal.isEmpty())
        Output.WriteLine(MsgF("The Quillmark service did not take this run (%s); the run converts "
                              "its files itself.",
                              {contact.refusal}),
                         true);
    if (serviceConnection && contact.placeInLine > 0)
        Output.WriteLine(
            MsgF("waiting for a turn at the Quillmark service (pid %s, number %s "
                 "in line)",
                 {QString::number(serviceProcessId), QString::number(contact.placeInLine)}) +
                u'…',
            true);
}

// The run's files go to the service; should it go away, to offices of the
// run's own.
void TAppCore::UseService() {
    if (!serviceConnection)
        return;
    Log.AddInfoLine(MsgF("Converting through the Quillmark service (pid %s)",
                         {QString::number(serviceProcessId)}));
    Batch.PoolFactory = [this](int size) -> std::unique_ptr<ConversionPool> {
        const auto ownOffices = [](int count) -> std::unique_ptr<ConversionPool> {
            return std::make_unique<OfficePool>(count);
        };
        if (!serviceConnection)
            return ownOffices(size);
        // The service logs each file as this run would, so that a page it
        // writes has its line also when this run is gone.
        const auto runTerms = [this] {
            return TServedRun{Log.Writer, Log.Batch(), Log.CreateLogFile,
                              Batch.DeleteSourceAfterConversion};
        };
        return std::make_unique<ServedPool>(size, std::move(serviceConnection), serviceOffices,
                                            serviceProcessId, ownOffices, runTerms);
    };
}

void TAppCore::Close() {
    emit closeRequested();
    QCoreApplication::exit(0);
}

int TAppCore::FormDestroy() {
    if (destroyed)
        return exitCode;
    destroyed = true;
    // The GUI language is stored here once it can be switched.
    // Conversions the offices of the pool still run are logged first.
    Batch.EndConverters();
    StopCapturedRuns();
    SetEngineShuttingDown(true);
    Batch.EndWord();
    Log.SaveLogFiles();
    // An exit status holds 0 to 255: 255 stands for 255 errors or more. A
    // source that does not exist converted nothing, which is an error too, as
    // is a listed one and a file that is no regular file (logged before the
    // batch, whose start clears the errors).
    // A stop counts by the files it left unconverted, not by its own line.
    const int failures = std::max(0, Batch.FailureCount() - (stopLogged ? 1 : 0));
    exitCode = forcedExitCode >= 0
                   ? forcedExitCode
                   : std::min(255, failures + Batch.FilesNotReached() + listedSourcesMissing +
                                       sourcesMissing + sourcesRefused);
    if (ConversionParamCount > 0)
        RunMutex.Release();
    return exitCode;
}
