#pragma once
// What the tests that run the built program as a service share: surroundings
// of its own, its start once the data folder is free, a guard that kills it
// when a check fails, and the day logs.

#include "watcher/watchservice.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTest>
#include <csignal>
#include <sys/types.h>

// The program's environment: the data folder, and a temporary, runtime and
// configuration folder in the test's work folder; English messages, no
// display, and nothing of a systemd the tests themselves may run under.
inline QProcessEnvironment ProgramEnvironment(const QString &dataFolder,
                                              const QString &workFolder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUILLMARK_HOME", dataFolder);
    env.insert("TMPDIR", workFolder + "/tmp");
    env.insert("XDG_RUNTIME_DIR", workFolder + "/run");
    env.insert("XDG_CONFIG_HOME", workFolder + "/config");
    env.insert("LANG", "C.UTF-8");
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET",
                             "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM"})
        env.remove(name);
    return env;
}

// Starts the program as a service of the data folder its environment names,
// once no service holds that folder: one that ended a moment ago (killed, or
// stopped by another test) lets go of it only once its files are closed, and
// a service started before would be refused. False when the folder stays
// held or the program does not start.
inline bool StartServiceProcess(QProcess &service, const QString &program,
                                const QStringList &arguments, int waitMs = 30000) {
    const QString dataFolder = service.processEnvironment().value("QUILLMARK_HOME");
    const QDeadlineTimer deadline(waitMs);
    while (IsServiceRunning(dataFolder)) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    service.start(program, arguments);
    return service.waitForStarted();
}

// A service a failed check leaves running is killed, with its offices.
struct KillOnExit {
    QProcess &process;
    ~KillOnExit() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// Every day log of the data folder, one after the other.
inline QString DayLogs(const QString &dataFolder) {
    QString text;
    for (const QString &log : QDir(dataFolder).entryList({"??.log"})) {
        QFile file(dataFolder + "/" + log);
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

// The folders the program gets in a test's work folder: "home" (its data
// folder), "tmp" and "run", private as a runtime folder must be.
inline bool MakeServiceFolders(const QString &workFolder) {
    const QDir work(workFolder);
    for (const char *folder : {"home", "tmp", "run"}) {
        if (!work.mkpath(folder))
            return false;
    }
    return QFile::setPermissions(work.filePath("run"),
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Asks a service to end as systemd does (SIGTERM); true once it has ended.
inline bool TerminateService(QProcess &service, int waitMs = 20000) {
    ::kill(pid_t(service.processId()), SIGTERM);
    return service.waitForFinished(waitMs);
}
