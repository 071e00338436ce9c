#include "app/conversionlog.h"

#include "support/errors.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/leftoverfolders.h"
#include "support/messagebox.h"
#include "support/printable.h"
#include "support/storedfile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The writer's mark at the end of every "error.log" line.
const QRegularExpression
    WriterMark(QStringLiteral(R"(   \[process (\d+) started (\S+), batch (\d+)\]$)"));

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

QByteArray JoinLines(const QStringList &lines) {
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + "\r\n";
    return bytes;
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

void TellFailure(const QString &path, const QString &reason) {
    ShowErrorMessage(MsgF("Error, the log file %s cannot be written: %s", {path, reason}));
}

// Appends to a list of lines waiting for their file, dropping the oldest
// beyond the limit.
template <typename Line> void KeepWaiting(QList<Line> &waiting, Line line) {
    waiting.append(std::move(line));
    if (waiting.size() > TConversionLog::PendingLineLimit)
        waiting.removeFirst();
}

// A log file opened for appending, made when missing, under an exclusive lock
// that every process writing it takes.
class TLockedFile {
  public:
    TLockedFile() = default;
    TLockedFile(const TLockedFile &) = delete;
    TLockedFile &operator=(const TLockedFile &) = delete;
    ~TLockedFile() {
        if (fd >= 0)
            ::close(fd);
    }

    // A symbolic link at the name is refused: no line is written through it
    // into its target.
    bool open(const QString &path, QString &reason) {
        const QByteArray name = QFile::encodeName(path);
        for (int attempt = 0; attempt < 10; ++attempt) {
            fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                        0644);
            if (fd < 0) {
                reason = errno == ELOOP ? SymbolicLinkReason() : SystemReason(errno);
                return false;
            }
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            // A writer that replaced the file while this one waited left the
            // lock on the old one: the new one is opened.
            struct stat held {};
            struct stat named {};
            if (::fstat(fd, &held) != 0 || ::stat(name.constData(), &named) != 0 ||
                (held.st_dev == named.st_dev && held.st_ino == named.st_ino))
                return true;
            ::close(fd);
            fd = -1;
        }
        reason = SystemReason(EAGAIN);
        return false;
    }

    // All the bytes or none: a write cut short (a full disk) is taken back,
    // so that the file ends as it did and no half line stays in it.
    bool append(const QByteArray &bytes, QString &reason) const {
        struct stat before {};
        if (::fstat(fd, &before) != 0) {
            reason = SystemReason(errno);
            return false;
        }
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t written =
                ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                reason = SystemReason(written < 0 ? errno : ENOSPC);
                // Shrinking a file needs no room: this works on a full disk.
                if (done > 0 && ::ftruncate(fd, before.st_size) != 0)
                    reason += QStringLiteral("; ") + SystemReason(errno);
                return false;
            }
            done += written;
        }
        return true;
    }

    bool readAll(QByteArray &bytes, QString &reason) const {
        bytes.clear();
        char buffer[65536];
        for (off_t offset = 0;;) {
            const ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                reason = SystemReason(errno);
                return false;
            }
            if (count == 0)
                return true;
            bytes.append(buffer, count);
            offset += count;
        }
    }

    // Whether the file holds lines last written in another month than day's.
    bool ofAnotherMonth(const QDate &day) const {
        struct stat info {};
        return ::fstat(fd, &info) == 0 && info.st_size > 0 &&
               QDateTime::fromSecsSinceEpoch(info.st_mtime).date().month() != day.month();
    }

    bool empty(QString &reason) const {
        if (::ftruncate(fd, 0) == 0)
            return true;
        reason = SystemReason(errno);
        return false;
    }

  private:
    int fd = -1;
};

// The whole file replaced at once: a process killed meanwhile, or a full
// disk, leaves the old file, never half of the new one.
bool ReplaceFile(const QString &path, const QStringList &lines, QString &reason) {
    return ReplaceFileWhole(path, JoinLines(lines), reason);
}

qint64 BootTime() {
    for (const QString &line : ReadLines(QStringLiteral("/proc/stat"))) {
        if (line.startsWith(QLatin1String("btime ")))
            return line.mid(6).trimmed().toLongLong();
    }
    return 0;
}

// When the process started, to the second; invalid when it does not run.
QDateTime ProcessStart(qint64 processId) {
    const std::optional<quint64> ticks = ProcessStartTime(processId);
    const qint64 boot = BootTime();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!ticks || boot <= 0 || ticksPerSecond <= 0)
        return {};
    return QDateTime::fromSecsSinceEpoch(boot + qint64(*ticks / quint64(ticksPerSecond)));
}

