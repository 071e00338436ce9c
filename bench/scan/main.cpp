// Times a recursive ThhFindFile scan against find(1) on a generated tree of
// 100,000 files in 1,000 folders, and what the message processing during the
// scan costs.
//
// Usage: bench_scan [--runs N] [--root DIR]
//   --root DIR  scan an existing tree instead of generating one

#include "jobs/findfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int TopFolders = 10;
constexpr int FoldersPerTop = 99; // 10 + 10 * 99 = 1,000 folders
constexpr int FilesPerFolder = 100;
// Four of the ten match the filter: doc, rtf, DOC and Rtf. The upper-case ones show whether case
// is ignored, and docx whether "*.doc" wrongly takes longer extensions.
const char *const Extensions[] = {"doc", "rtf", "docx", "txt", "htm",
                                  "DOC", "Rtf", "xls",  "pdf", "odt"};
// The same patterns are written out in the find command and in GenerateTree's count; change all
// three together, or the counts no longer agree.
const char *const Filter = "*.doc;*.rtf";

void CreateFiles(const QByteArray &folder) {
    for (int i = 0; i < FilesPerFolder; ++i) {
        // The extensions go round by file number, so each folder gets the same mix.
        const QByteArray name = folder + QByteArray("/Report_") + QByteArray::number(i) + '.' +
                                Extensions[i % std::size(Extensions)];
        // A file that cannot be made is passed over. The expected number is calculated and not
        // counted on disk, so such a gap shows up as differing counts.
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)::write(fd, "x", 1);
            ::close(fd);
        }
    }
}

// Returns the number of files the filter should find.
int GenerateTree(const QString &root) {
    int folders = 0;
    for (int t = 0; t < TopFolders; ++t) {
        const QString top = QString("%1/Dept%2").arg(root).arg(t, 2, 10, QChar('0'));
        QDir().mkpath(top);
        CreateFiles(QFile::encodeName(top));
        ++folders;
        for (int s = 0; s < FoldersPerTop; ++s) {
            const QString sub = QString("%1/case%2").arg(top).arg(s, 3, 10, QChar('0'));
            QDir().mkpath(sub);
            CreateFiles(QFile::encodeName(sub));
            ++folders;
        }
    }
    // Of 100 files per folder 40 match, which makes 40,000 for 1,000 folders.
    int matching = 0;
    for (int i = 0; i < FilesPerFolder; ++i) {
        const QByteArray ext = QByteArray(Extensions[i % std::size(Extensions)]).toLower();
        matching += (ext == "doc" || ext == "rtf") ? 1 : 0;
    }
    return matching * folders;
}

struct Run {
    double ms = 0;
    long long found = 0;
};

Run ScanWithFindFile(const QString &root) {
    ThhFindFile finder;
    finder.Directory = root;
    finder.Filter = Filter;
    finder.Recurse = true;
    long long found = 0;
    // The handler only counts and leaves its bool alone, so the time is that of the scan and not
    // of work done with the files.
    finder.Finding = [&found](ThhFindFile *, const QString &, bool &) { ++found; };
    QElapsedTimer timer;
    timer.start();
    finder.Execute();
    return {timer.nsecsElapsed() / 1e6, found};
}

// withSizes: find also reads the size of every file it finds (-printf %s), as
// the scan must for TotalSize.
Run ScanWithFind(const QString &root, bool withSizes = false) {
    // Inside single quotes the shell takes everything literally but the quote itself. Each one
    // closes the text, adds an escaped quote and opens it again, so a'b becomes a'\''b.
    QString quoted = root;
    quoted.replace("'", "'\\''");
    // Both places are filled by one arg call, so a "%2" within the folder's name is not taken for
    // the second place.
    const QString command =
        QString("find '%1' \\( -iname '*.doc' -o -iname '*.rtf' \\) -type f %2| wc -l")
            .arg(quoted, withSizes ? "-printf '%s\\n' " : "");
    QProcess process;
    QElapsedTimer timer;
    // The time includes starting the shell and wc, and ends once the whole pipeline has finished.
    timer.start();
    process.start("/bin/sh", {"-c", command});
    process.waitForFinished(-1);
    const double ms = timer.nsecsElapsed() / 1e6;
    return {ms, process.readAllStandardOutput().trimmed().toLongLong()};
}

