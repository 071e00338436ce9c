#include "app/runoutput.h"

#include "support/catalog.h"
#include "support/filenames.h"
#include "support/leftoverfolders.h"
#include "support/printable.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A backslash doubled, then every control character escaped as the log lines
// escape it: "\t", "\n", "\r", or "\x" and two hex digits.
QString TsvField(QString text) {
    text.replace(u'\\', QStringLiteral("\\\\"));
    return EscapeControlCharacters(text);
}

// JSON escapes C0 itself; DEL and C1 are written as "\u007f" and the like
// too, so that no control character reaches a terminal raw, and the value
// read back is the name as it is. They stand only inside strings here.
QByteArray EscapeJsonControls(const QByteArray &json) {
    QByteArray escaped;
    escaped.reserve(json.size());
    for (qsizetype at = 0; at < json.size(); ++at) {
        const auto byte = uchar(json.at(at));
        const auto next = at + 1 < json.size() ? uchar(json.at(at + 1)) : 0;
        if (byte == 0x7F) {
            escaped += "\\u007f";
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            escaped += "\\u00" + QByteArray::number(next, 16);
            ++at;
        } else {
            escaped += char(byte);
        }
    }
    return escaped;
}

QString OutcomeName(const TConversionRecord &record) {
    if (record.skipped)
        return QStringLiteral("skipped");
    return record.converted ? QStringLiteral("ok") : QStringLiteral("error");
}

void WriteTo(FILE *stream, const QByteArray &bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int TerminalWidth() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    const int columns = qEnvironmentVariableIntValue("COLUMNS");
    return columns > 0 ? columns : 80;
}

constexpr char ClearLine[] = "\r\x1b[K";

} // namespace

bool ReadOutputFormat(const QString &value, TOutputFormat &format) {
    static const QHash<QString, TOutputFormat> formats = {
        {QStringLiteral("text"), TOutputFormat::Text},
        {QStringLiteral("tsv"), TOutputFormat::Tsv},
        {QStringLiteral("json"), TOutputFormat::Json},
    };
    const auto found = formats.constFind(value);
    if (found == formats.cend())
        return false;
    format = *found;
    return true;
}

QByteArray RecordLine(const TConversionRecord &record, TOutputFormat format) {
    const QStringList fields = {OutcomeName(record), record.source, record.page, record.reason,
                                record.note};
    if (format == TOutputFormat::Json) {
        static const QStringList keys = {"outcome", "source", "page", "reason", "note"};
        // A name that is not UTF-8 is no JSON text: such a record's texts are
        // written as TSV writes its fields, and the record says so.
        const bool escaped = std::any_of(fields.cbegin(), fields.cend(), HoldsUndecodableBytes);
        QJsonObject object;
        for (qsizetype i = 0; i < keys.size(); ++i)
            object.insert(keys[i], escaped ? WithBytesEscaped(TsvField(fields[i])) : fields[i]);
        if (escaped)
            object.insert(QLatin1String("escaped"), true);
        return EscapeJsonControls(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    QStringList escaped;
    for (const QString &field : fields)
        escaped << WithBytesEscaped(TsvField(field));
    return escaped.join(u'\t').toUtf8();
}

TConsole TConsole::Standard() {
    TConsole console;
    console.WriteOut = [](const QByteArray &bytes) { WriteTo(stdout, bytes); };
    console.WriteErr = [](const QByteArray &bytes) { WriteTo(stderr, bytes); };
    console.ErrIsTerminal = ::isatty(STDERR_FILENO) == 1;
    console.Width = TerminalWidth;
    return console;
}

TRunOutput::TRunOutput(TConsole console) : console(std::move(console)) {}

void TRunOutput::WriteLine(const QString &line, bool isError) {
    write(isError || Format != TOutputFormat::Text, line.toLocal8Bit() + '\n');
}

void TRunOutput::WriteRecord(const TConversionRecord &record) {
    (record.converted ? converted : failed)++;
    countOutcome(record.source);
    if (Format != TOutputFormat::Text)
        write(false, RecordLine(record, Format) + '\n');
    else
        redraw();
}

void TRunOutput::FileNotReached(const QString &source) {
    ++notReached;
    countOutcome(source);
    TConversionRecord record;
    record.source = source;
    record.reason = Msg("stopped");
    record.skipped = true;
    if (Format != TOutputFormat::Text)
        write(false, RecordLine(record, Format) + '\n');
}

// A source found by a scan is awaited no more; one no scan found is a file
// of the run all the same.
void TRunOutput::countOutcome(const QString &source) {
    const auto found = awaited.find(source);
    if (found == awaited.end()) {
        ++unscanned;
        return;
    }
    if (--*found == 0)
        awaited.erase(found);
    Progress.FileDone();
}

void TRunOutput::FileFound(const QString &source) {
    Progress.FileFound(source);
    ++awaited[source];
    redraw();
}

void TRunOutput::ScanEnded() {
    Progress.ScanEnded();
    redraw();
}

void TRunOutput::Start(qint64 runningMs) {
    started = true;
    startMs = Progress.NowMs() - std::max<qint64>(0, runningMs);
    redraw();
}

// The start is counted in clock ticks since boot, suspended time included.
qint64 ProcessRunningMs() {
    const std::optional<quint64> started = ProcessStartTime(::getpid());
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (!started || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return 0;
    const qint64 nowMs = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return std::max<qint64>(0, nowMs - qint64(*started) * 1000 / ticksPerSecond);
}

void TRunOutput::Finish() {
    clear();
    started = false;
    write(true, SummaryText().toLocal8Bit() + '\n');
}

QString TRunOutput::SummaryText() const {
    const int files = Progress.Found() + unscanned;
    const QString seconds = QString::number((Progress.NowMs() - startMs) / 1000.0, 'f', 1);
    const QStringList counts = {QString::number(files), QString::number(converted),
                                QString::number(failed)};
    if (Stopped || notReached > 0) {
        const QStringList stoppedCounts =
            counts + QStringList{QString::number(notReached), seconds};
        return files == 1
                   ? MsgF("%d file: %d converted, %d failed, %d not converted (stopped) in %s s",
                          stoppedCounts)
                   : MsgF("%d files: %d converted, %d failed, %d not converted (stopped) in %s s",
                          stoppedCounts);
    }
    return files == 1
               ? MsgF("%d file: %d converted, %d failed in %s s", counts + QStringList{seconds})
               : MsgF("%d files: %d converted, %d failed in %s s", counts + QStringList{seconds});
}

// The progress line is taken off before the bytes and drawn again after
// them: what is written never mixes with it.
void TRunOutput::write(bool toError, const QByteArray &bytes) {
    clear();
    (toError ? console.WriteErr : console.WriteOut)(bytes);
    redraw();
}

void TRunOutput::redraw() {
    if (!started || !console.ErrIsTerminal)
        return;
    // The last column stays free: a full line would wrap on some terminals.
    const int width = std::max(1, console.Width() - 1);
    console.WriteErr(ClearLine + Progress.Text(width).toLocal8Bit());
    drawn = true;
}

void TRunOutput::clear() {
    if (!drawn)
        return;
    console.WriteErr(ClearLine);
    drawn = false;
}
