/*
 * Checks how ThhFindFile walks folders and reports files, and how the free functions MatchesMask
 * and MatchesAnyWord match text. A scan test builds a small tree in a Fixture, sets the finder's
 * public fields and runs it. It then compares events, lists and counters with expected values.
 * Fixture::scan does the running for many of them and returns a ScanLog with paths relative to the
 * temporary folder. Tests that need their own OnNewPath, or that look at the finder around
 * Execute, call Execute themselves. Functions ending in _data supply the rows that the function of
 * the same name fetches with QFETCH.
 */
#include "jobs/findfile.h"

#include "support/errors.h"
#include "support/filenames.h"
#include "tests/common/deepchain.h"
#include "tests/common/specialfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Attrs = ThhFindFile::TAttrOptions;

namespace {

// What one scan reported, with paths relative to the fixture folder.
struct ScanLog {
    // Filled by events while the scan runs, so a file reported twice stands here twice; foundFiles
    // is read from the finder afterwards and can differ in order and length.
    QStringList found;   // Finding, in order
    QStringList entered; // OnNewPath, in order
    QStringList foundFiles;
    // The counters are copied from the finder and not worked out from the lists, so a test can
    // compare the two.
    int fileCount = 0;
    int folderCount = 0;
    qint64 totalSize = 0;
};

// Words the tests look for in whole paths; the fixture's own random folder
// name must not contain them.
const QStringList WordsUsedByTests{"ol", "report", "skip", "xyz"};

// Owns one temporary folder, which QTemporaryDir deletes with its content when the fixture goes
// out of scope. Anything under it, locked folders included, has to be deletable by then.
class Fixture {
  public:
    Fixture() {
        // The first check meets a null pointer and so creates the first folder. Each further
        // assignment deletes the folder it replaces, so rejected names leave nothing behind.
        for (int attempt = 0; attempt < 20 && !usable(); ++attempt)
            dir = std::make_unique<QTemporaryDir>();
        QVERIFY2(usable(), "no temporary folder free of the test words");
    }

    QString root() const { return dir->path(); }
    QString path(const QString &relative) const { return dir->filePath(relative); }

    // QVERIFY expands to a plain return on failure, so these helpers must return void.
    void makeFolder(const QString &relative) const { QVERIFY(QDir().mkpath(path(relative))); }

    // Makes missing parent folders first, so a test can name a nested file directly. The file is
    // closed when the function returns, which flushes the content before a scan reads its size.
    // The default content is one byte.
    void makeFile(const QString &relative, const QByteArray &content = "x") const {
        const QString full = path(relative);
        QVERIFY(QDir().mkpath(QFileInfo(full).path()));
        QFile file(full);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Strips the root and its slash: "<root>/docs/" becomes "docs/", and the scanned root,
    // reported as "<root>/", becomes the empty string. That is why the expected lists of entered
    // folders start with "". A path outside the root is returned unchanged.
    QString relative(const QString &full) const {
        return full.startsWith(root() + '/') ? full.mid(root().size() + 1) : full;
    }

    QStringList relative(const QStringList &full) const {
        QStringList out;
        for (const QString &p : full)
            out << relative(p);
        return out;
    }

    // Runs the scan with OnNewPath and Finding recording into the log.
    ScanLog scan(ThhFindFile &finder) const {
        // Fills in Directory when the test left it empty, and replaces both handlers below. They
        // refer to local variables of this call and stay installed in the finder, so a finder is
        // given to this method once and not executed again afterwards.
        ScanLog log;
        if (finder.Directory.isEmpty())
            finder.Directory = root();
        // Copied before the field is overwritten, so a test's own Finding handler still runs,
        // after the name is logged. It gets the same abort reference, which lets the test stop the
        // scan from there.
        const TFindingEvent userFinding = finder.Finding;
        finder.Finding = [&](ThhFindFile *sender, const QString &name, bool &abort) {
            log.found << relative(name);
            if (userFinding)
                userFinding(sender, name, abort);
        };
        // Unlike Finding, a handler the test has set here is dropped, so tests that need their own
        // OnNewPath must call Execute directly.
        finder.OnNewPath = [&](ThhFindFile *, const QString &folder, bool &) {
            log.entered << relative(folder);
        };
        finder.Execute();
        log.foundFiles = relative(finder.FoundFiles());
        log.fileCount = finder.FileCount();
        log.folderCount = finder.FolderCount();
        log.totalSize = finder.TotalSize();
        return log;
    }

  private:
    // The null and validity checks come first because root() dereferences the pointer. The path is
    // lowered because the words are lower case while the finder ignores case: a random name
    // holding "OL" would upset the "ol" row just as "ol" would.
    bool usable() const {
        return dir && dir->isValid() &&
               std::none_of(WordsUsedByTests.begin(), WordsUsedByTests.end(),
                            [&](const QString &w) { return root().toLower().contains(w); });
    }

    std::unique_ptr<QTemporaryDir> dir;
};

} // namespace

class TestFindFile : public QObject {
    Q_OBJECT
  private slots:
    // Tests that leave a field alone rely on these values, above all on the "*.*" filter, on
    // sorting being on and on recursion being off.
    void defaultsOfANewComponent() {
        ThhFindFile finder;
        QCOMPARE(finder.Attributes,
                 Attrs({ThhFindFile::ffReadOnly, ThhFindFile::ffHidden, ThhFindFile::ffSysFile}));
        QCOMPARE(finder.Filter, QString("*.*"));
        QVERIFY(finder.Directory.isEmpty());
        QVERIFY(!finder.Recurse);
        QVERIFY(finder.Sorted);
        QVERIFY(!finder.StrictRO);
        QVERIFY(finder.FoundFiles().isEmpty());
    }