// Works on a copy, so the times are still printed in the order of the runs. The list must not be
// empty, which the minimum of one run ensures.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Min(const std::vector<double> &values) {
    return *std::min_element(values.begin(), values.end());
}

// Cost of one processEvents() call with nothing to do, in microseconds.
double ProcessEventsCost() {
    constexpr int calls = 100000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i)
        QCoreApplication::processEvents();
    // Nanoseconds to microseconds, then per call: 20 ms for the 100,000 calls gives 0.2.
    return timer.nsecsElapsed() / 1e3 / calls;
}

QString Join(const std::vector<double> &values) {
    QStringList parts;
    for (double v : values)
        parts << QString::number(v, 'f', 1);
    return parts.join(' ');
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    int runs = 5;
    QString root;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--runs")
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == "--root")
            root = args[++i];
    }

    QTemporaryDir temp;
    // -1 stands for unknown: a tree given with "--root" has no calculated count, so only the two
    // scans are compared with each other.
    long long expected = -1;
    if (root.isEmpty()) {
        root = temp.path() + "/tree";
        QElapsedTimer timer;
        timer.start();
        expected = GenerateTree(root);
        std::printf("generated %d files in %d folders under %s in %.1f s\n",
                    TopFolders * (1 + FoldersPerTop) * FilesPerFolder,
                    TopFolders * (1 + FoldersPerTop), qPrintable(root), timer.elapsed() / 1e3);
    }

    // Warm the cache and both code paths.
    ScanWithFind(root);
    // The results of these first scans are dropped, so that reading the folders from disk does not
    // burden whichever scan comes first.
    ScanWithFindFile(root);

    // Interleaved, so that a busy moment of the machine hits all three alike.
    std::vector<double> ours, theirs, theirsWithSizes;
    long long ourCount = 0, theirCount = 0;
    for (int i = 0; i < runs; ++i) {
        const Run a = ScanWithFindFile(root);
        const Run b = ScanWithFind(root);
        const Run c = ScanWithFind(root, true);
        ours.push_back(a.ms);
        theirs.push_back(b.ms);
        theirsWithSizes.push_back(c.ms);
        // Only the last run's counts are kept for the comparison.
        ourCount = a.found;
        theirCount = b.found;
    }

    const double ourMedian = Median(ours);
    const double theirMedian = Median(theirs);
    std::printf("filter %s, %d runs, times in ms\n", Filter, runs);
    std::printf("ThhFindFile:        median %7.1f  min %7.1f  [%s]  %lld files reported\n",
                ourMedian, Min(ours), qPrintable(Join(ours)), ourCount);
    std::printf("find:               median %7.1f  min %7.1f  [%s]  %lld files\n", theirMedian,
                Min(theirs), qPrintable(Join(theirs)), theirCount);
    std::printf("find -printf %%s:    median %7.1f  min %7.1f  [%s]\n", Median(theirsWithSizes),
                Min(theirsWithSizes), qPrintable(Join(theirsWithSizes)));
    if (expected >= 0)
        std::printf("expected: %lld files\n", expected);
    // The minimum is shown beside the median because it is the figure least disturbed by other
    // load on the machine.
    std::printf("ratio ThhFindFile / find: median %.2f, min %.2f (goal <= 2)\n",
                ourMedian / theirMedian, Min(ours) / Min(theirs));
    std::printf("ratio ThhFindFile / find -printf %%s: median %.2f\n",
                ourMedian / Median(theirsWithSizes));
    // Measured after the scans, so its 100,000 calls cannot disturb their times.
    const double perCall = ProcessEventsCost();
    std::printf("processEvents with nothing pending: %.2f us per call\n", perCall);
    // Comparing with the calculated number as well catches a mistake that both scans share.
    const bool countsAgree = ourCount == theirCount && (expected < 0 || ourCount == expected);
    if (!countsAgree)
        std::printf("COUNTS DIFFER\n");
    // Only differing counts fail the run; a ratio above the goal does not.
    return countsAgree ? 0 : 1;
}
