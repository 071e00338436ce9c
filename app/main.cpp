// The program's entry: the watch service for "/watch", a command-line
// conversion when it is given other arguments, the main window otherwise. Linux hands the program its arguments already
// split, so they are taken from argv as they are.

#include "app/appcore.h"
#include "app/commandline.h"
#include "engine/libreoffice.h"
#include "gui/mainwindow.h"
#include "gui/windowservices.h"
#include "jobs/filelib.h"
#include "support/appfolders.h"
#include "support/language.h"
#include "support/leftoverfolders.h"
#include "support/messagebox.h"
#include "support/stopsignals.h"
#include "watcher/watchservice.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

QStringList ArgumentList(int argc, char **argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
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

// Without a screen the program runs on the offscreen platform by itself.
void ChoosePlatform() {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Window mode: no arguments, or only "/min".
int RunWindow(const QStringList &arguments) {
    if (!HasDisplay()) {
        // No screen to show the window on: show how to run it instead.
        std::fputs(UsageText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    // The window's close ends the program, also while it is hidden in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    TFormMain form(arguments);
    if (form.Core().AutomationStart)
        return form.FormDestroy();
    if (!form.StartHidden())
        form.show();
    else if (HasDisplay() && !QSystemTrayIcon::isSystemTrayAvailable())
        // No notification area to come back from: start minimised instead.
        form.showMinimized();
    QApplication::exec();
    return form.FormDestroy();
}

// The watch service: runs until a stop signal; 1 when another service holds
// the data folder.
int RunWatchService() {
    TWatchService service;
    TStopSignals stopSignals({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&stopSignals, &TStopSignals::received, &service,
                     &TWatchService::RequestStop);
    QObject::connect(&service, &TWatchService::stopped, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (!service.Start())
        return 1;
    if (stopSignals.Received() == 0)
        QApplication::exec();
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
    ChoosePlatform();
    ProvideToolkitRuntimeFolder();
    // What killed runs and services of this user left behind.
    RemoveAbandonedWorkFolders(TempFolder(), {});
    TGuardedApplication app(argc, argv);
    InstallWindowServices();
    QApplication::setApplicationName(QStringLiteral("Quillmark"));
    SwitchLanguage(EnvironmentLanguage());

    RegisterLibreOfficeAutomation();
    if (IsWatchServiceStart(arguments))
        return RunWatchService();
    if (CountJobArguments(arguments) == 0)
        return RunWindow(arguments);
    auto form = std::make_unique<TAppCore>(arguments);
    if (form->AutomationStart) {
        // Nothing is offered to an automation client: end rather than idle unseen.
        return form->FormDestroy();
    }
    QApplication::exec();
    return form->FormDestroy();
}