    // Every entry ends in .doc, so the rows differ by attributes alone. A leading dot makes a file
    // hidden, and a folder is listed only when ffDirectory is set.
    void attributesDecideWhatTheListingReturns_data() {
        QTest::addColumn<Attrs>("attributes");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("folders");
        const Attrs defaults{ThhFindFile::ffReadOnly, ThhFindFile::ffHidden,
                             ThhFindFile::ffSysFile};
        QTest::newRow("defaults: hidden and read-only files, no folders")
            << defaults << QStringList{".hidden.doc", "plain.doc", "readonly.doc"} << 0;
        QTest::newRow("without hidden")
            << Attrs(ThhFindFile::ffReadOnly) << QStringList{"plain.doc", "readonly.doc"} << 0;
        QTest::newRow("with folders")
            << (defaults | ThhFindFile::ffDirectory)
            << QStringList{".hidden.doc", "folder.doc", "plain.doc", "readonly.doc"} << 1;
    }
    void attributesDecideWhatTheListingReturns() {
        QFETCH(Attrs, attributes);
        QFETCH(QStringList, expected);
        QFETCH(int, folders);
        Fixture fx;
        fx.makeFile("plain.doc");
        fx.makeFile(".hidden.doc");
        fx.makeFile("readonly.doc");
        // Leaves read permission for the owner and no write permission, which is what makes the
        // file count as read-only.
        QVERIFY(QFile::setPermissions(fx.path("readonly.doc"), QFile::ReadOwner));
        fx.makeFolder("folder.doc");
        ThhFindFile finder;
        finder.Attributes = attributes;
        const ScanLog log = fx.scan(finder);
        QCOMPARE(log.foundFiles, expected);
        QCOMPARE(log.folderCount, folders);
        // The expected list mixes files and folders, so the folders are taken off: in the last row
        // 4 names less 1 folder leave 3 files.
        QCOMPARE(log.fileCount, int(expected.size()) - folders);
    }

    // Findings arrive mask by mask, so both .doc files come before either .rtf file although a.rtf
    // sorts first by name. m.txt matches neither mask and must not appear.
    void masksAreSearchedInTheirOrder() {
        Fixture fx;
        for (const char *name : {"a.rtf", "b.doc", "c.rtf", "z.doc", "m.txt"})
            fx.makeFile(name);
        ThhFindFile finder;
        finder.Filter = "*.doc;*.rtf";
        const ScanLog log = fx.scan(finder);
        QCOMPARE(log.found.size(), 4);
        // Only the ending is checked here, so the order of files within one mask is left open.
        QVERIFY(log.found[0].endsWith(".doc") && log.found[1].endsWith(".doc"));
        QVERIFY(log.found[2].endsWith(".rtf") && log.found[3].endsWith(".rtf"));
        // The folder's sorted list holds all masks' results in name order.
        QCOMPARE(log.foundFiles, QStringList({"a.rtf", "b.doc", "c.rtf", "z.doc"}));
    }

    void listingMasks_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("found");
        QTest::newRow("case ignored") << "*.doc"
                                      << "REPORT.DOC" << true;
        QTest::newRow("mask case ignored") << "*.DOC"
                                           << "report.doc" << true;
        QTest::newRow("no longer extension") << "*.doc"
                                             << "a.docx" << false;
        // In a listing "*.*" also finds names without a dot. MatchesMask is stricter: its own
        // table expects "readme" not to match "*.*".
        QTest::newRow("*.* without dot") << "*.*"
                                         << "README" << true;
        QTest::newRow("? is one char") << "?.doc"
                                       << "ab.doc" << false;
        QTest::newRow("set") << "[a-c]*.doc"
                             << "B1.doc" << true;
        QTest::newRow("negated set") << "[!a-c]*.doc"
                                     << "B1.doc" << false;
        // Carriage return and line feed part masks just as a semicolon does, so a filter may hold
        // one mask per line.
        QTest::newRow("line breaks") << "*.txt\r\n*.doc"
                                     << "a.doc" << true;
        // A filter of separators alone holds no mask and finds nothing; it does not fall back to
        // "*.*".
        QTest::newRow("empty mask") << ";"
                                    << "a.doc" << false;
        // A broken set in a listing mask quietly finds nothing, not even a file that starts with a
        // bracket. In MatchesAnyWord an unclosed set raises an error.
        QTest::newRow("unclosed set matches nothing") << "[a*.doc"
                                                      << "[a.doc" << false;
    }
    void listingMasks() {
        QFETCH(QString, filter);
        QFETCH(QString, file);
        QFETCH(bool, found);
        Fixture fx;
        fx.makeFile(file);
        ThhFindFile finder;
        finder.Filter = filter;
        QCOMPARE(fx.scan(finder).found, found ? QStringList{file} : QStringList{});
    }