QString IsoText(const QDateTime &time) {
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

} // namespace

TLogWriter TLogWriter::ThisProcess() {
    return OfProcess(qint64(::getpid()));
}

TLogWriter TLogWriter::OfProcess(qint64 processId) {
    return {processId, ProcessStart(processId)};
}

bool TLogWriter::IsRunning() const {
    const QDateTime current = ProcessStart(processId);
    // The start is worked out from the boot time, which a step of the clock
    // moves: a second or two apart is the same process.
    return current.isValid() && started.isValid() && qAbs(current.secsTo(started)) <= 2;
}

bool TLogWriter::operator==(const TLogWriter &other) const {
    return processId == other.processId && started.isValid() == other.started.isValid() &&
           (!started.isValid() || started.toSecsSinceEpoch() == other.started.toSecsSinceEpoch());
}

TConversionLog::TConversionLog(const QString &folder) : logFolder(WithTrailingSlash(folder)) {}

QString TConversionLog::GetLogFileName() const {
    return dayFileName(Now().date());
}

QString TConversionLog::dayFileName(const QDate &day) const {
    return logFolder + day.toString(QStringLiteral("dd")) + QStringLiteral(".log");
}

QString TConversionLog::errorLogName() const {
    return logFolder + QStringLiteral("error.log");
}

void TConversionLog::LoadLogLines() {
    LogLines.clear();
    const QDate today = Now().date();
    checkedDay = today;
    const QString path = dayFileName(today);
    const QFileInfo info(path);
    if (!info.exists())
        return;
    // The day file is reused month after month: one left from another month
    // is dropped, one of this month (of any year) is continued.
    if (info.lastModified().date().month() != today.month()) {
        QFile::remove(path);
        return;
    }
    const QStringList lines = ReadLines(path);
    LogLines = lines.mid(std::max(qsizetype(0), lines.size() - KeptLineCount));
}

// A log line is one line whatever the names in it hold, shown and kept with
// its control characters escaped.
void TConversionLog::AddLogLine(const QString &line) {
    logLine(EscapeControlCharacters(line), false);
}

void TConversionLog::AddInfoLine(const QString &text) {
    logLine(TimeText() + QStringLiteral("        ") + EscapeControlCharacters(text), false,
            ShowInfoLines);
}

void TConversionLog::AddNoticeLine(const QString &text) {
    logLine(TimeText() + QStringLiteral("        ") + EscapeControlCharacters(text), false);
}

void TConversionLog::AddErrorLog(const QString &message) {
    addErrorLog(message, Files::Write);
}

void TConversionLog::addErrorLog(const QString &message, Files files) {
    const QString line = EscapeControlCharacters(message);
    ErrorList.append(line);
    if (CreateLogFile && files == Files::Write)
        KeepWaiting(pendingErrorLines, TErrorLine{batch, errorLogLine(line)});
    logLine(TimeText() + QStringLiteral("   ") + line, true, true, files);
}

QString WithFailureNote(const QString &line, const QString &note) {
    return note.isEmpty() ? line : line + QStringLiteral(" (") + note + u')';
}

void TConversionLog::AddOutcome(const TConversionRecord &record, const QString &errorMessage) {
    addOutcome(record, errorMessage, Files::Write);
}

void TConversionLog::AddLoggedOutcome(const TConversionRecord &record) {
    addOutcome(record, {}, Files::WrittenElsewhere);
}

void TConversionLog::addOutcome(const TConversionRecord &record, const QString &errorMessage,
                                Files files) {
    if (!record.converted) {
        const QString line = errorMessage.isEmpty()
                                 ? MsgF("Error, Cann't convert %s! Error Reason is %s",
                                        {record.source, record.reason})
                                 : errorMessage;
        addErrorLog(FailureNote ? WithFailureNote(line, FailureNote(record)) : line, files);
    } else {
        const QString line =
            MsgF("%s        successfully convert %s to %s", {TimeText(), record.source, record.page}) +
            (record.note.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(record.note));
        logLine(EscapeControlCharacters(line), false, ShowSuccessLines, files);
    }
    if (OnRecord)
        OnRecord(record);
}

void TConversionLog::SaveLogFiles() {
    writePending();
}

void TConversionLog::StartBatch() {
    ErrorList.clear();
    ++batch;
}

