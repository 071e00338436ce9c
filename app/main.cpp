// The program's entry: the watch service for "/watch", the window with files
// (or those files handed to the open window) for "--add", a command-line
// conversion when it is given other arguments, the main window otherwise (or
// the window already open for the data folder brought to the front).
// Only the window makes a GUI application object. Linux hands the program its arguments already
// split, so they are taken from argv as they are.

#include "app/appcore.h"
#include "app/commandline.h"
#include "app/commandoptions.h"
#include "app/servedpool.h"
#include "app/windowchannel.h"
#include "engine/libreoffice.h"
#include "gui/mainwindow.h"
#include "gui/windowservices.h"
#include "jobs/filelib.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/filenames.h"
#include "support/language.h"
#include "support/leftoverfolders.h"
#include "support/messagebox.h"
#include "support/printable.h"
#include "support/reloadsignal.h"
#include "support/stopsignals.h"
#include "watcher/systemdlink.h"
#include "watcher/watchcommands.h"
#include "watcher/watchservice.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <QSystemTrayIcon>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

QStringList ArgumentList(int argc, char **argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << DecodeFileName(argv[i]);
    return arguments;
}

// "/regserver", "-UnregServer"...: the program offers no automation objects,
// so it registers nothing and ends at once.
bool IsServerRegistration(const QStringList &arguments) {
    for (const QString &argument : arguments.mid(1)) {
        if (argument.size() < 2 || (argument[0] != u'/' && argument[0] != u'-'))
            continue;
        const QString name = argument.mid(1);
        if (name.compare(u"regserver", Qt::CaseInsensitive) == 0 ||
            name.compare(u"unregserver", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// "--print-completion bash": the build writes the shell completion it
// installs from the program's own table of options.
bool IsCompletionRequest(const QStringList &arguments) {
    return arguments.size() == 3 && arguments[1] == u"--print-completion" &&
           arguments[2] == u"bash";
}

// The application's name, the language, and the office's automation: every
// mode needs them once its application object exists.
void PrepareApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("Quillmark"));
    SwitchLanguage(EnvironmentLanguage());
    RegisterLibreOfficeAutomation();
}

// No screen to show the window on: how to run it instead, as a usage error.
int ShowUsageInsteadOfWindow() {
    std::fputs(UsageText().toLocal8Bit().constData(), stderr);
    return 2;
}

// A usage error: its line (which may name an argument, control characters
// and all), then how to run the program.
int ShowUsageError(const QString &line) {
    std::fputs((EscapeControlCharacters(line) + u'\n').toLocal8Bit().constData(), stderr);
    return ShowUsageInsteadOfWindow();
}

int ShowNoScreenForAdd() {
    return ShowUsageError(
        Msg("The option --add needs a window, and there is no screen to show one on."));
}

// Window mode: no arguments, or only "/min"; with "--add", the window with
// the paths being added. Only the window makes the toolkit's GUI application
// object.
int RunWindow(int &argc, char **argv, const QStringList &arguments,
              const std::optional<QStringList> &addedPaths = std::nullopt) {
    if (!ScreenInEnvironment()) {
        const QCoreApplication app(argc, argv);
        PrepareApplication();
        return ShowUsageInsteadOfWindow();
    }
    TGuardedApplication app(argc, argv);
    InstallWindowServices();
    PrepareApplication();
    if (!HasDisplay())
        return addedPaths ? ShowNoScreenForAdd() : ShowUsageInsteadOfWindow();
    // The window's close ends the program, also while it is hidden in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    TFormMain form(arguments);
    if (form.Core().AutomationStart)
        return form.FormDestroy();
    // Without the socket (another window has it) the window works on alone.
    QString listenError;
    form.ListenForAddedFiles(listenError);
    if (addedPaths)
        QTimer::singleShot(0, &form, [&form, &addedPaths] { form.AddHandedPaths(*addedPaths); });
    if (!form.StartHidden())
        form.show();
    else if (!QSystemTrayIcon::isSystemTrayAvailable())
        // No notification area to come back from: start minimised instead.
        form.showMinimized();
    QApplication::exec();
    return form.FormDestroy();
}

// A window start while this user has a window open for the data folder:
// that window comes to the front and this start ends (exit code 0), as a
// "--add" without files. Nothing (nullopt) when none takes it: the window
// opens, and a window that did not answer is told of first.
std::optional<int> HandOverWindowStart(int &argc, char **argv) {
    const QCoreApplication app(argc, argv);
    PrepareApplication();
    if (!ScreenInEnvironment())
        return std::nullopt;
    QString error;
    switch (HandToWindow(DataFolder(), {}, error)) {
    case THandOver::Handed:
        return 0;
    case THandOver::NoWindow:
        break;
    case THandOver::Refused:
        WriteConsoleLine(
            MsgF("The open Quillmark window did not answer: %s; a second window opens", {error}),
            true);
        break;
    }
    return std::nullopt;
}

// "--add FILE...": the files go to the window this user has open for the data
// folder, which needs no application object of the toolkit's GUI here; only
// when none is open does the window start, with the files.
int RunAdd(int &argc, char **argv, const QStringList &arguments) {
    TAddRequest add;
    {
        const QCoreApplication app(argc, argv);
        PrepareApplication();
        if (!ScreenInEnvironment())
            return ShowNoScreenForAdd();
        add = ReadAddRequest(arguments, QDir::currentPath());
        if (!add.UsageError.isEmpty())
            return ShowUsageError(add.UsageError);
        if (const std::optional<int> exitCode = HandOverAdd(add, DataFolder()))
            return *exitCode;
    }
    return RunWindow(argc, argv, {arguments.first()}, add.Paths);
}

// A command-line run: converts, or answers "--help", "--version"...
int RunCommandLine(const QStringList &arguments) {
    auto form = std::make_unique<TAppCore>(arguments);
    if (form->AutomationStart) {
        // Nothing is offered to an automation client: end rather than idle unseen.
        return form->FormDestroy();
    }
    QCoreApplication::exec();
    return form->FormDestroy();
}

// "--status" among the arguments after the program.
bool IsStatusRequest(const QStringList &arguments) {
    return HasOptionArgument(arguments, {QStringLiteral("--status")});
}

// The watch service: runs until a stop signal (SIGTERM, SIGINT), reads its
// files again on SIGHUP; 1 when another service holds the data folder.
// "--serve" runs it without its watches.
int RunWatchService(const QStringList &arguments) {
    TWatchService service;
    service.RunWatches = !IsServeOnlyStart(arguments);
    service.CatchUpAtStart = !IsNoCatchUpStart(arguments);
    TSystemdLink systemd(service);
    TStopSignals stopSignals({SIGTERM, SIGINT});
    QObject::connect(&stopSignals, &TStopSignals::received, &systemd, &TSystemdLink::Stopping);
    QObject::connect(&stopSignals, &TStopSignals::received, &service,
                     &TWatchService::RequestStop);
    // "systemctl reload": the same process goes on with what the files say now.
    TReloadSignal reloadSignal(SIGHUP);
    QObject::connect(&reloadSignal, &TReloadSignal::received, &systemd, &TSystemdLink::Reload);
    QObject::connect(&service, &TWatchService::stopped, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (!service.Start())
        return 1;
    systemd.Started();
    if (stopSignals.Received() == 0)
        QCoreApplication::exec();
    service.Stop();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // Taken before the application object removes the toolkit's own options.
    const QStringList arguments = ArgumentList(argc, argv);
    if (IsCompletionRequest(arguments)) {
        std::fputs(BashCompletion().toUtf8().constData(), stdout);
        return 0;
    }
    if (IsServerRegistration(arguments))
        return 0;
    ProvideToolkitRuntimeFolder();
    // What killed runs and services of this user left behind.
    RemoveAbandonedWorkFolders(TempFolder(), {});
    if (!IsWatchServiceStart(arguments) && HasOptionArgument(arguments, {QStringLiteral("--add")}))
        return RunAdd(argc, argv, arguments);
    if (!IsWatchServiceStart(arguments) && CountJobArguments(arguments) == 0) {
        // An automation start shows nothing, so it brings nothing forward either.
        if (!IsAutomationStart(arguments)) {
            if (const std::optional<int> exitCode = HandOverWindowStart(argc, argv))
                return *exitCode;
        }
        return RunWindow(argc, argv, arguments);
    }
    // Without a window the toolkit's GUI is never started: nothing of it can
    // print warnings of its own, nor needs a screen.
    QCoreApplication app(argc, argv);
    PrepareApplication();
    if (IsWatchServiceStart(arguments))
        return RunWatchService(arguments);
    if (IsWatchListCommand(arguments))
        return RunWatchListCommand(arguments);
    if (IsStatusRequest(arguments))
        return ReportServiceStatus(DataFolder(), [] { return IsServiceRunning(DataFolder()); });
    return RunCommandLine(arguments);
}