    // Exclude words ignore case and match inside a name, so "OLD" shuts out docs/old and docs/cold
    // alike. The list of entered folders proves that they were not even opened, rather than
    // searched and their files rejected.
    void excludedFolderIsNeverEntered() {
        Fixture fx;
        fx.makeFile("docs/old/a.doc");
        fx.makeFile("docs/cold/a.doc");
        fx.makeFile("docs/new/a.doc");
        ThhFindFile finder;
        finder.Recurse = true;
        finder.ExcludeWords = "OLD";
        const ScanLog log = fx.scan(finder);
        QCOMPARE(log.found, QStringList{"docs/new/a.doc"});
        QCOMPARE(log.entered, QStringList({"", "docs/", "docs/new/"}));
    }

    void excludeWordRejectsFiles_data() {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QStringList>("expected");
        // The word is found inside "cold.doc". It would also match a temporary folder whose name
        // held "ol" and reject keep.doc too, which is why Fixture checks its root for this word.
        QTest::newRow("part of a folder name") << "ol" << QStringList{"keep.doc"};
        // Here the star is an ordinary character, and no path contains the text "*.doc", so
        // nothing is rejected. MatchesAnyWord treats its words as masks instead.
        QTest::newRow("taken literally") << "*.doc" << QStringList{"cold.doc", "keep.doc"};
        // Empty words must be dropped, because an empty text is contained in every path and would
        // reject everything.
        QTest::newRow("empty words ignored") << ";\n;" << QStringList{"cold.doc", "keep.doc"};
    }
    void excludeWordRejectsFiles() {
        QFETCH(QString, words);
        QFETCH(QStringList, expected);
        Fixture fx;
        fx.makeFile("cold.doc");
        fx.makeFile("keep.doc");
        ThhFindFile finder;
        finder.ExcludeWords = words;
        QCOMPARE(fx.scan(finder).foundFiles, expected);
    }

    // The whole path is tested, including the folder the scan starts in. That folder is still
    // entered, but each file in it is rejected and sub is not entered.
    void excludeWordInTheJobsOwnFolderFindsNothing() {
        Fixture fx;
        fx.makeFile("old_docs/a.doc");
        fx.makeFile("old_docs/sub/b.doc");
        ThhFindFile finder;
        finder.Directory = fx.path("old_docs");
        finder.Recurse = true;
        finder.ExcludeWords = "old";
        const ScanLog log = fx.scan(finder);
        QCOMPARE(log.fileCount, 0);
        QCOMPARE(log.entered, QStringList{"old_docs/"});
    }

    // One matching word is enough, case is ignored and the whole path counts: reports/x.doc passes
    // through its folder name, while letter.doc holds neither word.
    void includeWordsLimitFiles() {
        Fixture fx;
        fx.makeFile("Report_1.doc");
        fx.makeFile("letter.doc");
        fx.makeFile("reports/x.doc");
        ThhFindFile finder;
        finder.Recurse = true;
        finder.IncludeWords = "xyz;REPORT";
        QCOMPARE(fx.scan(finder).foundFiles, QStringList({"Report_1.doc", "reports/x.doc"}));
    }

    // Shows that a missing ffReadOnly drops read-only files only when StrictRO is set; otherwise
    // they are listed whatever the attributes say.
    void strictReadOnly_data() {
        QTest::addColumn<bool>("strict");
        QTest::addColumn<Attrs>("attributes");
        QTest::addColumn<QStringList>("expected");
        const QStringList both{"readonly.doc", "writable.doc"};
        QTest::newRow("not strict") << false << Attrs() << both;
        QTest::newRow("strict with ffReadOnly") << true << Attrs(ThhFindFile::ffReadOnly) << both;
        QTest::newRow("strict without ffReadOnly")
            << true << Attrs(ThhFindFile::ffHidden) << QStringList{"writable.doc"};
    }
    void strictReadOnly() {
        QFETCH(bool, strict);
        QFETCH(Attrs, attributes);
        QFETCH(QStringList, expected);
        Fixture fx;
        fx.makeFile("writable.doc");
        fx.makeFile("readonly.doc");
        QVERIFY(
            QFile::setPermissions(fx.path("readonly.doc"), QFile::ReadOwner | QFile::ReadGroup));
        ThhFindFile finder;
        finder.StrictRO = strict;
        finder.Attributes = attributes;
        QCOMPARE(fx.scan(finder).foundFiles, expected);
    }

    // Without Recurse the two folders are neither entered nor counted as files; the starting
    // folder is still announced once.
    void folderWithOnlySubFoldersWithoutRecurse() {
        Fixture fx;
        fx.makeFile("a/x.doc");
        fx.makeFile("b/y.doc");
        ThhFindFile finder;
        const ScanLog log = fx.scan(finder);
        QCOMPARE(log.fileCount, 0);
        QCOMPARE(log.entered, QStringList{""});
    }

    void missingFolderFindsNothing() {
        Fixture fx;
        ThhFindFile finder;
        finder.Directory = fx.path("missing");
        finder.Recurse = true;
        const ScanLog log = fx.scan(finder);
        QCOMPARE(log.fileCount, 0);
        QVERIFY(log.found.isEmpty());
    }

    // Fixture::scan would fill in Directory, so Execute is called directly. BeforeExecute and
    // AfterExecute still come as a pair, with no OnNewPath between them.
    void emptyDirectoryScansNothingButRaisesTheFrame() {
        ThhFindFile finder;
        QStringList events;
        finder.BeforeExecute = [&](ThhFindFile *) { events << "before"; };
        finder.AfterExecute = [&](ThhFindFile *) { events << "after"; };
        finder.OnNewPath = [&](ThhFindFile *, const QString &, bool &) { events << "path"; };
        finder.Execute();
        QCOMPARE(events, QStringList({"before", "after"}));
    }

