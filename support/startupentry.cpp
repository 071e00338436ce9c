/*
 * Builds, writes and removes the desktop entry that starts the program at login. The program's
 * path passes through two layers of escaping before it goes into the entry's text. That text is
 * then written as a whole file through ReplaceFileWhole(), and failures to write or remove it are
 * thrown as QuillError.
 */
#include "support/startupentry.h"

#include "support/catalog.h"
#include "support/errors.h"
#include "support/storedfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString ConfigHome() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Relative values are invalid and ignored, as the base directory rules ask.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + "/.config";
}

// Quoting of one Exec argument: the launcher undoes it after reading the value.
QString QuotedArgument(const QString &argument) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        else if (c == u'%')
            quoted += u'%'; // a literal % is written %% so it is no field code
        quoted += c;
    }
    return quoted + u'"';
}

// Escapes of a string value, undone when the file is read, before the quoting.
QString EscapedStringValue(const QString &value) {
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            escaped += QStringLiteral("\\\\");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

void WriteEntry(const QString &path, const QString &programPath) {
    // The result is not looked at: if the folder is still missing, the write below fails and gives
    // the reason.
    QDir().mkpath(QFileInfo(path).path());
    QString reason;
    if (ReplaceFileWhole(path, StartupEntryText(programPath).toUtf8(), reason))
        return;
    throw QuillError(MsgF("Unable to write the start-up entry %s: %s", {path, reason}));
}

void RemoveEntry(const QString &path) {
    // exists() follows a link and is false for one whose target is gone, so isSymLink() is asked
    // as well. Such a link is then removed too; its target is never touched.
    const QFileInfo entry(path);
    if (!entry.exists() && !entry.isSymLink())
        return;
    QFile file(path);
    if (!file.remove())
        throw QuillError(
            MsgF("Unable to remove the start-up entry %s: %s", {path, file.errorString()}));
}

} // namespace

QString StartupEntryPath() {
    return ConfigHome() + QStringLiteral("/autostart/quillmark.desktop");
}

QString QuotedExecArgument(const QString &path) {
    // The order mirrors the reading, where the string value is undone first and the quoting
    // second. For /opt/a$b the quoting gives "/opt/a\$b", and the escaping then makes it
    // "/opt/a\\$b". Swapped, the backslashes that the quoting adds would not be escaped.
    return EscapedStringValue(QuotedArgument(path));
}

QString StartupEntryText(const QString &programPath) {
    // There is a single arg() call, and it does not search the text it puts in, so a path holding
    // %1 is not filled in again.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Quillmark\n"
                          "Exec=%1\n"
                          "Icon=quillmark\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(QuotedExecArgument(programPath));
}

void WriteStartupEntry(bool enabled, const QString &programPath) {
    const QString path = StartupEntryPath();
    if (enabled)
        WriteEntry(path, programPath);
    else
        RemoveEntry(path);
}
