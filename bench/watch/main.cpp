// A folder watch of the window under load: documents dropped into the
// watched folder in bursts by another thread, converted by the window's watch
// through LibreOffice. Prints how many were converted and how often, and the
// delay from each file's close to its page being written.
//
// With --start-tree N, instead: the start of a folder monitor on a made tree
// of N folders, one document in each. Prints how long starting blocked the
// main thread, the longest gap between its 10 ms timer ticks until the tree
// was watched, and when a document written at once into the folder walked
// last was reported.
//
// Usage: bench_watch [--files N] [--burst B] [--interval-ms MS]
//        bench_watch --start-tree N

#include "app/conversionlog.h"
#include "engine/formatlist.h"
#include "engine/libreoffice.h"
#include "gui/mainwindow.h"
#include "jobs/destination.h"
#include "support/appfolders.h"
#include "support/messagebox.h"
#include "watcher/filesystemwatcher.h"
#include "watcher/watchlist.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    return values[index];
}

double Median(const std::vector<double> &values) {
    return Percentile(values, 0.5);
}

QByteArray SmallDocument(int number) {
    return QStringLiteral("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}\\f0\\fs24 "
                          "Document %1: the quick brown fox jumps over the lazy dog.\\par}\n")
        .arg(number)
        .toLatin1();
}

bool WriteDocument(const QString &path, int number) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(SmallDocument(number)) > 0;
}

struct Options {
    int files = 500;
    int burst = 10;
    int intervalMs = 1500;
    int startTree = 0; // folders of the start measurement; 0: the load measurement
};

Options ParseOptions(const QStringList &arguments) {
    Options options;
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const int value = arguments.at(i + 1).toInt();
        if (arguments.at(i) == u"--files")
            options.files = value;
        else if (arguments.at(i) == u"--burst")
            options.burst = value;
        else if (arguments.at(i) == u"--interval-ms")
            options.intervalMs = value;
        else if (arguments.at(i) == u"--start-tree")
            options.startTree = value;
    }
    options.files = std::max(1, options.files);
    options.burst = std::max(1, options.burst);
    return options;
}

void WriteWatchList(const QString &home, const QString &in, const QString &out) {
    TFormatList formats;
    QString error;
    BuildFormatList(formats, error);
    TDestinationChoice choice;
    choice.appointedFilePath = true;
    choice.destPath = out;
    TWatchList list;
    list.AddWatchRow(true, in, ComposeDestinationSpec(choice), QStringLiteral("*.rtf"), {},
                     QStringLiteral("No"), formats.value(0).DisplayText);
    SaveWatchList(home + QStringLiteral("/watcher.ini"), list);
}