    // The sizes are 5 and 3 bytes, 8 in total. Only folder.doc is counted as a folder: sub does
    // not match "*.doc", yet it is walked, because the mask does not limit recursion.
    void countsAndSizes() {
        Fixture fx;
        fx.makeFile("a.doc", "12345");
        fx.makeFile("sub/b.doc", "123");
        fx.makeFolder("folder.doc");
        ThhFindFile finder;
        finder.Recurse = true;
        finder.Filter = "*.doc";
        finder.Attributes |= ThhFindFile::ffDirectory;
        const ScanLog log = fx.scan(finder);
        QCOMPARE(log.fileCount, 2);
        QCOMPARE(log.folderCount, 1);
        QCOMPARE(log.totalSize, qint64(8)); // folders count with size 0
    }

    // a.doc matches "*.doc" and "a*", so it is found once for each mask. The sorted list drops the
    // repeat and the unsorted one keeps it; the events and FileCount show 2 either way.
    void fileMatchingTwoMasks_data() {
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<QStringList>("foundFiles");
        QTest::newRow("sorted") << true << QStringList{"a.doc"};
        QTest::newRow("unsorted") << false << QStringList{"a.doc", "a.doc"};
    }
    void fileMatchingTwoMasks() {
        QFETCH(bool, sorted);
        QFETCH(QStringList, foundFiles);
        Fixture fx;
        fx.makeFile("a.doc");
        ThhFindFile finder;
        finder.Filter = "*.doc;a*";
        finder.Sorted = sorted;
        const ScanLog log = fx.scan(finder);
        QCOMPARE(log.found, QStringList({"a.doc", "a.doc"}));
        QCOMPARE(log.fileCount, 2);
        QCOMPARE(log.foundFiles, foundFiles);
    }

    // The file whose event sets abort is still counted and kept in FoundFiles. The rest of its
    // mask, the second mask and the sub-folder are left out.
    void abortInFirstFindingStops() {
        Fixture fx;
        for (const char *name : {"a.doc", "b.doc", "c.rtf", "sub/d.doc"})
            fx.makeFile(name);
        ThhFindFile finder;
        finder.Recurse = true;
        finder.Filter = "*.doc;*.rtf";
        finder.Finding = [](ThhFindFile *, const QString &, bool &abort) { abort = true; };
        const ScanLog log = fx.scan(finder);
        QCOMPARE(log.found.size(), 1);
        QCOMPARE(log.fileCount, 1);
        QCOMPARE(log.foundFiles, log.found);
    }

    // The abort comes from the first entry AllFinding sees. OnNewPath is still raised for the
    // starting folder, but no file is found and sub is not entered.
    void abortWhileListingSubFoldersStillEntersTheFolder() {
        Fixture fx;
        fx.makeFile("a.doc");
        fx.makeFile("sub/b.doc");
        ThhFindFile finder;
        finder.Recurse = true;
        finder.AllFinding = [](ThhFindFile *, const QString &, bool &abort) { abort = true; };
        const ScanLog log = fx.scan(finder);
        QCOMPARE(log.entered, QStringList{""});
        QVERIFY(log.found.isEmpty());
    }

    // Runs the same finder twice, which Fixture::scan does not allow for, and sets its own
    // OnNewPath. Aborting there has to prevent the Finding event for a.doc in the same folder.
    void abortInOnNewPathSearchesNothing() {
        Fixture fx;
        fx.makeFile("a.doc");
        ThhFindFile finder;
        finder.Directory = fx.root();
        int found = 0;
        finder.Finding = [&](ThhFindFile *, const QString &, bool &) { ++found; };
        finder.OnNewPath = [](ThhFindFile *, const QString &, bool &abort) { abort = true; };
        finder.Execute();
        QCOMPARE(found, 0);
        // The next scan starts with a cleared flag.
        finder.OnNewPath = {};
        finder.Execute();
        QCOMPARE(found, 1);
    }

    // AllFinding is raised before the word tests decide, so it names skip.doc while FileCount
    // stays at 0.
    void allFindingSeesEntriesTheTestsReject() {
        Fixture fx;
        fx.makeFile("skip.doc");
        ThhFindFile finder;
        finder.Directory = fx.root();
        finder.ExcludeWords = "skip";
        QStringList all;
        finder.AllFinding = [&](ThhFindFile *, const QString &name, bool &) {
            all << fx.relative(name);
        };
        finder.Execute();
        QCOMPARE(finder.FileCount(), 0);
        QVERIFY(all.contains("skip.doc"));
    }

