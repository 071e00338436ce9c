#include "app/conversionlog.h"

#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/messagebox.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Replaces the file with the lines, each ended by CR LF. False with the
// reason when it cannot be written.
bool WriteLines(const QString &path, const QStringList &lines, QString &reason) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        reason = file.errorString();
        return false;
    }
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + "\r\n";
    file.write(bytes);
    if (!file.commit()) {
        reason = file.errorString();
        return false;
    }
    return true;
}

void SaveOrTell(const QString &path, const QStringList &lines) {
    QString reason;
    if (!WriteLines(path, lines, reason))
        ShowMessage(MsgF("Error, reason is %s", {reason}));
}

QStringList ReadLines(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {};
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

void TConversionLog::AddLogLine(const QString &line) {
    appendLine(line, false);
}

void TConversionLog::AddErrorLog(const QString &message) {
    ErrorList.append(message);
    appendLine(TimeText() + QStringLiteral("   ") + message, true);
    SaveLogFiles();
}

void TConversionLog::SaveLogFiles() {
    if (!CreateLogFile)
        return;
    // "error.log" keeps the errors of the last batch that had any.
    if (!ErrorList.isEmpty())
        SaveOrTell(logFolder + QStringLiteral("error.log"), ErrorList);
    SaveOrTell(GetLogFileName(), LogLines);
}

QString TConversionLog::TimeText() const {
    return Now().time().toString(QStringLiteral("hh:mm:ss"));
}

void TConversionLog::appendLine(const QString &line, bool isError) {
    LogLines.append(line);
    if (OnLine)
        OnLine(line, isError);
}