QString TConversionLog::TimeText() const {
    return Now().time().toString(QStringLiteral("hh:mm:ss"));
}

// Written before it is shown: a run killed right after a file keeps its line.
void TConversionLog::logLine(const QString &line, bool isError, bool shown, Files files) {
    LogLines.append(line);
    while (LogLines.size() > KeptLineCount)
        LogLines.removeFirst();
    if (CreateLogFile && files == Files::Write)
        KeepWaiting(pendingDayLines, TDayLine{Now().date(), line});
    writePending();
    if (OnLine && shown)
        OnLine(line, isError);
}

// Every write fails alike while the folder stays unusable: each cause is told
// once, naming the file, until the files can be written again.
void TConversionLog::writePending() {
    if (!CreateLogFile)
        return;
    bool allWritten = true;
    const auto report = [this, &allWritten](bool written, const QString &path,
                                            const QString &reason) {
        if (written)
            return;
        allWritten = false;
        if (!toldFailures.contains(reason)) {
            toldFailures.insert(reason);
            TellFailure(path, reason);
        }
    };
    QString reason;
    if (!pendingErrorLines.isEmpty()) {
        const bool written = writeErrorLines(reason);
        report(written, errorLogName(), reason);
    }
    if (!pendingDayLines.isEmpty()) {
        QString path;
        const bool written = writeDayLines(path, reason);
        report(written, path, reason);
    }
    if (allWritten)
        toldFailures.clear();
}

// Each line goes to the file of the day it was logged on.
bool TConversionLog::writeDayLines(QString &failedPath, QString &reason) {
    while (!pendingDayLines.isEmpty()) {
        const QDate day = pendingDayLines.first().day;
        QStringList lines;
        for (const TDayLine &line : std::as_const(pendingDayLines)) {
            if (line.day != day)
                break;
            lines << line.text;
        }
        failedPath = dayFileName(day);
        TLockedFile file;
        if (!file.open(failedPath, reason))
            return false;
        // A day file written in another month is started afresh, as at loading.
        if (day != checkedDay) {
            if (file.ofAnotherMonth(day) && !file.empty(reason))
                return false;
            checkedDay = day;
        }
        if (!file.append(JoinLines(lines), reason))
            return false;
        pendingDayLines.remove(0, lines.size());
    }
    return true;
}

// The first line of a batch replaces this process's lines of its earlier
// batches, and drops the lines of processes that have ended; the lines of
// every other running process stay.
bool TConversionLog::writeErrorLines(QString &reason) {
    TLockedFile file;
    if (!file.open(errorLogName(), reason))
        return false;
    const int newestBatch = pendingErrorLines.last().batch;
    QStringList lines;
    for (const TErrorLine &line : std::as_const(pendingErrorLines))
        lines << line.text;
    if (newestBatch == writtenBatch) {
        if (!file.append(JoinLines(lines), reason))
            return false;
    } else {
        QByteArray present;
        if (!file.readAll(present, reason) ||
            !ReplaceFile(errorLogName(), errorLinesToKeep(SplitLines(present) + lines, newestBatch),
                         reason))
            return false;
    }
    writtenBatch = newestBatch;
    pendingErrorLines.clear();
    return true;
}

QStringList TConversionLog::errorLinesToKeep(const QStringList &lines, int newestBatch) const {
    QHash<QString, bool> running;
    QStringList kept;
    for (const QString &line : lines) {
        const QRegularExpressionMatch mark = WriterMark.match(line);
        if (!mark.hasMatch())
            continue; // no writer: left by an earlier version
        const TLogWriter writer{mark.captured(1).toLongLong(),
                                QDateTime::fromString(mark.captured(2), Qt::ISODate)};
        if (writer == Writer) {
            if (mark.captured(3).toInt() == newestBatch)
                kept << line;
            continue;
        }
        const QString key = mark.captured(1) + u' ' + mark.captured(2);
        if (!running.contains(key))
            running.insert(key, WriterRunning(writer));
        if (running.value(key))
            kept << line;
    }
    return kept;
}

// "2024-03-07 09:05:03   message   [process 4242 started 2024-03-07T09:00:00+01:00, batch 2]"
QString TConversionLog::errorLogLine(const QString &message) const {
    return Now().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral("   ") + message +
           QStringLiteral("   [process %1 started %2, batch %3]")
               .arg(QString::number(Writer.processId), IsoText(Writer.started),
                    QString::number(batch));
}