    // Pins down when a scan lets the event loop run: when the walk lists sub-folders and when a
    // file is rejected, but not when each file is accepted. A handler may therefore run in the
    // middle of a scan in the first two cases.
    void pendingMessagesAreProcessedDuringTheScan_data() {
        QTest::addColumn<bool>("recurse");
        QTest::addColumn<QString>("excludeWords");
        QTest::addColumn<bool>("processed");
        QTest::newRow("walk lists sub-folders") << true << "" << true;
        QTest::newRow("rejected file") << false << "skip" << true;
        QTest::newRow("accepted files only") << false << "" << false;
    }
    void pendingMessagesAreProcessedDuringTheScan() {
        QFETCH(bool, recurse);
        QFETCH(QString, excludeWords);
        QFETCH(bool, processed);
        Fixture fx;
        fx.makeFile("skip.doc");
        fx.makeFile("keep.doc");
        ThhFindFile finder;
        finder.Directory = fx.root();
        finder.Recurse = recurse;
        finder.ExcludeWords = excludeWords;
        bool ran = false;
        bool ranDuringScan = false;
        // A queued call waits until events are processed, so the flag shows whether that happened
        // inside Execute.
        QMetaObject::invokeMethod(
            &finder, [&] { ran = true; }, Qt::QueuedConnection);
        // AfterExecute takes the reading at the end of the scan, before the processEvents call
        // below can change the flag.
        finder.AfterExecute = [&](ThhFindFile *) { ranDuringScan = ran; };
        finder.Execute();
        QCOMPARE(ranDuringScan, processed);
        // In the last row the queued call is still waiting here; it is delivered while the flag it
        // sets still exists.
        QCoreApplication::processEvents();
    }

    // The walk goes on with the first pending folder path in name order, so
    // a-b (its "-" sorts before "/") comes between a and a/sub.
    void sortedWalkIsDepthFirstInNameOrder() {
        // Trace: the root leaves a, a-b, B and c pending. Entering a adds a/sub, which sorts after
        // a-b and before B, so it is taken third.
        Fixture fx;
        for (const char *name :
             {"B/x.doc", "a/y.doc", "a/sub/z.doc", "a-b/u.doc", "c/w.doc", "C.doc", "b.doc"})
            fx.makeFile(name);
        ThhFindFile finder;
        finder.Recurse = true;
        const ScanLog log = fx.scan(finder);
        // Upper and lower case sort together: B comes after the folders starting with a and before
        // c, where a plain character comparison would put it first.
        QCOMPARE(log.entered, QStringList({"", "a/", "a-b/", "a/sub/", "B/", "c/"}));
        // A folder's own files come before those of its sub-folders, so C.doc precedes a/y.doc.
        // The order is that of the walk, not of the full paths.
        QCOMPARE(log.foundFiles, QStringList({"b.doc", "C.doc", "a/y.doc", "a-b/u.doc",
                                              "a/sub/z.doc", "B/x.doc", "c/w.doc"}));
    }

    // Without sorting, folders are taken in the order they were discovered: the three on the first
    // level, then a/sub, then a/sub/deep.
    void unsortedWalkGoesLevelByLevel() {
        Fixture fx;
        for (const char *name :
             {"B/x.doc", "a/y.doc", "a/sub/z.doc", "c/w.doc", "a/sub/deep/v.doc"})
            fx.makeFile(name);
        ThhFindFile finder;
        finder.Recurse = true;
        finder.Sorted = false;
        const ScanLog log = fx.scan(finder);
        QCOMPARE(log.entered.size(), 6);
        QCOMPARE(log.entered[0], QString());
        // The order inside a level is not fixed when Sorted is off, so these three are sorted
        // before the comparison. QStringList::sort respects case by default, which puts "B/"
        // first.
        QStringList level1 = log.entered.mid(1, 3);
        level1.sort();
        QCOMPARE(level1, QStringList({"B/", "a/", "c/"}));
        // These two positions are certain, because each of the deeper levels holds a single
        // folder.
        QCOMPARE(log.entered.mid(4), QStringList({"a/sub/", "a/sub/deep/"}));
    }

    // A FIFO, a socket or a device that passes the masks and the words is
    // never accepted (opening it could wait for ever) but reported as passed
    // over, with its kind; one the masks or words reject is not reported, and
    // the regular files are found as always.
    void filesThatAreNoRegularFilesArePassedOver_data() {
        QTest::addColumn<bool>("recurse");
        QTest::newRow("one folder") << false;
        QTest::newRow("a walk") << true;
    }
    void filesThatAreNoRegularFilesArePassedOver() {
        QFETCH(bool, recurse);
        Fixture fx;
        fx.makeFile("a.doc");
        fx.makeFile("sub/e.doc");
        QVERIFY(MakeFifo(fx.path("b.doc")));
        QVERIFY(MakeFifo(fx.path("fifo.txt")));
        QVERIFY(MakeFifo(fx.path("skip.doc")));
        QVERIFY(MakeFifo(fx.path("sub/f.doc")));
        const BoundSocket socket(fx.path("c.doc"));
        QVERIFY(socket.isValid());
        // The link is judged by its target, so it is reported as a character device and not as a
        // link.
        QVERIFY(QFile::link("/dev/null", fx.path("d.doc")));
        ThhFindFile finder;
        finder.Filter = "*.doc";
        finder.ExcludeWords = "skip";
        finder.Recurse = recurse;
        QStringList passedOver;
        finder.OnNotRegularFile = [&](ThhFindFile *, const QString &file, const QString &reason) {
            passedOver << fx.relative(file) + ": " + reason;
        };
        const ScanLog log = fx.scan(finder);
        QCOMPARE(log.foundFiles,
                 recurse ? QStringList({"a.doc", "sub/e.doc"}) : QStringList({"a.doc"}));
        QCOMPARE(log.fileCount, recurse ? 2 : 1);
        passedOver.sort();
        // fifo.txt fails the mask and skip.doc the exclude word, so neither is reported. The
        // sub-folder's FIFO is added only for the walk.
        QStringList expected{"b.doc: it is not a regular file (a FIFO)",
                             "c.doc: it is not a regular file (a socket)",
                             "d.doc: it is not a regular file (a character device)"};
        if (recurse)
            expected << "sub/f.doc: it is not a regular file (a FIFO)";
        QCOMPARE(passedOver, expected);
    }

