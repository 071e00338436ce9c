#include "engine/consolelib.h"

#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/errors.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <csignal>
#include <exception>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// At most this much is taken from each output per pass, so that a chatty
// child cannot keep the event loop waiting.
const qint64 chunkSize = 200;

// Raised by StopCapturedRuns(); each run stops when it changes.
std::atomic<unsigned> stopGeneration{0};

// Quotes one command-line word the way QProcess::splitCommand reads it back:
// in double quotes, a literal double quote written as three.
QString Quoted(const QString &word) {
    QString escaped = word;
    escaped.replace(u'"', QStringLiteral("\"\"\""));
    return u'"' + escaped + u'"';
}

// Runs in the child between fork and exec: it gets a process group of its
// own, so that stopping it also stops what it started, and it dies with the
// parent should the parent be killed.
void PrepareChild(pid_t parent) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) // the parent died before the line above
        _exit(127);
}

void KillChild(QProcess &process) {
    if (process.state() == QProcess::NotRunning)
        return;
    const qint64 pid = process.processId();
    if (pid > 0)
        kill(-static_cast<pid_t>(pid), SIGKILL);
    process.kill();
    process.waitForFinished(-1);
}

// Kills the child however the run ends, an exception included.
struct ChildGuard {
    QProcess &process;
    ~ChildGuard() { KillChild(process); }
};

// Takes at most one chunk from one output, cut at its first zero byte.
bool TakeChunk(QProcess &process, QProcess::ProcessChannel channel, QByteArray &collected) {
    process.setReadChannel(channel);
    if (process.bytesAvailable() <= 0)
        return false;
    QByteArray chunk = process.read(chunkSize);
    const qsizetype zero = chunk.indexOf('\0');
    if (zero >= 0)
        chunk.truncate(zero);
    collected += chunk;
    return true;
}

bool TakeChunks(QProcess &process, QByteArray &collected) {
    const bool fromOutput = TakeChunk(process, QProcess::StandardOutput, collected);
    const bool fromError = TakeChunk(process, QProcess::StandardError, collected);
    return fromOutput || fromError;
}

QString WithCrLf(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text;
}

// Trims characters up to and including the blank at both ends.
QString TrimmedOfControls(const QString &text) {
    qsizetype first = 0, last = text.size();
    while (first < last && text.at(first).unicode() <= u' ')
        ++first;
    while (last > first && text.at(last - 1).unicode() <= u' ')
        --last;
    return text.mid(first, last - first);
}

QString ConverterCommandLine(const QString &source, const QString &htmlPath) {
    QString commandLine = Quoted(HelperPath(QLatin1String(tableConverterName)));
    for (const QString &argument :
         {source, htmlPath, QStringLiteral("LOTUS32.CNV"), QStringLiteral("html32.cnv")})
        commandLine += u' ' + Quoted(argument);
    return commandLine;
}

// What the converter's output and the HTML file it left mean for the job.
QString JudgedConverterOutput(const QString &output, const QString &htmlPath) {
    if (output.contains(QStringLiteral("error")))
        return TrimmedOfControls(output);
    if (QFileInfo(htmlPath).isFile())
        return QString();
    if (output.isEmpty())
        return MsgF("call word conversion dll error, can't create destination html file=%s",
                    {htmlPath});
    return output;
}
} // namespace

void StopCapturedRuns() {
    ++stopGeneration;
}

void RunCaptured(const QString &commandLine, QString &output) {
    output.clear();
    QStringList arguments = QProcess::splitCommand(commandLine);
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();

    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent] { PrepareChild(parent); });
    ChildGuard guard{process};
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        // The runner's own words, not translated.
        output = QStringLiteral("can not run \"") + commandLine + QStringLiteral("\", ") +
                 process.errorString();
        return;
    }

    const unsigned generation = stopGeneration;
    QByteArray collected;
    while (process.state() != QProcess::NotRunning) {
        TakeChunks(process, collected);
        if (process.waitForFinished(1))
            break;
        QCoreApplication::processEvents();
        if (stopGeneration != generation || QCoreApplication::closingDown())
            break;
    }
    KillChild(process);
    // What the child wrote before it ended is read too.
    while (TakeChunks(process, collected)) {
    }
    output = WithCrLf(QString::fromLocal8Bit(collected));
}

void ConvertWithTextConverter(const QString &source, const QString &htmlPath, QString &errorText) {
    errorText.clear();
    QFile::remove(htmlPath);
    try {
        RunCaptured(ConverterCommandLine(source, htmlPath), errorText);
        errorText = JudgedConverterOutput(errorText, htmlPath);
    } catch (const QuillError &e) {
        errorText = e.message();
    } catch (const std::exception &e) {
        errorText = QString::fromLocal8Bit(e.what());
    }
}
