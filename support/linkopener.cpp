/*
 * Builds an ordered list of programs and starts them in turn until one starts, noting each attempt
 * for the caller.
 */
#include "support/linkopener.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

const QStringList UsualBrowsers{
    "sensible-browser", "x-www-browser", "firefox",        "firefox-esr",      "chromium",
    "chromium-browser", "google-chrome", "microsoft-edge", "epiphany-browser", "konqueror"};

// The program a candidate names: a path as it is, else found on the PATH of
// the environment; empty when it is no program that can be run.
QString ProgramPath(const QString &candidate, const QProcessEnvironment &environment) {
    if (candidate.contains(u'/')) {
        // A relative path is resolved against the current directory.
        const QFileInfo file(candidate);
        return file.isFile() && file.isExecutable() ? file.absoluteFilePath() : QString();
    }
    const QStringList folders =
        environment.value("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    // With an empty folder list findExecutable would search this process's own PATH instead of the
    // given environment's.
    return folders.isEmpty() ? QString() : QStandardPaths::findExecutable(candidate, folders);
}

bool StartDetached(const QString &program, const QUrl &url) {
    QProcess process;
    process.setProgram(program);
    // The encoded form is plain ASCII ("ä" becomes "%C3%A4"), so the Latin-1 conversion loses
    // nothing.
    process.setArguments({QString::fromLatin1(url.toEncoded())});
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // True means only that the program started, not that it showed the address.
    return process.startDetached();
}

} // namespace

QStringList LinkOpeners(const QProcessEnvironment &environment) {
    QStringList openers{QStringLiteral("xdg-open")};
    openers << environment.value("BROWSER").split(u':', Qt::SkipEmptyParts) << UsualBrowsers;
    // Keeps the first of equal entries: with BROWSER "firefox:xdg-open" the list begins with
    // xdg-open, firefox, sensible-browser.
    openers.removeDuplicates();
    return openers;
}

TOpenAttempt OpenLink(const QUrl &url, const QProcessEnvironment &environment) {
    TOpenAttempt attempt;
    for (const QString &candidate : LinkOpeners(environment)) {
        attempt.tried << candidate;
        const QString program = ProgramPath(candidate, environment);
        if (!program.isEmpty() && StartDetached(program, url)) {
            attempt.opened = true;
            break;
        }
    }
    return attempt;
}
