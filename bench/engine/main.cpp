// Converts N copies of a small .docx through the engine in this process, then
// the same files with the office's own batch mode in one invocation, and
// prints both wall times and their ratio.

#include "engine/libreoffice.h"
#include "engine/wordlib.h"
#include "support/appfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdio>

namespace {
// The default of 80 also holds when "--files" is the last argument and has no value after it.
int filesArgument(const QStringList &args) {
    const int at = int(args.indexOf("--files"));
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : 80;
}

// Numbers are padded to three digits, so the first copy is doc001.docx. The names must differ
// because each result is named after its source.
QStringList makeSources(const QString &folder, int count) {
    const QString sample =
        QStringLiteral(QUILLMARK_SOURCE_DIR "/tests/engine/fixtures/report.docx");
    QStringList sources;
    QDir().mkpath(folder);
    for (int i = 1; i <= count; ++i) {
        const QString path = QString("%1/doc%2.docx").arg(folder).arg(i, 3, 10, QChar('0'));
        QFile::copy(sample, path);
        sources << path;
    }
    return sources;
}

// Adds to failures without resetting it, so the caller sets it to zero before a run that counts.
double engineSeconds(const QStringList &sources, const QString &outFolder, int &failures) {
    QDir().mkpath(outFolder);
    QElapsedTimer timer;
    timer.start();
    // The session is made after the timer starts and ended before it is read, because the office's
    // batch time also includes its start and its exit.
    OfficeSession session;
    ConversionRequest request;
    request.formatCode = "8";
    request.createFilesDir = true;
    for (const QString &source : sources) {
        request.source = source;
        request.destination = outFolder + "/" + QFileInfo(source).completeBaseName() + ".htm";
        if (!session.convert(request).converted)
            ++failures;
    }
    session.EndWord();
    return timer.elapsed() / 1000.0;
}

// The office gets a profile of its own, since a soffice started on a profile already in use hands
// its work to the running instance. The profile is given as a file URL, which is the form this
// option takes.
double officeBatchSeconds(const QStringList &sources, const QString &outFolder,
                          const QString &profile) {
    QStringList args{"--headless",   "--norestore", "-env:UserInstallation=" + profile,
                     "--convert-to", "html",        "--outdir",
                     outFolder};
    args += sources;
    QElapsedTimer timer;
    timer.start();
    QProcess office;
    office.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    office.start(OfficeProgramFolder() + "soffice", args);
    // -1 waits without a limit; the default of 30 seconds could end the timing of a large batch
    // early.
    office.waitForFinished(-1);
    office.readAllStandardOutput();
    return timer.elapsed() / 1000.0;
}

// Counts the pages on disk, which checks the result apart from what the converters report.
int countFiles(const QString &folder, const QString &mask) {
    return int(QDir(folder).entryList({mask}, QDir::Files).size());
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int count = filesArgument(app.arguments());
    QTemporaryDir work;
    // Set before the first engine call, so that the engine's home lies in the temporary folder and
    // goes away with it.
    qputenv("QUILLMARK_HOME", work.filePath("home").toUtf8());
    SetResourceFolderOverride(QUILLMARK_BUILD_DIR);
    if (!RegisterLibreOfficeAutomation()) {
        std::fprintf(stderr, "LibreOffice is not installed\n");
        return 1;
    }
    const QStringList sources = makeSources(work.filePath("in"), count);
    const QString profile = QUrl::fromLocalFile(work.filePath("batch-profile")).toString();

    // Warm-up: both profiles initialised, the office's files in the page cache.
    int failures = 0;
    // One document is enough to warm up. Its output goes to folders of its own, so the page counts
    // of the measured runs stay exact.
    engineSeconds(sources.mid(0, 1), work.filePath("warm1"), failures);
    officeBatchSeconds(sources.mid(0, 1), work.filePath("warm2"), profile);
    failures = 0;

    const double engine = engineSeconds(sources, work.filePath("engine"), failures);
    const double batch = officeBatchSeconds(sources, work.filePath("batch"), profile);
    std::printf("%d small .docx files\n", count);
    std::printf("engine, one process:            %7.2f s  (%d pages, %d failures)\n", engine,
                countFiles(work.filePath("engine"), "*.htm"), failures);
    std::printf("soffice --convert-to html:      %7.2f s  (%d pages)\n", batch,
                countFiles(work.filePath("batch"), "*.html"));
    // Below 1 the engine is the faster one: 12 s against 15 s gives 0.80.
    std::printf("ratio engine / office batch:    %7.2f  (goal <= 1.0)\n", engine / batch);
    // Only failed conversions change the exit code; a ratio above the goal is just printed.
    return failures == 0 ? 0 : 1;
}