    // ffHidden governs folders as well as files: without it .git is not entered, so the file
    // inside stays unfound although its own name is not hidden.
    void hiddenFoldersFollowTheHiddenOption_data() {
        QTest::addColumn<Attrs>("attributes");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("hidden") << Attrs(ThhFindFile::ffHidden)
                                << QStringList({".git/a.doc", "b.doc"});
        QTest::newRow("not hidden") << Attrs() << QStringList({"b.doc"});
    }
    void hiddenFoldersFollowTheHiddenOption() {
        QFETCH(Attrs, attributes);
        QFETCH(QStringList, expected);
        Fixture fx;
        fx.makeFile(".git/a.doc");
        fx.makeFile("b.doc");
        ThhFindFile finder;
        finder.Recurse = true;
        finder.Attributes = attributes;
        QStringList found = fx.scan(finder).found;
        found.sort();
        QCOMPARE(found, expected);
    }

    void symbolicLinksToFoldersAreNotFollowed() {
        Fixture fx;
        fx.makeFile("real/a.doc");
        // This link points back to the root, so a walk that followed it would come round to
        // real/loop again and again.
        QVERIFY(QFile::link(fx.root(), fx.path("real/loop")));
        QVERIFY(QFile::link(fx.path("real/a.doc"), fx.path("link.doc")));
        ThhFindFile finder;
        finder.Recurse = true;
        const ScanLog log = fx.scan(finder);
        QCOMPARE(log.entered, QStringList({"", "real/"}));
        // A link to a file is a file; a link to a folder is no file.
        QCOMPARE(log.foundFiles, QStringList({"link.doc", "real/a.doc"}));
    }

