#include "app/conversionlog.h"

#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/messagebox.h"
#include "support/printable.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList SplitLines(QByteArray bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    if (bytes.isEmpty())
        return {};
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Other processes (a window and command-line runs) write the same files:
// under an exclusive lock on the file, the lines it does not hold yet are
// appended, so that nobody's lines are lost. With restart, the file is
// emptied first. False with the reason when it cannot be written.
bool AppendMissingLines(const QString &path, const QStringList &lines, bool restart,
                        const std::function<bool(const struct stat &)> &outdated, QString &reason) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = SystemReason(errno);
        return false;
    }
    QFile file;
    file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle);
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && (restart || (outdated && outdated(info))))
        file.resize(0);
    QHash<QString, int> present;
    for (const QString &line : SplitLines(file.readAll()))
        ++present[line];
    QByteArray bytes;
    for (const QString &line : lines) {
        if (present.value(line) > 0)
            --present[line];
        else
            bytes += line.toUtf8() + "\r\n";
    }
    file.seek(file.size());
    if (!bytes.isEmpty() && (file.write(bytes) != bytes.size() || !file.flush())) {
        reason = file.errorString();
        return false;
    }
    return true;
}

void TellFailure(const QString &reason) {
    ShowErrorMessage(MsgF("Error, reason is %s", {reason}));
}

QStringList ReadLines(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {};
    return SplitLines(bytes);
}

} // namespace

TConversionLog::TConversionLog(const QString &folder) : logFolder(WithTrailingSlash(folder)) {}

QString TConversionLog::GetLogFileName() const {
    return logFolder + Now().date().toString(QStringLiteral("dd")) + QStringLiteral(".log");
}

void TConversionLog::LoadLogLines() {
    LogLines.clear();
    const QString path = GetLogFileName();
    const QFileInfo info(path);
    if (!info.exists())
        return;
    // The day file is reused month after month: one left from another month
    // is dropped, one of this month (of any year) is continued.
    if (info.lastModified().date().month() != Now().date().month()) {
        QFile::remove(path);
        return;
    }
    LogLines = ReadLines(path);
}

// A log line is one line whatever the names in it hold, shown and kept with
// its control characters escaped.
void TConversionLog::AddLogLine(const QString &line) {
    appendLine(EscapeControlCharacters(line), false);
}

void TConversionLog::AddInfoLine(const QString &text) {
    appendLine(TimeText() + QStringLiteral("        ") + EscapeControlCharacters(text), false,
               ShowInfoLines);
}

void TConversionLog::AddErrorLog(const QString &message) {
    const QString line = EscapeControlCharacters(message);
    ErrorList.append(line);
    appendLine(TimeText() + QStringLiteral("   ") + line, true);
    SaveLogFiles();
}

void TConversionLog::SaveLogFiles() {
    if (!CreateLogFile)
        return;
    QString reason;
    // "error.log" keeps the errors of the last batch that had any: the first
    // save of a batch starts it afresh, later ones add what is missing.
    if (!ErrorList.isEmpty()) {
        const bool newBatch = ErrorList.mid(0, savedErrors.size()) != savedErrors;
        if (AppendMissingLines(logFolder + QStringLiteral("error.log"), ErrorList,
                               newBatch || savedErrors.isEmpty(), {}, reason))
            savedErrors = ErrorList;
        else
            TellFailure(reason);
    }
    // A day file written in another month is started afresh, as at loading.
    const int month = Now().date().month();
    const auto ofAnotherMonth = [month](const struct stat &info) {
        return info.st_size > 0 &&
               QDateTime::fromSecsSinceEpoch(info.st_mtime).date().month() != month;
    };
    if (!AppendMissingLines(GetLogFileName(), LogLines, false, ofAnotherMonth, reason))
        TellFailure(reason);
}

QString TConversionLog::TimeText() const {
    return Now().time().toString(QStringLiteral("hh:mm:ss"));
}

void TConversionLog::appendLine(const QString &line, bool isError, bool shown) {
    LogLines.append(line);
    if (OnLine && shown)
        OnLine(line, isError);
}