// Runs the event loop until the condition holds or the time is up.
bool WaitFor(const std::function<bool()> &condition, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Makes `count` folders below root, 16 to a folder, level by level, with one
// document in each. A level that is not full hangs below the last folders of
// the level above, so the folder that sorts last (and is walked last) is one
// of the deepest. Returns that folder.
QString MakeTree(const QString &root, int count, int &depth) {
    constexpr int fanOut = 16;
    QStringList level{root};
    depth = 0;
    while (count > 0) {
        const int size = int(std::min<qint64>(count, qint64(level.size()) * fanOut));
        QStringList next;
        // From the last parent backwards, each takes a full set while any remain.
        for (qsizetype parent = level.size() - 1, left = size; left > 0; --parent) {
            const int children = int(std::min<qsizetype>(left, fanOut));
            for (int child = fanOut - children; child < fanOut; ++child)
                next << level.at(parent) +
                            QStringLiteral("/d%1").arg(child, 2, 10, QLatin1Char('0'));
            left -= children;
        }
        std::sort(next.begin(), next.end());
        for (const QString &folder : std::as_const(next)) {
            QDir().mkpath(folder);
            WriteDocument(folder + QStringLiteral("/note.rtf"), 0);
        }
        level = next;
        count -= size;
        ++depth;
    }
    return level.last();
}

// The start of a monitor on a tree of `folders` folders; see the top of the file.
int MeasureStart(int folders) {
    QTemporaryDir work;
    const QString root = work.filePath(QStringLiteral("tree"));
    int depth = 0;
    const QString last = MakeTree(root, folders, depth);
    const QString probe = last + QStringLiteral("/probe.rtf");
    // The tree's own documents are older than the start by more than a clock tick.
    QThread::msleep(100);

    Clock::time_point lastTick = Clock::now();
    double longestGapMs = 0;
    bool walked = false;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (!walked)
            longestGapMs = std::max(longestGapMs, MsSince(lastTick, now));
        lastTick = now;
    });

    Clock::time_point reported;
    int oldReported = 0;
    TFileSystemWatcher watcher;
    watcher.SetWatchedDir(root);
    watcher.SetNotifyFilters({nfFileNameChange});
    watcher.SetWatchSubTree(true);
    watcher.SetOnChange(
        [&](TFileSystemWatcher *, TFileOperation, const QString &name, const QString &) {
            if (name == probe && !walked) {
                reported = Clock::now();
                walked = true;
            } else if (name.endsWith(QStringLiteral("/note.rtf"))) {
                ++oldReported;
            }
        });
    ticker.start();
    WaitFor([] { return false; }, 200); // ticks before the start
    lastTick = Clock::now();
    const Clock::time_point start = Clock::now();
    watcher.SetActived(true);
    const Clock::time_point started = Clock::now();
    WriteDocument(probe, 1);
    const bool done = WaitFor([&] { return walked; }, 300000);
    WaitFor([] { return false; }, 2500); // late reports of the tree's own documents

    // Stopping in the middle of a walk.
    TFileSystemWatcher stopped;
    stopped.SetWatchedDir(root);
    stopped.SetNotifyFilters({nfFileNameChange});
    stopped.SetOnChange(
        [](TFileSystemWatcher *, TFileOperation, const QString &, const QString &) {});
    stopped.SetActived(true);
    const QPointer<TShellChangeThread> worker = stopped.Worker();
    WaitFor([] { return false; }, 50);
    const Clock::time_point stopAsked = Clock::now();
    stopped.SetActived(false);
    const Clock::time_point stopReturned = Clock::now();
    while (worker && !worker->isFinished() && MsSince(stopAsked, Clock::now()) < 60000) {
        QCoreApplication::processEvents(); // a worker may wait to hand over a batch
        QThread::msleep(1);
    }
    const Clock::time_point workerEnded = Clock::now();

    std::printf("%d folders, %d levels, one document in each\n", folders, depth);
    std::printf("start blocked the main thread:        %.0f ms\n", MsSince(start, started));
    std::printf("longest gap between 10 ms ticks:      %.0f ms%s\n", longestGapMs,
                done ? "" : " (the last folder was never reported)");
    std::printf("document in the last folder reported: %.0f ms after the start\n",
                done ? MsSince(start, reported) : -1.0);
    std::printf("documents present before reported:    %d\n", oldReported);
    std::printf("stop 50 ms into a start:              returned after %.1f ms, worker ended after "
                "%.1f ms\n",
                MsSince(stopAsked, stopReturned), MsSince(stopAsked, workerEnded));
    return done ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Options options = ParseOptions(QCoreApplication::arguments());
    if (options.startTree > 0)
        return MeasureStart(options.startTree);

    QTemporaryDir work;
    for (const char *folder : {"home", "tmp", "in", "out", "warm"})
        QDir(work.path()).mkpath(QString::fromLatin1(folder));
    qputenv("QUILLMARK_HOME", QFile::encodeName(work.filePath(QStringLiteral("home"))));
    qputenv("TMPDIR", QFile::encodeName(work.filePath(QStringLiteral("tmp"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath(QStringLiteral("config"))));
    SetResourceFolderOverride(QStringLiteral(QUILLMARK_BUILD_DIR));
    SetMessageShower(
        [](const QString &text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
    if (!RegisterLibreOfficeAutomation()) {
        std::fprintf(stderr, "LibreOffice is not installed\n");
        return 1;
    }
    const QString in = work.filePath(QStringLiteral("in"));
    WriteWatchList(work.filePath(QStringLiteral("home")), in, work.filePath(QStringLiteral("out")));

    TFormMain form({QStringLiteral("quillmark")});
    TConversionLog &log = form.Core().Log;

    // Source path -> when its conversion began, and when its page was written.
    QHash<QString, Clock::time_point> started;
    QHash<QString, std::vector<Clock::time_point>> written;
    int errors = 0;
    static const QRegularExpression converted(QStringLiteral("successfully convert (.*) to "));
    const auto shown = log.OnLine;
    log.OnLine = [&](const QString &line, bool isError) {
        const QRegularExpressionMatch match = converted.match(line);
        if (match.hasMatch())
            written[match.captured(1)].push_back(Clock::now());
        if (isError) {
            ++errors;
            std::fprintf(stderr, "%s\n", qPrintable(line));
        }
        if (shown)
            shown(line, isError);
    };
    auto *list = form.findChild<QTreeWidget *>(QStringLiteral("ListViewWatcher"));
    const QString converting = QStringLiteral("converting ");
    QObject::connect(list, &QTreeWidget::itemChanged, [&](QTreeWidgetItem *item, int column) {
        const QString status = item->text(5);
        if (column == 5 && status.startsWith(converting))
            started.insert(status.mid(converting.size()), Clock::now());
    });

    // Warm-up: the office starts with the first file.
    const QString warm = in + QStringLiteral("/warm-up.rtf");
    WriteDocument(warm, 0);
    if (!WaitFor([&] { return written.contains(warm); }, 180000)) {
        std::fprintf(stderr, "the warm-up document was not converted\n");
        return 1;
    }

    std::vector<QString> paths;
    for (int i = 0; i < options.files; ++i)
        paths.push_back(in + QStringLiteral("/doc%1.rtf").arg(i + 1, 4, 10, QLatin1Char('0')));
    std::vector<Clock::time_point> closed(paths.size());
    std::atomic<bool> writerDone{false};
    std::atomic<int> writeFailures{0};
    std::thread writer([&] {
        for (size_t i = 0; i < paths.size(); ++i) {
            if (!WriteDocument(paths[i], int(i + 1)))
                ++writeFailures;
            closed[i] = Clock::now();
            if ((i + 1) % size_t(options.burst) == 0 && i + 1 < paths.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(options.intervalMs));
        }
        writerDone = true;
    });

    const auto allWritten = [&] {
        if (!writerDone)
            return false;
        for (const QString &path : paths)
            if (!written.contains(path))
                return false;
        return true;
    };
    // Bounded by a generous time per file.
    const bool finished = WaitFor(allWritten, 600000 + options.files * 2000);
    writer.join();
    // Late duplicates would show within a few seconds.
    WaitFor([] { return false; }, 4000);

    int once = 0, more = 0, never = 0;
    std::vector<double> delays, conversions;
    Clock::time_point lastPage = closed.front();
    for (size_t i = 0; i < paths.size(); ++i) {
        const auto found = written.constFind(paths[i]);
        const size_t times = found == written.cend() ? 0 : found->size();
        once += times == 1;
        more += times > 1;
        never += times == 0;
        if (times == 0)
            continue;
        delays.push_back(MsSince(closed[i], found->front()));
        lastPage = std::max(lastPage, found->back());
        if (started.contains(paths[i]))
            conversions.push_back(MsSince(started.value(paths[i]), found->front()));
    }

    const double medianDelay = Median(delays);
    const double medianConversion = Median(conversions);
    const double goal = 1500 + medianConversion;
    std::printf("%d small .rtf documents, bursts of %d every %d ms%s\n", options.files,
                options.burst, options.intervalMs, finished ? "" : " (timed out)");
    std::printf("converted once:             %d\n", once);
    std::printf("converted more than once:   %d\n", more);
    std::printf("never converted:            %d\n", never);
    std::printf("error lines:                %d  (write failures %d)\n", errors,
                int(writeFailures));
    std::printf("delay close -> page:        median %.0f ms, 90th %.0f ms, max %.0f ms\n",
                medianDelay, Percentile(delays, 0.9), Percentile(delays, 1.0));
    std::printf("conversion time:            median %.0f ms\n", medianConversion);
    const double spanMs = MsSince(closed.front(), lastPage);
    std::printf("throughput:                 %.1f files/s (first close to last page %.1f s)\n",
                spanMs > 0 ? 1000.0 * once / spanMs : 0.0, spanMs / 1000);
    std::printf("goal: every file once, median delay <= %.0f ms (1500 + median conversion): %s\n",
                goal, once == options.files && medianDelay <= goal ? "met" : "NOT met");
    return 0;
}