    void matchesMask_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<bool>("matches");
        QTest::newRow("star") << "report.doc"
                              << "*.doc" << true;
        // The dot in a mask is an ordinary character here, without the special case that a listing
        // makes for "*.*".
        QTest::newRow("star needs the dot") << "readme"
                                            << "*.*" << false;
        QTest::newRow("star empty run") << ".doc"
                                        << "*.doc" << true;
        QTest::newRow("longer name") << "a.docx"
                                     << "*.doc" << false;
        QTest::newRow("case") << "A.DoC"
                              << "a.dOc" << true;
        // Needs a retry: once the second star starts after the first b, "bc" does not fit "Xb", so
        // the star has to take the X before "bc" fits the end.
        QTest::newRow("backtracking") << "aXbXbc"
                                      << "a*b*bc" << true;
        QTest::newRow("question") << "ab"
                                  << "a?" << true;
        QTest::newRow("question needs a char") << "a"
                                               << "a?" << false;
        QTest::newRow("set") << "b"
                             << "[abc]" << true;
        QTest::newRow("range") << "Q"
                               << "[a-z]" << true;
        QTest::newRow("negated range") << "5"
                                       << "[!a-z]" << true;
        QTest::newRow("negated range rejects") << "q"
                                               << "[!a-z]" << false;
        // A dash with nothing after it is a plain character and not the start of a range.
        QTest::newRow("dash at the end") << "-"
                                         << "[a-]" << true;
        // Inside brackets the star loses its special meaning and stands for itself.
        QTest::newRow("star in a set") << "*"
                                       << "[*]" << true;
        // An empty set matches no character, and it gives false rather than an error.
        QTest::newRow("empty set") << "a"
                                   << "[]" << false;
        QTest::newRow("non-ASCII case") << "ÄRGER.doc"
                                        << "ärger.*" << true;
    }
    void matchesMask() {
        QFETCH(QString, name);
        QFETCH(QString, mask);
        QFETCH(bool, matches);
        QCOMPARE(MatchesMask(name, mask), matches);
    }

    // Each word is a mask that may match anywhere in the path, as if it had a star on both sides.
    // One matching word is enough, case is ignored, and an empty list matches nothing.
    void matchesAnyWord_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("words");
        QTest::addColumn<bool>("matches");
        QTest::newRow("mask word") << "/in/test_2_sdsd.xls"
                                   << "*_?_*.xls" << true;
        QTest::newRow("second word") << "/in/tmp/a.doc"
                                     << "backup;tmp" << true;
        QTest::newRow("empty list") << "/in/tmp/a.doc"
                                    << "" << false;
        QTest::newRow("only separators") << "/in/tmp/a.doc"
                                         << ";\r\n;" << false;
        QTest::newRow("no word found") << "/in/docs/a.doc"
                                       << "backup;tmp" << false;
        QTest::newRow("word case") << "/in/tmp/a.doc"
                                   << "TMP" << true;
        QTest::newRow("path case") << "/IN/TMP/A.DOC"
                                   << "tmp" << true;
        QTest::newRow("line breaks") << "/in/bar/a.doc"
                                     << "foo\r\nbar" << true;
        QTest::newRow("? is one char") << "/in/test_2_x"
                                       << "test_?_" << true;
        QTest::newRow("? is not two") << "/in/test_22_x"
                                      << "test_?_" << false;
        // The mask does not have to reach the end of the path: ".doc" is followed by "x" and still
        // matches. MatchesMask rejects the same name with the same mask.
        QTest::newRow("mask then more text") << "/in/a.docx"
                                             << "*.doc" << true;
        QTest::newRow("set") << "/in/a12.doc"
                             << "[0-9][0-9]" << true;
        // The set is given twice, so two digits must stand side by side; "a1b" has only one.
        QTest::newRow("set rejects") << "/in/a1b.doc"
                                     << "[0-9][0-9]" << false;
        QTest::newRow("negated set") << "/in/1.doc"
                                     << "[!a-z].doc" << true;
        // The character right before ".doc" is the letter a, which the negated set refuses, and
        // ".doc" occurs nowhere else in the path.
        QTest::newRow("negated set rejects") << "/in/a.doc"
                                             << "[!a-z].doc" << false;
    }
    void matchesAnyWord() {
        QFETCH(QString, path);
        QFETCH(QString, words);
        QFETCH(bool, matches);
        QCOMPARE(MatchesAnyWord(path, words), matches);
    }

    void invalidMaskRaises_data() {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("message");
        // The message quotes the word with its added stars. The position counts from 1 in that
        // longer text, so the bracket of "*[ab*" is at 2.
        QTest::newRow("wrapped word") << "[ab"
                                      << "'*[ab*' is an invalid mask at (2)";
        // "zzz" does not match the path, so the second word is tried and raises the error. In
        // "*a[b-*" the bracket is the third character.
        QTest::newRow("after a match test") << "zzz;a[b-"
                                            << "'*a[b-*' is an invalid mask at (3)";
    }
    void invalidMaskRaises() {
        QFETCH(QString, words);
        QFETCH(QString, message);
        try {
            MatchesAnyWord("/in/a.doc", words);
            QFAIL("no error raised");
        } catch (const QuillError &error) {
            // Only QuillError is caught, so an exception of another type would not pass for the
            // expected one.
            QCOMPARE(error.message(), message);
        }
    }

    // A run's destination inside the scanned tree is never entered, however
    // it is spelled; a folder that only looks alike, or lies elsewhere, is.
    void skippedFoldersAreNeverEntered_data() {
        QTest::addColumn<QString>("skipped");
        QTest::addColumn<QStringList>("found");
        // tree/outer begins with the same letters as tree/out, so comparing bare path beginnings
        // would wrongly lose c.doc.
        const QStringList withoutOut{"a.doc", "tree/b.doc", "tree/outer/c.doc"};
        const QStringList all{"a.doc", "tree/b.doc", "tree/out/page.doc", "tree/out/sub/p2.doc",
                              "tree/outer/c.doc"};
        QTest::newRow("by its path") << "tree/out" << withoutOut;
        QTest::newRow("spelled with ./ and a trailing slash") << "tree/./out/" << withoutOut;
        // The skipped path is the link's, while the walk meets the folder under its real path, so
        // the two have to be recognised as one folder.
        QTest::newRow("by a link to it") << "out-link" << withoutOut;
        // The value becomes "<root>/". Naming the scanned folder itself has no effect; otherwise
        // the scan would find nothing.
        QTest::newRow("the scanned folder itself") << "" << all;
        QTest::newRow("a folder outside the tree") << "../elsewhere" << all;
    }
    void skippedFoldersAreNeverEntered() {
        QFETCH(QString, skipped);
        QFETCH(QStringList, found);
        Fixture fx;
        for (const char *name :
             {"a.doc", "tree/b.doc", "tree/out/page.doc", "tree/out/sub/p2.doc", "tree/outer/c.doc"})
            fx.makeFile(name);
        QVERIFY(QFile::link(fx.path("tree/out"), fx.path("out-link")));
        ThhFindFile finder;
        finder.Recurse = true;
        finder.Filter = "*.doc";
        finder.SkippedFolders = {fx.root() + '/' + skipped};
        const ScanLog log = fx.scan(finder);
        QCOMPARE(log.foundFiles, found);
        // Ties the walk to the result: tree/out may be entered only in the rows that expect its
        // page to be found.
        QCOMPARE(log.entered.contains("tree/out/"), found.contains("tree/out/page.doc"));
    }

    // The destination is made by the first page the scan's handler writes: a
    // link named for it finds it from then on.
    void skippedFolderMadeDuringTheScan() {
        Fixture fx;
        fx.makeFile("a.doc");
        fx.makeFolder("tree");
        // The link points to a folder that does not exist yet, so its target cannot be settled
        // before the scan starts.
        QVERIFY(QFile::link(fx.path("tree/late"), fx.path("late")));
        ThhFindFile finder;
        finder.Recurse = true;
        finder.Filter = "*.doc";
        finder.SkippedFolders = {fx.path("late")};
        // a.doc is found in the root before tree is listed, so tree/late exists by the time the
        // walk gets there. If it were entered, page.doc would show up as a second result.
        finder.Finding = [&](ThhFindFile *, const QString &name, bool &) {
            if (name.endsWith("/a.doc"))
                fx.makeFile("tree/late/page.doc");
        };
        const ScanLog log = fx.scan(finder);
        QCOMPARE(log.foundFiles, QStringList{"a.doc"});
    }

    // Names that are not UTF-8 (Latin-1 names from an old share) are found as
    // they are on disk: each found path names its file, and a folder of such
    // a name is entered, or skipped when it is the run's destination.
    void namesThatAreNotUtf8AreFound() {
        Fixture fx;
        const QByteArray root = QFile::encodeName(fx.root()) + '/';
        // The names are passed to the system as raw bytes, so no text conversion can alter them.
        // The folders must exist before the files inside them are created.
        for (const QByteArray &folder : {QByteArray("d\xe9"), QByteArray("out\xff")})
            QVERIFY(::mkdir(root + folder, 0700) == 0);
        for (const QByteArray &file :
             {QByteArray("bad\xff\xfe.doc"), QByteArray("d\xe9/caf\xe9.doc"),
              QByteArray("out\xff/page.doc"), QByteArray("plain.doc")}) {
            // O_EXCL makes the call fail if the name is already taken, so each of the four names
            // is sure to be a new file.
            const int fd = ::open(root + file, O_WRONLY | O_CREAT | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        ThhFindFile finder;
        finder.Recurse = true;
        finder.Filter = "*.doc";
        finder.SkippedFolders = {DecodeFileName(root + "out\xff")};
        const ScanLog log = fx.scan(finder);
        // out\xff/page.doc is missing here because its folder is the skipped one, which leaves 3
        // of the 4 files.
        const QStringList expected = {DecodeFileName("bad\xff\xfe.doc"), "plain.doc",
                                      DecodeFileName("d\xe9/caf\xe9.doc")};
        QCOMPARE(log.found.size(), 3);
        for (const QString &name : expected)
            QVERIFY2(log.found.contains(name), qPrintable(log.found.join(", ")));
        // Uses the finder's full paths instead of the log's relative ones, because each must lead
        // back to a file on disk. Encoding a path again must also give the root's exact bytes at
        // its start.
        for (const QString &found : finder.FoundFiles()) {
            QVERIFY(TFileStatus(found).isFile());
            QVERIFY(EncodeFileName(found).startsWith(root));
        }
    }

    // A folder the scan cannot list is reported once with the system's
    // reason, and the scan goes on; one that is not there is no error.
    void foldersThatCannotBeListedAreReported_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("recurse");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("sub-folder without permission")
            << "no permission" << true << QStringList{"a.doc", "z/b.doc"};
        QTest::newRow("scanned folder without permission")
            << "root without permission" << false << QStringList{};
        QTest::newRow("sub-folder deeper than the longest path")
            << "too deep" << true << QStringList{"a.doc", "z/b.doc"};
        QTest::newRow("missing folder") << "missing" << true << QStringList{};
    }
    // The text in "how" selects the obstacle. The variable unreadable then holds the one path
    // expected in the errors, or stays empty for the missing folder, where no error is expected.
    void foldersThatCannotBeListedAreReported() {
        QFETCH(QString, how);
        QFETCH(bool, recurse);
        QFETCH(QStringList, found);
        Fixture fx;
        fx.makeFile("tree/a.doc");
        fx.makeFile("tree/z/b.doc");
        if (how == "no permission")
            fx.makeFile("tree/locked/hidden.doc");
        QString directory = fx.path("tree");
        QString unreadable;
        // Declared out here so that the deep chain lives on past the branch that builds it and is
        // still there during the scan.
        std::unique_ptr<DeepChain> chain;
        if (how == "no permission" || how == "root without permission") {
            // Folder errors are reported with a trailing slash, so the expected path carries one
            // too.
            unreadable = how == "no permission" ? fx.path("tree/locked/") : fx.path("tree/");
            QVERIFY(QFile::setPermissions(unreadable, {}));
            // Tries whether removing the permissions has any effect. The superuser opens the
            // folder all the same, so no error could arise; the permissions are then put back and
            // the test is skipped.
            const int fd = ::open(QFile::encodeName(unreadable).constData(), O_RDONLY | O_DIRECTORY);
            if (fd >= 0) {
                ::close(fd);
                QFile::setPermissions(unreadable,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("this user reads folders without permission (root)");
            }
        } else if (how == "too deep") {
            chain = std::make_unique<DeepChain>(fx.path("tree"));
            QVERIFY(chain->complete());
            unreadable = chain->firstTooLong();
            QVERIFY(!unreadable.isEmpty());
        } else {
            directory = fx.path("missing");
        }
        ThhFindFile finder;
        finder.Directory = directory;
        finder.Recurse = recurse;
        QStringList errors;
        finder.OnFolderError = [&](ThhFindFile *, const QString &folder, const QString &reason) {
            // Collecting every report, rather than setting a flag, lets the last comparison show
            // that the folder is named exactly once.
            errors << folder;
            QVERIFY(!reason.isEmpty());
        };
        finder.Execute();
        // Must come before the comparisons, which leave the function on failure: without its
        // permissions the folder could not be emptied when the fixture is deleted.
        if (how.contains("permission"))
            QFile::setPermissions(unreadable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QStringList foundFiles;
        // Strips the scanned folder and not the fixture's root, so tree/z/b.doc is compared as
        // "z/b.doc".
        for (const QString &file : finder.FoundFiles())
            foundFiles << file.mid(directory.size() + 1);
        QCOMPARE(foundFiles, found);
        QCOMPARE(errors, unreadable.isEmpty() ? QStringList{} : QStringList{unreadable});
    }
};

// Creates a QCoreApplication without a GUI, which the test with the queued call needs to have its
// events processed.
QTEST_GUILESS_MAIN(TestFindFile)
#include "test_findfile.moc"
