/*
 * Checks how a destination spec, the text saying where a page goes and under which name, is
 * composed, and how it becomes a file name. The composing functions are compared as plain text,
 * while the builds run for real against a temporary folder and are judged by the name returned,
 * the folders created, and the problem text or QuillError produced. Clock, name locale and
 * catalogue lookup are global settings replaced here, so the results depend on neither date nor
 * machine. Each test and each data row gets a new folder that is also the current directory, which
 * the relative paths rely on.
 */
#include "jobs/destination.h"
#include "jobs/namepattern.h"
#include "support/catalog.h"
#include "support/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Month 08 and minute 05 differ, so a mix-up of mm (month) and nn (minute) shows in the results.
// The hour, 14, also tells a 24-hour clock from a 12-hour one.
const QDateTime FixedTime(QDate(2013, 8, 19), QTime(14, 5, 9, 123));
// The double quotes keep the letters of dir1 from being read as date specifiers. With FixedTime
// and the source a.doc the rest gives 2013/08/19/a-14-05-09 below it.
const QString Preset = R"("dir1"/yyyy/mm/dd/*-hh-nn-ss)";
} // namespace

// Qt Test runs the private slots in order, with init() and cleanup() around every data row, so a
// row can't count on folders made by an earlier one.
class TestDestination : public QObject {
    Q_OBJECT

    QTemporaryDir *tmp = nullptr;
    QString top; // the temporary folder, symbolic links resolved
    // The directory the program was started in, to which cleanup() goes back before the temporary
    // folder is deleted.
    QString startFolder;
    QStringList problems; // what the builds said went wrong

    // "{T}" stands for the temporary folder.
    QString at(QString text) const { return text.replace("{T}", top); }
    bool isDir(const QString &path) const { return QFileInfo(at(path)).isDir(); }

    // Expands "{T}" in all three paths and keeps a problem text only if there is one, so an empty
    // `problems` means that nothing was reported. When the call throws, the lines after it are
    // skipped and its problem text is not recorded; a test that needs both has to call
    // BuildDestinationFileName itself.
    QString build(const QString &source, const QString &spec, const QString &root = {}) {
        QString problem;
        const QString page = BuildDestinationFileName(at(source), at(spec), ".htm", at(root), &problem);
        if (!problem.isEmpty())
            problems << problem;
        return page;
    }

    // The error of a computation that is expected to fail.
    QString errorOf(const QString &source, const QString &spec) {
        // Only QuillError is caught. A build that succeeds gives "no error", which makes the
        // caller's comparison fail with a readable text.
        try {
            build(source, spec);
        } catch (const QuillError &e) {
            return e.message();
        }
        return "no error";
    }

  private slots:
    void initTestCase() {
        startFolder = QDir::currentPath();
        // The short date and the time in some expected names, such as 8-19-13 and 2:05:09 PM,
        // depend on the locale, so it is fixed once for all tests.
        SetNameLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void init() {
        // Set before every test, not once, because timeIsReadOncePerComputation() puts in a clock
        // of its own that counts in a local variable.
        SetNameClock([] { return FixedTime; });
        tmp = new QTemporaryDir;
        // The tests compare paths as text. A current directory reported by the system has its
        // links resolved, so the expected paths must start from the resolved folder too.
        top = QFileInfo(tmp->path()).canonicalFilePath();
        QDir::setCurrent(top);
        problems.clear();
    }

    void cleanup() {
        // Leaves the temporary folder before it is deleted, as some systems refuse to remove a
        // current directory.
        QDir::setCurrent(startFolder);
        delete tmp;
        // Qt Test calls cleanup() after a failed test as well, so the German lookup of
        // translatedMarkers() can't leak into later tests.
        SetCatalogLookup({});
    }

    // A pattern is left out of the spec when, after its leading blanks are cut, nothing or a lone
    // star remains, since that adds nothing to the source's own name.
    void composeFromDialog_data() {
        QTest::addColumn<bool>("sameFilePath");
        QTest::addColumn<QString>("destPath");
        QTest::addColumn<bool>("sameTree");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("spec");
        QTest::newRow("same file path") << true << "" << false << ""
                                        << "Same File Path";
        // The folder and the tree flag are filled in here but leave no trace: with the same file
        // path chosen, both are ignored.
        QTest::newRow("star omitted") << true << "/html" << true << "*"
                                      << "Same File Path";
        QTest::newRow("blanks and star omitted") << true << "" << false << "  *"
                                                 << "Same File Path";
        QTest::newRow("only blanks omitted") << true << "" << false << "   "
                                             << "Same File Path";
        // Of "  *mm_dd_yyyy  " the two blanks in front go and the two behind stay, as they would
        // be part of the file name.
        QTest::newRow("leading blanks trimmed, trailing kept")
            << true << "" << false << "  *mm_dd_yyyy  "
            << "Same File Path[Specified File]*mm_dd_yyyy  ";
        // The trailing blank is not cut, so "* " is no longer the lone star and the pattern is
        // written out.
        QTest::newRow("star with trailing blank kept") << true << "" << false << "* "
                                                       << "Same File Path[Specified File]* ";
        QTest::newRow("folder") << false << "/html" << false << ""
                                << "/html";
        QTest::newRow("same tree") << false << "/html" << true << ""
                                   << "[With Same File Tree]/html";
        QTest::newRow("folder and pattern") << false << "/html" << false << "mmddyy*"
                                            << "/html[Specified File]mmddyy*";
        // With no folder the spec begins directly with the marker;
        // emptyDestinationWithPatternIsRelative() shows what a build makes of such a spec.
        QTest::newRow("empty folder and pattern") << false << "" << false << "mmddyy*"
                                                  << "[Specified File]mmddyy*";
    }
    void composeFromDialog() {
        QFETCH(bool, sameFilePath);
        QFETCH(QString, destPath);
        QFETCH(bool, sameTree);
        QFETCH(QString, pattern);
        QFETCH(QString, spec);
        // The second flag is the opposite of the first, so exactly one of the two choices is on in
        // every row.
        const TDestinationChoice choice{sameFilePath, !sameFilePath, destPath, sameTree, pattern};
        QCOMPARE(ComposeDestinationSpec(choice), spec);
    }

    // The optionals tell an option that was not given from one given empty: no folder option means
    // "Same File Path", an empty one yields an empty spec.
    void composeFromCommandLine_data() {
        QTest::addColumn<std::optional<QString>>("folder");
        QTest::addColumn<std::optional<QString>>("filePath");
        QTest::addColumn<QString>("spec");
        const std::optional<QString> none;
        QTest::newRow("no option") << none << none << "Same File Path";
        QTest::newRow("folder") << std::optional<QString>("/Out") << none << "/Out";
        QTest::newRow("empty folder") << std::optional<QString>("") << none << "";
        // The path is split after its last slash: "/out/" stays as the folder, and "Result.htm"
        // goes behind the marker in double quotes, so that its letters are not taken for
        // specifiers.
        QTest::newRow("file path") << none << std::optional<QString>("/out/Result.htm")
                                   << "/out/[Specified File]\"Result.htm\"";
        QTest::newRow("file path overrides folder")
            << std::optional<QString>("/x") << std::optional<QString>("/out/r.htm")
            << "/out/[Specified File]\"r.htm\"";
        QTest::newRow("file name without folder")
            << none << std::optional<QString>("result.htm") << "[Specified File]\"result.htm\"";
        // An empty file path doesn't override the folder, unlike the row above where a real one
        // does.
        QTest::newRow("empty file path names nothing")
            << std::optional<QString>("/x") << std::optional<QString>("") << "/x";
    }
    void composeFromCommandLine() {
        QFETCH(std::optional<QString>, folder);
        QFETCH(std::optional<QString>, filePath);
        QFETCH(QString, spec);
        QCOMPARE(ComposeCommandLineDestinationSpec(folder, filePath), spec);
    }

    void sameFilePath_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        QTest::newRow("document") << "{T}/docs/a.doc"
                                  << "{T}/docs/a.htm";
        QTest::newRow("no extension") << "{T}/docs/readme"
                                      << "{T}/docs/readme.htm";
        QTest::newRow("last extension only") << "{T}/docs/report.final.doc"
                                             << "{T}/docs/report.final.htm";
        // The extension is looked for in the file name only; cutting at the last dot of the whole
        // path would give {T}/my.htm.
        QTest::newRow("dot in a folder name") << "{T}/my.docs/readme"
                                              << "{T}/my.docs/readme.htm";
    }
    void sameFilePath() {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        QCOMPARE(build(source, "Same File Path"), at(expected));
        // A root that doesn't contain the source makes other specs fail with a problem text. Here
        // it must change nothing, because the page stays beside its source.
        QCOMPARE(build(source, "Same File Path", "{T}/elsewhere"), at(expected));
        // The source folder was never made in the temporary folder, so it must still be missing:
        // with a bare "Same File Path" no folder is created.
        QVERIFY(!isDir(QFileInfo(at(expected)).path()));
        QVERIFY(problems.isEmpty());
    }

    // The rows keep "{T}" unexpanded because Qt Test calls this function before init() has made
    // the folder for the row; at() fills it in when the test runs.
    void build_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("expected");
        const QString a = "{T}/docs/a.doc";
        QTest::newRow("folder") << a << "{T}/html"
                                << ""
                                << "{T}/html/a.htm";
        QTest::newRow("folder with slash") << a << "{T}/html/"
                                           << ""
                                           << "{T}/html/a.htm";
        QTest::newRow("same tree without root") << a << "[With Same File Tree]{T}/html"
                                                << ""
                                                << "{T}/html/a.htm";
        // The part of the source's folder below the root is repeated below the destination:
        // {T}/docs/sub less {T}/docs leaves sub. A root alone is enough for this, with or without
        // the tree marker.
        QTest::newRow("tree reproduced without marker") << "{T}/docs/sub/a.doc"
                                                        << "{T}/html"
                                                        << "{T}/docs"
                                                        << "{T}/html/sub/a.htm";
        QTest::newRow("tree reproduced with marker") << "{T}/docs/sub/a.doc"
                                                     << "[With Same File Tree]{T}/html"
                                                     << "{T}/docs/"
                                                     << "{T}/html/sub/a.htm";
        QTest::newRow("deeper tree") << "{T}/docs/a/b/x.doc"
                                     << "{T}/html"
                                     << "{T}/docs"
                                     << "{T}/html/a/b/x.htm";
        QTest::newRow("file in the root") << a << "{T}/html"
                                          << "{T}/docs"
                                          << "{T}/html/a.htm";
        // The root is matched without regard to case, but the subfolder keeps the source's
        // spelling, "Sub".
        QTest::newRow("root in another case") << "{T}/docs/Sub/a.doc"
                                              << "{T}/html"
                                              << "{T}/DOCS"
                                              << "{T}/html/Sub/a.htm";
        // Only the root at the start is cut off. The second "docs" belongs to the tree and must
        // stay, giving x/docs below the destination.
        QTest::newRow("root name recurring below") << "/docs/x/docs/a.doc"
                                                   << "{T}/html"
                                                   << "/docs"
                                                   << "{T}/html/x/docs/a.htm";
        // For 19 August 2013 mmddyy gives 081913, and the star then adds the source's name without
        // its extension.
        QTest::newRow("pattern") << a << "{T}/html[Specified File]mmddyy*"
                                 << ""
                                 << "{T}/html/081913a.htm";
        QTest::newRow("pattern below the tree") << "{T}/docs/sub/a.doc"
                                                << "{T}/html[Specified File]*mmddyy"
                                                << "{T}/docs"
                                                << "{T}/html/sub/a081913.htm";
        QTest::newRow("preset") << a << "Same File Path[Specified File]" + Preset << ""
                                << "{T}/docs/dir1/2013/08/19/a-14-05-09.htm";
        // Unquoted, the letters of an extension would be specifiers (h, t, m).
        QTest::newRow("extension in upper case") << a << "{T}/html[Specified File]*'.HTM'"
                                                 << ""
                                                 << "{T}/html/a.HTM";
        // In a pattern '.html' doesn't count as the page's extension, so .htm is added behind it,
        // while '.HTM' in the row above is accepted as it stands.
        QTest::newRow("other extension") << a << "{T}/html[Specified File]*'.html'"
                                         << ""
                                         << "{T}/html/a.html.htm";
        // The name 19.08.2013a has dots but no extension to replace: .htm is added, and ".2013a"
        // must not be cut off.
        QTest::newRow("dots from the date") << a << "{T}/html[Specified File]dd.mm.yyyy*"
                                            << ""
                                            << "{T}/html/19.08.2013a.htm";
        // Only .doc is removed from the source's name. The remaining ".final" is not mistaken for
        // a second extension when .htm is added.
        QTest::newRow("name without its last extension") << "{T}/docs/report.final.doc"
                                                         << "{T}/html[Specified File]*"
                                                         << ""
                                                         << "{T}/html/report.final.htm";
        // The pattern reads 'x'\yyyy\* once the C++ escapes are resolved, and each backslash ends
        // up as a folder separator in the name.
        QTest::newRow("backslash separates folders") << a << "{T}/html[Specified File]'x'\\yyyy\\*"
                                                     << ""
                                                     << "{T}/html/x/2013/a.htm";
        QTest::newRow("dot in a pattern folder") << a << "{T}/html[Specified File]'v.1'/*"
                                                 << ""
                                                 << "{T}/html/v.1/a.htm";
        // ddddd is the locale's short date. It has to come out with dashes, since 8/19/13a would
        // be read as two folders and a file.
        QTest::newRow("system date makes no folder") << a << "{T}/html[Specified File]ddddd*"
                                                     << ""
                                                     << "{T}/html/8-19-13a.htm";
        QTest::newRow("time separator") << a << "{T}/html[Specified File]hh:nn*"
                                        << ""
                                        << "{T}/html/14:05a.htm";
        // The spec is split at its first marker. The second one stands in quotes inside the
        // pattern and is copied into the name as text.
        QTest::newRow("pattern after the first marker only")
            << a << "{T}/html[Specified File]*'[Specified File]'"
            << ""
            << "{T}/html/a[Specified File].htm";
        QTest::newRow("command-line file") << a << "{T}/out/[Specified File]\"result.htm\""
                                           << ""
                                           << "{T}/out/result.htm";
        // The subfolder from the tree goes between the folder of the spec and the given name:
        // {T}/out, then sub, then result.htm.
        QTest::newRow("command-line file below the tree")
            << "{T}/docs/sub/b.rtf"
            << "{T}/out/[Specified File]\"result.htm\""
            << "{T}/docs"
            << "{T}/out/sub/result.htm";
        QTest::newRow("command-line extension in upper case")
            << a << "{T}/out/[Specified File]\"Result.HTM\""
            << ""
            << "{T}/out/Result.HTM";
        // In the double-quoted form written for the command line .html is accepted as the ending,
        // in either case, whereas the pattern row with '.html' gets .htm added.
        QTest::newRow("command-line .html kept")
            << a << "{T}/out/[Specified File]\"page.html\""
            << ""
            << "{T}/out/page.html";
        QTest::newRow("command-line .HTML kept")
            << a << "{T}/out/[Specified File]\"Page.HTML\""
            << ""
            << "{T}/out/Page.HTML";
        QTest::newRow("command-line other extension gets the page's")
            << a << "{T}/out/[Specified File]\"page.txt\""
            << ""
            << "{T}/out/page.txt.htm";
        // Quoted, the d and y of "daily" are no date specifiers, yet the star is still replaced by
        // the source's name, a.
        QTest::newRow("command-line name is a literal but for the star")
            << a << "{T}/out/[Specified File]\"daily-*.htm\""
            << ""
            << "{T}/out/daily-a.htm";
    }
    void build() {
        QFETCH(QString, source);
        QFETCH(QString, spec);
        QFETCH(QString, root);
        QFETCH(QString, expected);
        QCOMPARE(build(source, spec, root), at(expected));
        // Building the name also creates the folder it lies in. The source documents are not
        // created by this test, so a name can be built without them.
        QVERIFY(isDir(QFileInfo(at(expected)).path()));
        QVERIFY(problems.isEmpty());
    }

    // A relative folder in the spec is resolved at each call, so a change of directory between two
    // builds moves the destination. The result is an absolute path.
    void relativeFolderFollowsCurrentDirectory() {
        QVERIFY(QDir(top).mkdir("work"));
        QDir::setCurrent(top + "/work");
        QCOMPARE(build("/docs/a.doc", "html"), at("{T}/work/html/a.htm"));
        QVERIFY(isDir("{T}/work/html"));
        QDir::setCurrent(top);
        QCOMPARE(build("/docs/a.doc", "html/sub"), at("{T}/html/sub/a.htm"));
        QVERIFY(isDir("{T}/html/sub"));
    }

    // The source doesn't lie below the given root, so there is no subfolder to repeat: the name is
    // empty, the reason goes to the problem text, and the destination folder is not created.
    void sameTreeFailureIsSaid() {
        QCOMPARE(build("{T}/docs/a.doc", "{T}/html", "{T}/other"), QString());
        QCOMPARE(problems, QStringList{"Error, Cann't get same file tree!"});
        QVERIFY(!isDir("{T}/html"));
    }

    // None of these specs leaves a folder or a pattern to work with. They give an empty name and
    // no exception, unlike an empty folder with a real pattern.
    void emptyDestinationWithoutPattern_data() {
        QTest::addColumn<QString>("spec");
        QTest::newRow("empty") << "";
        QTest::newRow("marker alone") << "[With Same File Tree]";
        QTest::newRow("empty pattern") << "[Specified File]";
    }
    void emptyDestinationWithoutPattern() {
        QFETCH(QString, spec);
        QCOMPARE(build("{T}/docs/a.doc", spec), QString());
    }

    void emptyDestinationWithPatternIsRelative() {
        // The name would be 081913a.htm with no folder in front, and an empty folder can't be
        // created, which is an error rather than an empty result.
        QCOMPARE(errorOf("{T}/docs/a.doc", "[Specified File]mmddyy*"),
                 QString("Unable to create directory"));
        // Here there is a folder, out, but it doesn't exist yet and has no parent in its relative
        // path, so making it fails in the same way.
        QCOMPARE(errorOf("{T}/docs/a.doc", "[Specified File]'out'/*"),
                 QString("Unable to create directory"));
        QCOMPARE(errorOf("{T}/docs/a.doc", ComposeCommandLineDestinationSpec({}, "result.htm")),
                 QString("Unable to create directory"));

        // Once out exists only 2013 below it has to be made, and the same kind of spec succeeds.
        // The name stays relative, while a relative folder in front of the marker comes back as an
        // absolute path.
        QVERIFY(QDir(top).mkdir("out"));
        QCOMPARE(build("{T}/docs/a.doc", "[Specified File]'out'/yyyy/*"),
                 QString("out/2013/a.htm"));
        QVERIFY(isDir("{T}/out/2013"));
    }

    void sameTreeFailureWithPatternLeavesRelativeName() {
        QString problem;
        try {
            // Called directly because the helper loses the problem text when an exception passes
            // through it, and both are checked here: the tree failure is reported first, then the
            // pattern left without a folder throws.
            BuildDestinationFileName(at("{T}/docs/a.doc"), at("{T}/html[Specified File]mmddyy*"),
                                     ".htm", at("{T}/other"), &problem);
            QFAIL("no error");
        } catch (const QuillError &e) {
            QCOMPARE(e.message(), QString("Unable to create directory"));
        }
        QCOMPARE(problem, QString("Error, Cann't get same file tree!"));
    }

    void folderCreation() {
        QVERIFY_THROWS_EXCEPTION(QuillError, ForceDestinationFolder(""));
        QVERIFY(ForceDestinationFolder("/"));
        QVERIFY(ForceDestinationFolder(top));
        QVERIFY(ForceDestinationFolder(top + "/a/b/c/"));
        QVERIFY(isDir("{T}/a/b/c"));
        // Works only after the line that made a/b/c: the path is relative to the temporary folder,
        // and its first part, a, has to exist already.
        QVERIFY(ForceDestinationFolder("a/b/d"));
        QVERIFY(isDir("{T}/a/b/d"));
        // The first part of this relative path is missing, so the call throws, and it must not
        // leave a half-made path behind.
        QVERIFY_THROWS_EXCEPTION(QuillError, ForceDestinationFolder("missing/x"));
        QVERIFY(!isDir("{T}/missing"));
    }

    // A plain file stands where a folder is needed. That is answered with false, not with an
    // exception, and a build still returns the full name and reports no problem.
    void refusedFolderIsPassedOverSilently() {
        QFile blocker(top + "/file");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!ForceDestinationFolder(top + "/file/sub/"));
        QCOMPARE(build("{T}/docs/a.doc", "{T}/file/sub"), at("{T}/file/sub/a.htm"));
        // The same obstacle reached through a folder named in the pattern instead of the spec's
        // own folder.
        QCOMPARE(build("{T}/docs/a.doc", "{T}[Specified File]'file'/*"), at("{T}/file/a.htm"));
        QVERIFY(problems.isEmpty());
    }

    void translatedMarkers() {
        // Stands in for a German catalogue and knows three texts; for others it returns an empty
        // string.
        SetCatalogLookup([](const QString &english) -> QString {
            if (english == "Same File Path")
                return "Gleicher Dateipfad";
            if (english == "[Specified File]")
                return "[Dateiname]";
            if (english == "=the file name without file extension")
                return "=der Dateiname ohne Endung";
            return {};
        });
        // Stored in English whatever the GUI language, shown in it.
        const TDestinationChoice choice{true, false, "", false, "mmddyy*"};
        const QString spec = ComposeDestinationSpec(choice);
        QCOMPARE(spec, QString("Same File Path[Specified File]mmddyy*"));
        QCOMPARE(ShownDestinationSpec(spec), QString("Gleicher Dateipfad[Dateiname]mmddyy*"));
        QCOMPARE(build("{T}/docs/a.doc", spec), at("{T}/docs/081913a.htm"));
        // A spec that an earlier version stored in the GUI language still works.
        QCOMPARE(build("{T}/docs/b.doc", "Gleicher Dateipfad[Dateiname]mmddyy*"),
                 at("{T}/docs/081913b.htm"));
        // A marker that was not recognised would be taken for a relative folder and created in the
        // current directory, so neither name may exist there.
        QVERIFY(!isDir("{T}/Same File Path") && !isDir("{T}/Gleicher Dateipfad"));
        QCOMPARE(PreviewNamePattern("*"), QString("=der Dateiname ohne Endung"));
    }

    // A lone star is explained in words. In a longer pattern the star stays as it is, because the
    // preview has no source file whose name could replace it.
    void preview_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::newRow("star") << "*"
                              << "=the file name without file extension";
        QTest::newRow("star kept") << "mmddyy*"
                                   << "=081913*";
        // An empty pattern gives the locale's date and time, with a 12-hour clock, so 14:05:09 is
        // shown as 2:05:09 PM.
        QTest::newRow("empty shows date and time") << ""
                                                   << "=8-19-13 2:05:09 PM";
        QTest::newRow("preset") << Preset << "=dir1/2013/08/19/*-14-05-09";
        // The preview doesn't trim the blank in front, so this is not the lone star and no
        // explanation appears.
        QTest::newRow("star with blank") << " *"
                                         << "= *";
    }
    void preview() {
        QFETCH(QString, text);
        QFETCH(QString, label);
        QCOMPARE(PreviewNamePattern(text), label);
    }

    // The lists are compared in order, so moving a preset fails this test just as changing one
    // does.
    void presets() {
        QCOMPARE(NamePatternPresets(), (QStringList{"*", "mmddyy*", "*mmddyy", "mmddyyyy*",
                                                    "*mmddyyyy", "*mm_dd_yyyy", Preset}));
    }

    void timeIsReadOncePerComputation() {
        int reads = 0;
        // Each reading is one second later than the last, starting at FixedTime itself. The
        // pattern has three time specifiers, so a reading for each of them would push the count to
        // six and shift the seconds.
        SetNameClock([&reads] { return FixedTime.addSecs(reads++); });
        const QString spec = "{T}/html[Specified File]*-hh-nn-ss";
        QCOMPARE(build("{T}/docs/a.doc", spec), at("{T}/html/a-14-05-09.htm"));
        QCOMPARE(build("{T}/docs/a.doc", spec), at("{T}/html/a-14-05-10.htm"));
        QCOMPARE(reads, 2);
    }

    // The folder a run's pages go into, which a scan of the tree leaves out.
    void destinationFolderOfASpec_data() {
        // The result is empty where pages go beside their sources or no folder is named, since
        // there is then no single folder to leave out. Otherwise it ends in exactly one slash,
        // whether or not the spec had one.
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QString>("folder");
        QTest::newRow("same file path") << SameFilePathMarker() << "";
        QTest::newRow("same file path with a pattern")
            << SameFilePathMarker() + SpecifiedFileMarker() + "x_*" << "";
        QTest::newRow("a folder") << "/srv/pages" << "/srv/pages/";
        QTest::newRow("the same tree") << SameFileTreeMarker() + "/srv/pages/" << "/srv/pages/";
        // Only the folder in front of the marker counts; dir1 and the date folders of the preset
        // are not part of the result.
        QTest::newRow("a pattern with folders")
            << "/srv/pages" + SpecifiedFileMarker() + Preset << "/srv/pages/";
        QTest::newRow("relative") << "pages" << "{T}/pages/";
        QTest::newRow("a pattern without a folder") << SpecifiedFileMarker() + "x_*" << "";
    }
    void destinationFolderOfASpec() {
        QFETCH(QString, spec);
        QFETCH(QString, folder);
        // Only the expected folder is expanded: the relative spec "pages" goes in as it is and is
        // resolved against the current directory, which init() has set to the temporary folder.
        QCOMPARE(DestinationFolderOf(spec), at(folder));
    }

    void belowAFolder_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("below");
        QTest::newRow("inside") << "/a/out/x.htm" << "/a/out" << true;
        QTest::newRow("deeper, folder with a slash") << "/a/out/s/x.htm" << "/a/out/" << true;
        // The test is strict: a folder is not below itself, even when one of the two is spelled
        // with a slash at the end.
        QTest::newRow("the folder itself") << "/a/out/" << "/a/out" << false;
        // Comparing the beginnings as bare text would accept this one; the match has to end at a
        // slash.
        QTest::newRow("a name that begins alike") << "/a/outer/x.htm" << "/a/out" << false;
        QTest::newRow("below the top") << "/a" << "/" << true;
        QTest::newRow("spelled with ..") << "/a/b/../out/x" << "/a/out" << true;
        // The two paths share no common beginning past {T}; the answer is true only if the link is
        // followed to the real folder.
        QTest::newRow("through a link") << "{T}/link/x.htm" << "{T}/real" << true;
        QTest::newRow("empty folder") << "/a" << "" << false;
    }
    void belowAFolder() {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(bool, below);
        // Needed by the row with the link but made for every row, as each starts in a new folder.
        // The page exists so that the path through the link leads to a real file.
        QVERIFY(QDir(top).mkpath("real"));
        QFile page(top + "/real/x.htm");
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.close();
        QFile::link(top + "/real", top + "/link");
        QCOMPARE(IsBelowFolder(at(path), at(folder)), below);
    }
};

// Runs with a QCoreApplication, so these tests need no display, unlike tests of windows.
QTEST_GUILESS_MAIN(TestDestination)
#include "test_destination.moc"
