// Reading the arguments of a command-line run, and the help pages that
// describe them.

#include "app/commandline.h"
#include "app/conversionlog.h"
#include "jobs/destination.h"
#include "support/catalog.h"
#include "support/filenames.h"
#include "support/messagebox.h"

#include <QDir>
#include <QMap>
#include <QProcess>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The one source of the line; empty unless there is exactly one.
TSource OnlySource(const TCommandLine &line) {
    // With several sources the result is as empty as with none, so a test that compares Folder,
    // Mask or File also fails when an option was wrongly counted as a second source.
    return line.Sources.size() == 1 ? line.Sources.first() : TSource{};
}

// The parser gets the whole argument list of a process, so the program's path comes first. It is
// not read as a source: everySourceInOrder gives three sources and expects three.
QStringList Args(const QStringList &afterProgram) {
    return QStringList{"/usr/bin/quillmark"} + afterProgram;
}

// The option names the usage text lists: "/s", "/d:", "/?", "-s", "--dest"...
QStringList UsageOptionNames() {
    // The lookbehind stops a match from starting inside a path, a word or a quoted text.
    // "/d:FOLDER" gives "/d:", while "/home/ann" gives nothing: "/home" is followed by a slash,
    // the shorter "/hom" by a letter, and "/ann" is preceded by one. "--dest=FOLDER" gives
    // "--dest", as "=" may follow a dash name.
    static const QRegularExpression name(
        QStringLiteral(R"((?<![\w/"-])(/[a-z]+:|/[a-z]+(?![\w/:])|/\?|--?[a-z][a-z-]*(?![\w-])))"));
    QStringList names;
    for (const QRegularExpressionMatch &match : name.globalMatch(UsageText())) {
        // The text may name an option several times; the list keeps the first mention only, in the
        // order of the text.
        if (!names.contains(match.captured(1)))
            names << match.captured(1);
    }
    return names;
}

// Whether the text names the option on its own: "--dest" is not found in
// "--dest-file", nor "-s" in "--subfolders".
bool NamesOption(const QString &text, const QString &option) {
    // The option is escaped because "/?" holds a character that means something in a pattern. The
    // option must not be empty, since its last character is looked at next.
    QString pattern = QStringLiteral(R"((?<![\w/-]))") + QRegularExpression::escape(option);
    // Only a name that ends in a letter needs an end check. "/d:" is followed directly by its
    // value, as in "/d:FOLDER", so a check there would reject the normal way of writing it.
    if (option.back().isLetter())
        pattern += QStringLiteral(R"((?![\w-]))");
    return text.contains(QRegularExpression(pattern));
}

// The folder is a string literal defined by the build and joined to "/app/" at compile time, so
// the pages are read from the source tree. A page that cannot be opened gives an empty string, and
// the callers have to test for that themselves.
QString HelpPageText(const QString &name) {
    QFile page(QStringLiteral(QUILLMARK_SOURCE_DIR "/app/") + name);
    return page.open(QIODevice::ReadOnly) ? QString::fromUtf8(page.readAll()) : QString();
}

// Ids are returned in page order with repeats kept, so comparing two lists also compares the order
// of the anchors.
QStringList AnchorIds(const QString &page) {
    // The raw string needs its own delimiter "re" because the pattern itself contains a closing
    // parenthesis followed by a quote, which would end a plain raw string. The \b keeps "grid="
    // from being read as "id=".
    static const QRegularExpression id(QStringLiteral(R"re(\bid="([^"]+)")re"));
    QStringList ids;
    for (const QRegularExpressionMatch &match : id.globalMatch(page))
        ids << match.captured(1);
    return ids;
}

// Flags become text so that one entry of the table can join several fields into one comparison,
// such as "on4" for a flag and a number.
QString Flag(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// What an option of the table sets, read back from the line after it was
// typed with the value ("{work}": the test's folder).
struct TExpected {
    // Empty for a switch. TypedForms puts it behind the option or after it, and the test replaces
    // "{work}" just before parsing.
    QString value;
    // A plain function pointer is enough because the lambdas of the table capture nothing. Null is
    // what a lookup of an option without an entry yields, and everyOptionParsesInEachForm fails on
    // it with the option's name.
    QString (*field)(const TCommandLine &line) = nullptr;
    // The text that field must return once the option was parsed, which need not be the typed
    // value: "--format json" is read back as "2", and the file options give the content of their
    // file.
    QString set;
    // False for the options whose field holds that already without them.
    bool changesDefault = true;
};

// The keys must equal what TOption::Name() returns. An option added to the program's table needs
// an entry here too, or its rows in everyOptionParsesInEachForm fail.
const QMap<QString, TExpected> &ExpectedFields() {
    using L = const TCommandLine &;
    static const QMap<QString, TExpected> fields{
        {"--subfolders", {"", [](L line) { return Flag(line.IncludeSubFolders); }, "on"}},
        {"--dest", {"/out", [](L line) { return line.DestFolder.value_or("<none>"); }, "/out"}},
        {"--dest-file",
         {"/out/r.htm", [](L line) { return line.DestFilePath.value_or("<none>"); }, "/out/r.htm"}},
        {"--exclude", {"a;b", [](L line) { return line.ExcludeWords; }, "a;b"}},
        {"--exclude-file",
         {"{work}/table-words.txt", [](L line) { return line.ExcludeWords; }, "draft;old"}},
        {"--dest-format", {"8", [](L line) { return line.FormatCodes.join(','); }, "8"}},
        {"--list", {"/srv/all.txt", [](L line) { return line.ListFile; }, "/srv/all.txt"}},
        {"--jobs", {"3", [](L line) { return QString::number(line.ParallelConversions); }, "3"}},
        {"--password", {"Pw", [](L line) { return line.Fields.OpenPassword; }, "Pw"}},
        {"--password-file",
         {"{work}/table-password.txt", [](L line) { return line.Fields.OpenPassword; }, "Geheim 1"}},
        {"--watch", {"", [](L line) { return Flag(line.WatchService); }, "on"}},
        {"--serve", {"", [](L line) { return Flag(line.ServeOnly); }, "on"}},
        {"--no-catch-up", {"", [](L line) { return Flag(line.NoCatchUp); }, "on"}},
        {"--no-service", {"", [](L line) { return Flag(line.NoService); }, "on"}},
        {"--status", {"", [](L line) { return Flag(line.StatusRequested); }, "on"}},
        {"--watch-add", {"/in", [](L line) { return line.WatchAdd.value_or("<none>"); }, "/in"}},
        {"--mask",
         {"*.rtf;*.odt", [](L line) { return line.WatchMask.value_or("<none>"); }, "*.rtf;*.odt"}},
        {"--watch-list", {"", [](L line) { return Flag(line.WatchListRequested); }, "on"}},
        {"--watch-remove", {"2", [](L line) { return line.WatchRemove.value_or("<none>"); }, "2"}},
        {"--add", {"", [](L line) { return Flag(line.AddToWindow); }, "on"}},
        {"/?",
         {"", [](L line) { return Flag(line.HelpRequested) + Flag(line.HelpTextOnly); }, "onoff"}},
        {"--help",
         {"", [](L line) { return Flag(line.HelpRequested) + Flag(line.HelpTextOnly); }, "onon"}},
        {"--version", {"", [](L line) { return Flag(line.VersionRequested); }, "on"}},
        {"--verbose", {"", [](L line) { return Flag(line.Verbose); }, "on"}},
        {"--quiet", {"", [](L line) { return Flag(line.Quiet); }, "on"}},
        {"--format", {"json", [](L line) { return QString::number(int(line.Format)); }, "2"}},
        {"/t:", {"2", [](L line) { return QString::number(line.Fields.TextDelimiterIndex); }, "2"}},
        // A command-line run never shows the window, with "/h" or without.
        {"/h", {"", [](L line) { return Flag(line.HideWindow); }, "on", false}},
        {"/plugin", {"", [](L line) { return Flag(line.Fields.RunPluginMacro); }, "on"}},
        {"/pluginsave",
         {"",
          [](L line) { return Flag(line.Fields.PluginSave) + Flag(line.Fields.RunPluginMacro); },
          "onon"}},
        {"/sr:",
         {"4",
          [](L line) {
              // Joining both fields checks that the option raises the flag as well as storing the
              // number; a number stored with the flag still down would read "off4".
              return Flag(line.Fields.AppointedSheet) + QString::number(line.Fields.SheetNumber);
          },
          "on4"}},
        {"/prf:",
         {"2",
          [](L line) { return Flag(line.Fields.PagesFromTo) + QString::number(line.Fields.PageFrom); },
          "on2"}},
        {"/prt:",
         {"7",
          [](L line) { return Flag(line.Fields.PagesFromTo) + QString::number(line.Fields.PageTo); },
          "on7"}},
        // The window's switch: a run passes over it.
        {"/min", {"", [](L line) { return line.UsageError; }, "", false}},
    };
    return fields;
}

// Searches the table from its start and returns a pointer into it, so the table must outlive the
// use. Null means no such name; the tests dereference without asking because their names were
// taken from the same table when the rows were built.
const TOption *OptionNamed(const QString &name) {
    for (const TOption &option : CommandLineOptions()) {
        if (option.Name() == name)
            return &option;
    }
    return nullptr;
}

// The forms the option is typed in, each as the arguments it takes.
QList<QPair<QString, QStringList>> TypedForms(const TOption &option, const QString &value) {
    // The first part of each pair labels the test row, the second is what is typed. An option with
    // "/d:", "-d" and "--dest" and the value "/out" gives five forms: "/d:/out", "/D:/out", "-d
    // /out", "--dest=/out" and "--dest /out".
    QList<QPair<QString, QStringList>> forms;
    if (option.Slash) {
        const QString slash = QLatin1String(option.Slash);
        // A slash option carries its value in the same argument, directly after the name. For a
        // switch the value is dropped, whatever the caller passed.
        const QString withValue = option.TakesValue() ? value : QString();
        forms.append({slash, {slash + withValue}});
        // The upper-case form is added only where case does not matter and where it differs at
        // all. "/?" stays the same in upper case and would otherwise be tried twice under one
        // label.
        if (!option.ExactCase && slash.toUpper() != slash)
            forms.append({slash.toUpper(), {slash.toUpper() + withValue}});
    }
    if (option.Short) {
        const QString dash = QLatin1String(option.Short);
        // A short dash option takes its value as the next argument, so the form with a value is
        // two arguments long.
        forms.append({dash, option.TakesValue() ? QStringList{dash, value} : QStringList{dash}});
    }
    if (option.Long) {
        const QString dash = QLatin1String(option.Long);
        // Long options accept the value after "=" or as the next argument, and both are tried
        // because the parser consumes a different number of arguments for each.
        if (option.TakesValue()) {
            forms.append({dash + "=VALUE", {dash + "=" + value}});
            forms.append({dash + " VALUE", {dash, value}});
        } else {
            forms.append({dash, {dash}});
        }
    }
    return forms;
}

// The dash forms as the usage text names them: "-d", "--dest=FOLDER".
QStringList UsageDashForms(const TOption &option) {
    // The list is empty for an option that has only a slash form. The short form is named without
    // its value even when it takes one; only the long form shows the value's name.
    QStringList forms;
    if (option.Short)
        forms << QLatin1String(option.Short);
    if (option.Long)
        forms << QLatin1String(option.Long) +
                     (option.TakesValue() ? "=" + QLatin1String(option.ValueName) : QString());
    return forms;
}

// What the completion offers for the words typed so far (the last one being
// completed), run by bash in folder.
QStringList Completed(const QString &script, const QString &folder, const QStringList &words) {
    QProcess bash;
    // File and folder names are completed relative to the working directory, so the offers depend
    // on what this folder holds.
    bash.setWorkingDirectory(folder);
    // The script and the words travel as positional parameters, not inside the command text, so
    // blanks and empty words survive. "_" fills $0 and the script is $1; after the shift, $@ is
    // the program name and the words. For the words "-d" and "" there are three parameters, so
    // COMP_CWORD becomes 2, the index of the empty last word.
    bash.start("bash", QStringList{"-c",
                                   "source \"$1\"; shift; COMP_WORDS=(\"$@\"); "
                                   "COMP_CWORD=$(($# - 1)); _quillmark; "
                                   "printf '%s\\n' \"${COMPREPLY[@]}\"",
                                   "_", script, "quillmark"} +
                           words);
    // This is also false when bash could not be started. The marker text equals no real offer, so
    // the comparison in the test fails and shows the reason. The limit is ten seconds.
    if (!bash.waitForFinished(10000))
        return {"<bash did not end>"};
    // With nothing to offer, printf still prints one empty line; skipping empty parts turns that
    // into an empty list.
    QStringList offered =
        QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The order in which bash offers names is not part of the test, so lists are compared sorted.
    // Expected lists must be written in sorted order too.
    offered.sort();
    return offered;
}
} // namespace

// Qt Test calls the private slots in the order they are declared and feeds each test the rows of
// the slot with the same name plus "_data". The tests share one temporary folder and one list of
// shown messages; the folder keeps its files from test to test, the list is emptied before each.
class TestCommandLine : public QObject {
    Q_OBJECT

    QStringList messages;
    // Lives as long as the test object, so a file written by one test is still there for the later
    // ones. Names that tests rely on as absent, such as "none", "missing.txt", "gone.docx",
    // "nothere" or "in/report", must therefore not be created by any test.
    QTemporaryDir work;

    // Writes the bytes unchanged, with no line-end conversion, and replaces an existing file of
    // that name, as happens with "words.txt". A subfolder in the name must exist already. Returns
    // the full path, or an empty string when the file could not be opened.
    QString writeFile(const QString &name, const QByteArray &bytes) {
        QFile file(work.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(bytes);
        return file.fileName();
    }

  private slots:
    // Runs once before all tests. If a check here fails, Qt Test does not run the tests, which all
    // build on the folder and the files made here.
    void initTestCase() {
        QVERIFY(work.isValid());
        // Messages the program would show are collected instead, so the tests can prove that
        // reading a command line shows none.
        SetMessageShower([this](const QString &text) { messages << text; });
        // The two files are the "{work}" values of ExpectedFields and must exist before the first
        // row that uses them. The password file ends in a line break, while the table expects
        // "Geheim 1" without it.
        QVERIFY(!writeFile("table-words.txt", "draft;old").isEmpty());
        QVERIFY(!writeFile("table-password.txt", "Geheim 1\n").isEmpty());
    }
    // Qt Test calls this before every test and again before every data row, so no row sees the
    // messages of the one before.
    void init() { messages.clear(); }

    void splitting_data() {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QStringList>("arguments");
        // The literal is broken after \x01 because the letter c is a hexadecimal digit and would
        // otherwise become part of the escape. The control character must separate "b" and "c"
        // just as the blank and the tab do.
        QTest::newRow("blanks and controls separate") << "prog  a\tb\x01"
                                                         "c"
                                                      << QStringList{"prog", "a", "b", "c"};
        QTest::newRow("quotes group and are dropped")
            << "prog \"/d:/home/Ann/My Pages\" x"
            << QStringList{"prog", "/d:/home/Ann/My Pages", "x"};
        // A quote may open in the middle of an argument and text may go on after it closes: the
        // blank inside the quotes does not separate, and the "c" still belongs to the same
        // argument.
        QTest::newRow("quotes inside an argument")
            << "prog /d:\"a b\"c" << QStringList{"prog", "/d:a bc"};
        // A backslash before a quote does not escape it. The quote after "docs\" closes the group,
        // so "/s" stays an argument of its own.
        QTest::newRow("backslash is an ordinary character")
            << "prog \"c:\\docs\\\" /s" << QStringList{"prog", "c:\\docs\\", "/s"};
        QTest::newRow("quote left open runs to the end")
            << "prog \"a b" << QStringList{"prog", "a b"};
        // Splitting yields no empty argument here: the pair standing alone vanishes, and the pair
        // in front of "y" adds nothing to it.
        QTest::newRow("empty pair where an argument begins is skipped")
            << "prog \"\" x \"\"y" << QStringList{"prog", "x", "y"};
        QTest::newRow("empty pair inside an argument is dropped")
            << "prog a\"\"b" << QStringList{"prog", "ab"};
        QTest::newRow("nothing") << "  " << QStringList{};
    }
    void splitting() {
        QFETCH(QString, commandLine);
        QFETCH(QStringList, arguments);
        QCOMPARE(SplitCommandLine(commandLine), arguments);
    }

    // An argument is cut at 4096 characters. The other 904 of the 5000 are dropped and do not
    // start a new argument, which is why the count stays at three and "/s" is still read
    // correctly.
    void longArgumentIsCut() {
        const QStringList arguments = SplitCommandLine("prog " + QString(5000, u'x') + " /s");
        QCOMPARE(arguments.size(), 3);
        QCOMPARE(arguments[1], QString(4096, u'x'));
        QCOMPARE(arguments[2], "/s");
    }

    // The prefix only gives the number of characters to remove; whether the argument begins with
    // it is not checked. "ab/t:5" loses its first three characters, "ab/", and leaves "t:5", so
    // callers must have matched the option before.
    void optionValueFollowsThePrefixLength() {
        QCOMPARE(GetOptionValue("/d:/out", "/d:"), "/out");
        QCOMPARE(GetOptionValue("/dfn:", "/dfn:"), "");
        QCOMPARE(GetOptionValue("ab/t:5", "/t:"), "t:5");
    }

    // Each row ends with the source "/docs/", which options() relies on. Without a destination
    // option the destination is the marker that SameFilePathMarker() returns, not an empty text.
    void options_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("destinationSpec");
        QTest::addColumn<QString>("excludeWords");
        QTest::addColumn<bool>("subFolders");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("formatCodes");
        QTest::newRow("defaults") << QStringList{"/docs/"} << SameFilePathMarker() << "" << false
                                  << "" << QStringList{};
        // Option names are matched without regard to case, but the values after them must come
        // back exactly as typed, since folders and passwords depend on case.
        QTest::newRow("names in any case, values as typed")
            << QStringList{"/S", "/D:/home/Ann/Out", "/E:Draft;Old", "/P:SeCret", "/docs/"}
            << "/home/Ann/Out"
            << "Draft;Old" << true << "SeCret" << QStringList{};
        QTest::newRow("last occurrence wins")
            << QStringList{"/d:/a/", "/d:/b/", "/e:x", "/e:y", "/docs/"} << "/b/"
            << "y" << false << "" << QStringList{};
        // "/F:8" counts as the option, while "x/f:8" does not begin with a slash option and
        // becomes a source. Unlike the other values here, format codes are gathered in a list.
        QTest::newRow("/f: only at the start of an argument")
            << QStringList{"/F:8", "x/f:8", "/docs/"} << SameFilePathMarker() << "" << false << ""
            << QStringList{"8"};
        QTest::newRow("a folder holding /t: is no /t: option")
            << QStringList{"/d:/srv/t:1/out", "/docs/"} << "/srv/t:1/out"
            << "" << false << "" << QStringList{};
        // The forms a Linux user types, beside the slash options.
        QTest::newRow("-s, -d, -e, -p")
            << QStringList{"-s", "-d", "/out", "-e", "a;b", "-p", "Pw", "/docs/"} << "/out"
            << "a;b" << true << "Pw" << QStringList{};
        // Only the first "=" separates name and value: "--password=P=w" gives the password "P=w".
        QTest::newRow("long options with =")
            << QStringList{"--subfolders", "--dest=/out", "--exclude=a;b", "--password=P=w",
                           "/docs/"}
            << "/out"
            << "a;b" << true << "P=w" << QStringList{};
        QTest::newRow("long options, value as the next argument")
            << QStringList{"--dest", "/out", "--exclude", "x", "--password", "Pw", "/docs/"}
            << "/out"
            << "x" << false << "Pw" << QStringList{};
        // The file's path is split at its last slash and the marker is put between the folder and
        // the quoted file name. "/out/Result.htm" becomes "/out/", the marker, then "Result.htm"
        // in quotes.
        QTest::newRow("--dest-file") << QStringList{"--dest-file=/out/Result.htm", "/docs/"}
                                     << "/out/" + SpecifiedFileMarker() + "\"Result.htm\""
                                     << "" << false << "" << QStringList{};
        QTest::newRow("slash and long forms mixed: the last wins")
            << QStringList{"/d:/a/", "--dest=/b/", "/docs/"} << "/b/"
            << "" << false << "" << QStringList{};
        QTest::newRow("relative destination kept as typed")
            << QStringList{"/d:Pages", "/docs/"} << "Pages"
            << "" << false << "" << QStringList{};
        // A named page beats a destination folder even when the folder comes later, so the rule
        // that the last option wins does not hold between these two.
        QTest::newRow("dfn overrides d")
            << QStringList{"/dfn:/out/Result.htm", "/d:/other/", "/docs/"}
            << "/out/" + SpecifiedFileMarker() + "\"Result.htm\""
            << "" << false << "" << QStringList{};
        QTest::newRow("/h changes nothing") << QStringList{"/h", "/docs/"} << SameFilePathMarker()
                                            << "" << false << "" << QStringList{};
    }
    void options() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, destinationSpec);
        QFETCH(QString, excludeWords);
        QFETCH(bool, subFolders);
        QFETCH(QString, password);
        QFETCH(QStringList, formatCodes);
        // "/work" stands for the current folder of the run, against which relative sources are
        // resolved. It need not exist, as reading the line accepts names of nothing.
        const TCommandLine line = ParseCommandLine(Args(arguments), "/work");
        QCOMPARE(line.DestinationSpec, destinationSpec);
        QCOMPARE(line.ExcludeWords, excludeWords);
        QCOMPARE(line.IncludeSubFolders, subFolders);
        QCOMPARE(line.Fields.OpenPassword, password);
        QCOMPARE(line.FormatCodes, formatCodes);
        // "x/f:8" is a source of its own, before it.
        QVERIFY(!line.Sources.isEmpty());
        // The last source is checked instead of the only one, because one row has two sources.
        QCOMPARE(line.Sources.constLast().Folder, "/docs/");
        QVERIFY(line.ErrorLines.isEmpty());
        QVERIFY(!line.HelpRequested);
        // Holds for each row, with "/h" or without it.
        QVERIFY(line.HideWindow);
    }

    // A password file and an exclude file are read while the line is parsed, so their content, not
    // their path, ends up in the fields.
    void passwordAndExcludeWordsFromFiles() {
        const QString passwordFile = writeFile("password.txt", "Geheim 1\n");
        const QString wordsFile = writeFile("words.txt", "draft;old");
        const TCommandLine line = ParseCommandLine(
            Args({"--password-file=" + passwordFile, "--exclude-file", wordsFile, "/docs/"}),
            "/work");
        // The line break at the end of the file must not become part of the password, or a
        // document would not open with it.
        QCOMPARE(line.Fields.OpenPassword, QString("Geheim 1"));
        QCOMPARE(line.ExcludeWords, QString("draft;old"));
        QVERIFY(line.ErrorLines.isEmpty());
        // A password file that cannot be read gives an error line. An exclude file that cannot be
        // read is reported through Messages instead, see unreadableExcludeFileKeepsTheWords.
        const TCommandLine missing =
            ParseCommandLine(Args({"--password-file=" + work.filePath("none"), "/docs/"}), "/work");
        QCOMPARE(missing.ErrorLines.size(), 1);
    }

    void listFile_data() {
        QTest::addColumn<QString>("argument");
        QTest::newRow("slash") << "/list:/srv/all.txt";
        QTest::newRow("long") << "--list=/srv/all.txt";
    }
    void listFile() {
        QFETCH(QString, argument);
        // Parsing stores the path of the list; the file named here does not have to exist. Reading
        // it is the work of ReadSourceList.
        QCOMPARE(ParseCommandLine(Args({argument}), "/work").ListFile, QString("/srv/all.txt"));
    }

    // A rejected value leaves the count at 0, the same as when the option is absent, so only the
    // usage error tells the two apart.
    void officeCount_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("count"); // 0: none asked
        QTest::addColumn<QString>("usageError");
        QTest::newRow("none") << QStringList{"/docs/"} << 0 << "";
        QTest::newRow("slash") << QStringList{"/j:3"} << 3 << "";
        QTest::newRow("short") << QStringList{"-j", "2"} << 2 << "";
        QTest::newRow("long") << QStringList{"--jobs=8"} << 8 << "";
        QTest::newRow("last wins") << QStringList{"/J:1", "--jobs", "4"} << 4 << "";
        // 0 and 9 lie just outside the accepted range of 1 to 8. The message repeats the argument
        // as it was typed, so the empty value gives "/j:" in it.
        for (const char *value : {"0", "9", "two", ""})
            QTest::newRow(qPrintable(QString("/j:%1").arg(value)))
                << QStringList{QString("/j:%1").arg(value)} << 0
                << QString("The option /j:%1 needs a number from 1 to 8").arg(value);
        // Behind "=" a leading dash belongs to the value, so "-1" is reported as a bad number and
        // not as an unknown option.
        QTest::newRow("--jobs=-1") << QStringList{"--jobs=-1"} << 0
                                   << "The option --jobs=-1 needs a number from 1 to 8";
    }
    void officeCount() {
        QFETCH(QStringList, arguments);
        QFETCH(int, count);
        QFETCH(QString, usageError);
        const TCommandLine line = ParseCommandLine(Args(arguments), "/work");
        QCOMPARE(line.ParallelConversions, count);
        QCOMPARE(line.UsageError, usageError);
    }

    void sourceListSkipsBlankLines() {
        // The list mixes both kinds of line end, has one empty line and one of blanks only, and
        // its last line has no line end at all. The blank inside "/d e/f.docx" must stay.
        const QString list = writeFile("list.txt", "/a/b.doc\r\n\n  \n/c/*.rtf\n/d e/f.docx");
        QStringList sources;
        QString errorText;
        QVERIFY(ReadSourceList(list, sources, errorText));
        QCOMPARE(sources, QStringList({"/a/b.doc", "/c/*.rtf", "/d e/f.docx"}));
        // A list that cannot be read returns false and fills the error text.
        QVERIFY(!ReadSourceList(work.filePath("missing.txt"), sources, errorText));
        QVERIFY(!errorText.isEmpty());
    }

    // Names that are not UTF-8, as arguments give them (decoded from argv) and
    // as lines of a list hold them: each is the file or folder of those bytes.
    void namesThatAreNotUtf8AreSources() {
        // The path is built as bytes, because the names below cannot be written as ordinary text
        // without changing them.
        const QByteArray root = QFile::encodeName(work.path()) + '/';
        // The system calls are used directly so that the bytes reach the file system unconverted.
        // A folder that is already there is accepted.
        QVERIFY(::mkdir(root + "d\xe9", 0700) == 0 || errno == EEXIST);
        const int fd = ::open(root + "bad\xff\xfe.docx", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        // DecodeFileName is the one way here from bytes to a string that still stands for exactly
        // those bytes; the expected values go through it as well, so both sides of each comparison
        // are decoded alike.
        const QString file = DecodeFileName(root + "bad\xff\xfe.docx");
        // The same file is found by its bare name with its folder as the current one and, in the
        // next check, by its full path with an unrelated current folder.
        QCOMPARE(ReadSourceArgument(DecodeFileName("bad\xff\xfe.docx"), work.path()).File, file);
        QCOMPARE(ReadSourceArgument(file, "/elsewhere").File, file);
        // An existing folder is recognised although the argument has no trailing slash, and the
        // slash is added to the result.
        QCOMPARE(ReadSourceArgument(DecodeFileName(root + "d\xe9"), "/").Folder,
                 DecodeFileName(root + "d\xe9/"));
        QCOMPARE(ReadSourceArgument(DecodeFileName(root + "gone\xff.doc"), "/").Missing,
                 DecodeFileName(root + "gone\xff.doc"));

        // The list begins with a UTF-8 byte order mark, which must not become part of the first
        // name. One line is not valid UTF-8 and the other is, so each has to be decoded on its
        // own. The literal is broken before "e" because that letter is a hexadecimal digit.
        const QString list = writeFile("bytes.txt", "\xEF\xBB\xBF" + root + "bad\xff\xfe.docx\r\n" +
                                                        "/in/Gr\xC3\xBC\xC3\x9F"
                                                        "e.doc\n");
        QStringList sources;
        QString errorText;
        QVERIFY(ReadSourceList(list, sources, errorText));
        QCOMPARE(sources, (QStringList{file, QString::fromUtf8("/in/Grüße.doc")}));
    }

    // "--" ends the options: what follows is the source, whatever it looks like.
    void doubleDashEndsTheOptions() {
        // Behind "--" the leading dash means nothing. The asterisk makes the argument a mask in
        // the current folder, so "/work/" is the folder and the whole argument the mask.
        const TCommandLine line = ParseCommandLine(Args({"-s", "--", "-draft*.doc"}), "/work");
        QVERIFY(line.IncludeSubFolders);
        QCOMPARE(OnlySource(line).Folder, QString("/work/"));
        QCOMPARE(OnlySource(line).Mask, QString("-draft*.doc"));
        QVERIFY(line.UsageError.isEmpty());
        // Without a wildcard the argument names a single file, and as nothing of that name exists,
        // it is reported as missing with its full path.
        const TCommandLine named = ParseCommandLine(Args({"--", "-draft.doc"}), "/work");
        QCOMPARE(OnlySource(named).Missing, QString("/work/-draft.doc"));
        QVERIFY(named.UsageError.isEmpty());
    }

    // All three ways of asking for help set the request, but only "-h" and "--help" ask for the
    // text alone; "/?" leaves that flag off.
    void helpAndVersion_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("help");
        QTest::addColumn<bool>("textOnly");
        QTest::addColumn<bool>("version");
        QTest::newRow("/?") << "/?" << true << false << false;
        QTest::newRow("-h") << "-h" << true << true << false;
        QTest::newRow("--help") << "--help" << true << true << false;
        QTest::newRow("--version") << "--version" << false << false << true;
    }
    void helpAndVersion() {
        QFETCH(QString, argument);
        QFETCH(bool, help);
        QFETCH(bool, textOnly);
        QFETCH(bool, version);
        const TCommandLine line = ParseCommandLine(Args({argument}), "/work");
        QCOMPARE(line.HelpRequested, help);
        QCOMPARE(line.HelpTextOnly, textOnly);
        QCOMPARE(line.VersionRequested, version);
        // Asking for help or the version needs no source, so a line without one is not an error
        // here.
        QVERIFY(line.UsageError.isEmpty());
    }

    // "--verbose" asks for the information lines too; it takes no value.
    void verboseSwitch_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<QString>("error");
        QTest::newRow("absent") << QStringList{"/docs/"} << false << "";
        QTest::newRow("given") << QStringList{"--verbose", "/docs/"} << true << "";
        // A switch followed by "=" matches no known option, so the entire argument is reported as
        // unknown and the switch stays off.
        QTest::newRow("with a value")
            << QStringList{"--verbose=1", "/docs/"} << false << "Unknown option: --verbose=1";
    }
    void verboseSwitch() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, verbose);
        QFETCH(QString, error);
        const TCommandLine line = ParseCommandLine(Args(arguments), "/work");
        QCOMPARE(line.Verbose, verbose);
        QCOMPARE(line.UsageError, error);
    }

    // "--format" takes text, tsv or json as written; anything else is a
    // usage error that names what it takes.
    void formatValues_data() {
        // A rejected or missing value leaves the format at text, so the error text is what shows
        // that the option was refused.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("error");
        QTest::newRow("default") << QStringList{"/docs/"} << int(TOutputFormat::Text) << "";
        QTest::newRow("text") << QStringList{"--format=text", "/docs/"} << int(TOutputFormat::Text)
                              << "";
        QTest::newRow("tsv, value apart")
            << QStringList{"--format", "tsv", "/docs/"} << int(TOutputFormat::Tsv) << "";
        QTest::newRow("json") << QStringList{"--format=json", "/docs/"} << int(TOutputFormat::Json)
                              << "";
        QTest::newRow("unknown")
            << QStringList{"--format=csv", "/docs/"} << int(TOutputFormat::Text)
            << "The option --format=csv needs one of: text, tsv, json";
        // The values are compared with their case, unlike the names of the slash options.
        QTest::newRow("upper case")
            << QStringList{"--format=TSV", "/docs/"} << int(TOutputFormat::Text)
            << "The option --format=TSV needs one of: text, tsv, json";
        // The option stands last, so no argument is left to be its value.
        QTest::newRow("missing") << QStringList{"/docs/", "--format"} << int(TOutputFormat::Text)
                                 << "The option --format needs a value";
    }
    void formatValues() {
        QFETCH(QStringList, arguments);
        QFETCH(int, format);
        QFETCH(QString, error);
        const TCommandLine line = ParseCommandLine(Args(arguments), "/work");
        QCOMPARE(int(line.Format), format);
        QCOMPARE(line.UsageError, error);
    }

    // An option the program does not know never becomes the source.
    void unknownOrIncompleteOptionsAreUsageErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown short") << QStringList{"-x", "/docs/"} << "Unknown option: -x";
        // A long option must match in full: "--dest-folder" is not taken for "--dest" although it
        // begins with it.
        QTest::newRow("unknown long")
            << QStringList{"--dest-folder=/out", "/docs/"} << "Unknown option: --dest-folder=/out";
        QTest::newRow("switch given a value")
            << QStringList{"--subfolders=yes", "/docs/"} << "Unknown option: --subfolders=yes";
        // The source comes first here so that "-d" is last. The other way round, "-d" would take
        // "/docs/" as its value.
        QTest::newRow("value missing")
            << QStringList{"/docs/", "-d"} << "The option -d needs a value";
        // A slash word naming nothing that exists is an option, never a folder.
        QTest::newRow("unknown slash option after the source")
            << QStringList{"/docs/", "/zzz"} << "Unknown option: /zzz";
        // The message quotes the argument with its case and value as typed.
        QTest::newRow("unknown slash option with a value")
            << QStringList{"/Zzz:8", "/docs/"} << "Unknown option: /Zzz:8";
        // The same word with a slash at its end is a folder, as other tests show. Without it, a
        // single word after the slash that names nothing reads as an option. The row needs a
        // machine without a "/docs" folder.
        QTest::newRow("folder name at the top that does not exist")
            << QStringList{"/docs"} << "Unknown option: /docs";
        // An empty argument, such as an unset shell variable in quotes gives, must not fall back
        // to the current folder.
        QTest::newRow("empty source")
            << QStringList{"-s", ""}
            << "The source argument is empty: name a file, a folder, or a folder and a mask";
        QTest::newRow("empty source after --")
            << QStringList{"--", ""}
            << "The source argument is empty: name a file, a folder, or a folder and a mask";
    }
    void unknownOrIncompleteOptionsAreUsageErrors() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const TCommandLine line = ParseCommandLine(Args(arguments), "/work");
        QCOMPARE(line.UsageError, error);
    }

    // Every slash option the program knows keeps working beside a source.
    void knownSlashOptionsAreNoSource_data() {
        QTest::addColumn<QString>("option");
        // The list is written out by hand, so it also catches an option that was dropped from the
        // program's table.
        for (const char *option : {"/s", "/S", "/h", "/min", "/plugin", "/pluginsave", "/?",
                                   "/d:out", "/dfn:Result.htm", "/e:old", "/p:pw", "/f:8", "/t:1",
                                   "/j:2", "/sr:1", "/prf:1", "/prt:2", "/list:all.txt"})
            QTest::newRow(option) << QString(option);
    }
    void knownSlashOptionsAreNoSource() {
        QFETCH(QString, option);
        // The option follows the source, so it would show up as a second source if it were not
        // recognised; OnlySource would then be empty and the folder check fail.
        const TCommandLine line = ParseCommandLine(Args({"/docs/*.rtf", option}), "/work");
        QCOMPARE(line.UsageError, QString());
        QCOMPARE(OnlySource(line).Folder, QString("/docs/"));
        QCOMPARE(OnlySource(line).Mask, QString("*.rtf"));
    }

    // A slash word that names an existing folder at the top is that folder.
    void existingTopFolderIsNoOption() {
        // Takes a real folder of the machine whose name has letters only, such as "bin", because
        // "/bin" has the same shape as a slash option. Existence is what makes it a source.
        const QStringList tops = QDir("/").entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                     .filter(QRegularExpression("^[A-Za-z]+$"));
        if (tops.isEmpty())
            QSKIP("no folder at the top of the file system has a plain name");
        const TCommandLine line = ParseCommandLine(Args({"/" + tops.first()}), "/work");
        QCOMPARE(line.UsageError, QString());
        QCOMPARE(OnlySource(line).Folder, "/" + tops.first() + "/");
        // A folder given without a mask gets "*.doc".
        QCOMPARE(OnlySource(line).Mask, QString("*.doc"));
    }

    // An existing file is the source as it is named: no character of its
    // name is read as a mask or a separator.
    void existingFileIsTakenLiterally_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("relative");
        // The names hold what could be misread: the separator of masks, wildcards, brackets, shell
        // characters, a tab and a line break. The last one is 246 letters plus ".doc", so 250
        // bytes, just under the usual limit of 255 for a file name.
        const QStringList names = {"semi;colon.docx", "[brackets].docx", "Report (final).docx",
                                   "$(touch X.docx",  "what?.docx",      "star*.docx",
                                   "tab\there.docx", "back`tick.docx",  "new\nline.docx",
                                   QString(246, u'a') + ".doc"};
        for (const QString &name : names) {
            // The row's label is shortened and its control characters are spelled out, so that the
            // test report stays readable; the name itself goes into the row unchanged.
            QString label = name.size() > 40 ? QString("250 bytes") : name;
            label.replace('\t', "<tab>").replace('\n', "<newline>");
            QTest::newRow(qPrintable(label + ", absolute")) << name << false;
            QTest::newRow(qPrintable(label + ", relative")) << name << true;
        }
    }
    void existingFileIsTakenLiterally() {
        QFETCH(QString, name);
        QFETCH(bool, relative);
        const QString path = writeFile(name, "document");
        QVERIFY(!path.isEmpty());
        // The relative form is resolved against the folder the file was written to, so both forms
        // must give the same full path. "/s" stands beside it to show that options are still read
        // after such a name.
        const TCommandLine line =
            ParseCommandLine(Args({relative ? name : path, "/s"}), work.path());
        QCOMPARE(line.UsageError, QString());
        QCOMPARE(OnlySource(line).File, path);
        QCOMPARE(OnlySource(line).Folder, QString());
        // Asks the function for a single argument directly, without the option parsing around it.
        QCOMPARE(ReadSourceArgument(relative ? name : path, work.path()).File, path);
    }

    void existingFolderWithoutTrailingSlash_data() {
        QTest::addColumn<QString>("argument");
        QTest::newRow("relative") << "My Folder";
        QTest::newRow("relative with slash") << "My Folder/";
        QTest::newRow("absolute") << "{work}/My Folder";
    }
    void existingFolderWithoutTrailingSlash() {
        QFETCH(QString, argument);
        QVERIFY(QDir(work.path()).mkpath("My Folder"));
        argument.replace("{work}", work.path());
        const TCommandLine line = ParseCommandLine(Args({argument}), work.path());
        QCOMPARE(OnlySource(line).File, QString());
        // All three spellings must end in the same text, with exactly one slash at the end,
        // because masks and file names are joined to it.
        QCOMPARE(OnlySource(line).Folder, work.path() + "/My Folder/");
        QCOMPARE(OnlySource(line).Mask, QString("*.doc"));
    }

    // Names of nothing that exists: a folder and a mask when the last part
    // holds a wildcard or is empty, else a missing source.
    void sourceArgument_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("missing");
        QTest::newRow("file") << "/docs/report.doc"
                              << ""
                              << ""
                              << "/docs/report.doc";
        QTest::newRow("folder and mask") << "/docs/*.rtf"
                                         << "/docs/"
                                         << "*.rtf"
                                         << "";
        QTest::newRow("folder") << "/docs/"
                                << "/docs/"
                                << "*.doc"
                                << "";
        // With a second slash inside, the path can no longer be an option, so it is a missing
        // source; "/docs" alone would be an unknown option.
        QTest::newRow("no trailing slash") << "/srv/docs"
                                           << ""
                                           << ""
                                           << "/srv/docs";
        QTest::newRow("relative file") << "report.doc"
                                       << ""
                                       << ""
                                       << "/work/report.doc";
        QTest::newRow("relative mask") << "sub/*.txt"
                                       << "/work/sub/"
                                       << "*.txt"
                                       << "";
        QTest::newRow("mask with ?") << "/docs/re?ort.doc"
                                     << "/docs/"
                                     << "re?ort.doc"
                                     << "";
        // A mask without a dot is not kept: "read*" is replaced by "*.doc" and the folder is
        // searched for that instead.
        QTest::newRow("mask without dot") << "/docs/read*"
                                          << "/docs/"
                                          << "*.doc"
                                          << "";
        QTest::newRow("name without dot") << "/docs/readme"
                                          << ""
                                          << ""
                                          << "/docs/readme";
        QTest::newRow("case kept") << "/Docs/Report*.DOC"
                                   << "/Docs/"
                                   << "Report*.DOC"
                                   << "";
    }
    void sourceArgument() {
        QFETCH(QString, argument);
        QFETCH(QString, folder);
        QFETCH(QString, mask);
        QFETCH(QString, missing);
        const TCommandLine line = ParseCommandLine(Args({argument}), "/work");
        QCOMPARE(OnlySource(line).Folder, folder);
        QCOMPARE(OnlySource(line).Mask, mask);
        QCOMPARE(OnlySource(line).Missing, missing);
        // Nothing in these rows exists, so none of them may be reported as a file.
        QCOMPARE(OnlySource(line).File, QString());
    }

    // Beside an existing folder: a name in it that names nothing is missing,
    // never the folder's .doc files; a wildcard keeps it a mask.
    void nameOfNothingIsNoFolder_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("folder"); // below the work folder; empty: none
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("missing"); // below the work folder; empty: none
        QTest::newRow("a name without dot in a folder") << "in/report" << "" << "" << "in/report";
        QTest::newRow("a name without dot") << "nothere" << "" << "" << "nothere";
        QTest::newRow("a file name") << "missing.doc" << "" << "" << "missing.doc";
        QTest::newRow("a file name in a folder")
            << "in/missing.doc" << "" << "" << "in/missing.doc";
        // Only "*" and "?" count as wildcards. Brackets are plain characters, so this names one
        // file that does not exist.
        QTest::newRow("brackets are no wildcard") << "in/[ab].doc" << "" << "" << "in/[ab].doc";
        QTest::newRow("a mask with *") << "in/*.rtf" << "in/" << "*.rtf" << "";
        QTest::newRow("a mask with ?") << "in/?.doc" << "in/" << "?.doc" << "";
        // Several masks may be joined by semicolons, and they are kept together as one text.
        QTest::newRow("masks") << "in/*.doc;*.rtf" << "in/" << "*.doc;*.rtf" << "";
        // The slash at the end marks the argument as a folder even though no such folder exists,
        // so it is not reported as missing at this point.
        QTest::newRow("a missing folder with its slash")
            << "nothere/" << "nothere/" << "*.doc" << "";
    }
    void nameOfNothingIsNoFolder() {
        QFETCH(QString, argument);
        QFETCH(QString, folder);
        QFETCH(QString, mask);
        QFETCH(QString, missing);
        QVERIFY(QDir(work.path()).mkpath("in"));
        const QString below = work.path() + "/";
        // Each argument is read relative to the work folder and once more as a full path; both
        // must give the same source.
        for (const QString &given : {argument, below + argument}) {
            const TSource source = ReadSourceArgument(given, work.path());
            QCOMPARE(source.File, QString());
            QCOMPARE(source.Folder, folder.isEmpty() ? QString() : below + folder);
            QCOMPARE(source.Mask, mask);
            QCOMPARE(source.Missing, missing.isEmpty() ? QString() : below + missing);
            QCOMPARE(source.NamedPath(), below + (missing.isEmpty() ? folder : missing));
        }
    }

    void currentDirectoryWithTrailingSlash() {
        // The current folder is the root here, which already ends in a slash; joining must not
        // give "//sub/".
        const TCommandLine line = ParseCommandLine(Args({"sub/"}), "/");
        QCOMPARE(OnlySource(line).Folder, "/sub/");
    }

    // Every argument that is no option is a source, in the order given.
    void everySourceInOrder() {
        const TCommandLine line =
            ParseCommandLine(Args({"/a/", "/min", "/b/*.rtf", "-s", "c.doc"}), "/work");
        QCOMPARE(line.UsageError, QString());
        QCOMPARE(line.Sources.size(), 3);
        // The first two are compared as folder and mask, the third as a missing file, because
        // "c.doc" does not exist below "/work".
        const QStringList read = {line.Sources[0].Folder + line.Sources[0].Mask,
                                  line.Sources[1].Folder + line.Sources[1].Mask,
                                  line.Sources[2].Missing};
        QCOMPARE(read, QStringList({"/a/*.doc", "/b/*.rtf", "/work/c.doc"}));
        QVERIFY(line.IncludeSubFolders);
    }

    // "--dest-file" names one page: more sources than one are a usage error,
    // and standard output takes the page of one file only.
    void destinationFileTakesOneSource_data() {
        // The placeholders "{file}" and "{work}" are filled in by the test, once the file has been
        // written.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("toStandardOutput");
        const QString many = "--dest-file names one page: give it one source only";
        const QString oneFile = "--dest-file=- writes one page: name one file as the source";
        QTest::newRow("one source") << QStringList{"/docs/*.rtf", "--dest-file=out/page.html"}
                                    << "" << false;
        QTest::newRow("two sources") << QStringList{"a.doc", "b.doc", "--dest-file=page.htm"}
                                     << many << false;
        QTest::newRow("slash form, two sources")
            << QStringList{"/dfn:page.htm", "a.doc", "b.doc"} << many << false;
        // A list counts as more than one source next to a named file, whatever it contains.
        QTest::newRow("a source and a list")
            << QStringList{"a.doc", "--list=all.txt", "--dest-file=page.htm"} << many << false;
        // An empty value names no page, so the limit of one source does not apply.
        QTest::newRow("two sources, no page named")
            << QStringList{"a.doc", "b.doc", "--dest-file="} << "" << false;
        QTest::newRow("standard output, a file") << QStringList{"--dest-file=-", "{file}"} << ""
                                                 << true;
        // A missing file passes, since the argument still names one file; the rule is about the
        // kind of source and not about its existence.
        QTest::newRow("standard output, a missing file")
            << QStringList{"--dest-file", "-", "gone.docx"} << "" << true;
        // The flag for standard output is set even when the line is refused, so a caller has to
        // look at the usage error first.
        QTest::newRow("standard output, a folder")
            << QStringList{"--dest-file=-", "{work}"} << oneFile << true;
        QTest::newRow("standard output, a mask")
            << QStringList{"--dest-file=-", "/docs/*.docx"} << oneFile << true;
        // The "-" of the list is accepted as a value, but a list may hold many files and is
        // refused for a single page.
        QTest::newRow("standard output, a list")
            << QStringList{"--dest-file=-", "--list=-"} << oneFile << true;
    }
    void destinationFileTakesOneSource() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QFETCH(bool, toStandardOutput);
        const QString file = writeFile("one.docx", "document");
        for (QString &argument : arguments)
            argument.replace("{file}", file).replace("{work}", work.path());
        const TCommandLine line = ParseCommandLine(Args(arguments), work.path());
        QCOMPARE(line.UsageError, error);
        QCOMPARE(line.PageToStandardOutput, toStandardOutput);
    }

    void noSourceLeavesFolderEmpty() {
        const TCommandLine line = ParseCommandLine(Args({"/s", "/min"}), "/work");
        // "/s" and "/min" are both options, so there is no source and OnlySource returns its empty
        // default.
        QCOMPARE(OnlySource(line).Folder, "");
    }

    void helpRequested() { QVERIFY(ParseCommandLine(Args({"/?"}), "/work").HelpRequested); }

    void fieldsFromTheirInitialValues() {
        // A caller can pass settings it already has. Options on the line change the fields they
        // name, and the others keep what was passed in.
        TCommandLineFields initial;
        initial.TextDelimiterIndex = 3;
        initial.RunPluginMacro = true;
        TCommandLine line = ParseCommandLine(Args({"/docs/"}), "/work", initial);
        QCOMPARE(line.Fields.TextDelimiterIndex, 3);
        QVERIFY(line.Fields.RunPluginMacro);

        // "/PluginSave" is typed in mixed case on purpose. Each of the page options sets its own
        // end of the range, and either of them turns the range on.
        line = ParseCommandLine(Args({"/t:2", "/PluginSave", "/sr:4", "/prf:2", "/prt:7"}), "/work",
                                initial);
        QCOMPARE(line.Fields.TextDelimiterIndex, 2);
        QVERIFY(line.Fields.PluginSave);
        QVERIFY(line.Fields.RunPluginMacro);
        QVERIFY(line.Fields.AppointedSheet);
        QCOMPARE(line.Fields.SheetNumber, 4);
        QVERIFY(line.Fields.PagesFromTo);
        QCOMPARE(line.Fields.PageFrom, 2);
        QCOMPARE(line.Fields.PageTo, 7);
        QVERIFY(line.ErrorLines.isEmpty());
    }

    // A whole number outside the range is not an error: it gives -1, meaning no delimiter. Only a
    // value that is no number at all gives an error line, see integerOptionErrors.
    void textDelimiterOutOfRangeSelectsNothing() {
        const TCommandLine line = ParseCommandLine(Args({"/t:9", "/docs/"}), "/work");
        QCOMPARE(line.Fields.TextDelimiterIndex, -1);
        QVERIFY(line.ErrorLines.isEmpty());
    }

    void integerOptionErrors_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("error");
        QTest::newRow("/t:") << "/t:abc"
                             << "Error, Source Text File Delimited Format must be integer!";
        QTest::newRow("/sr:") << "/sr:x"
                              << "Error, the value of /sr: must be integer!";
        // The message names the option in lower case however it was typed. "1a" is refused as a
        // whole and not read as 1.
        QTest::newRow("/prf:") << "/PRF:1a"
                               << "Error, the value of /prf: must be integer!";
        // An empty value is not a number either and gives the same message.
        QTest::newRow("/prt:") << "/prt:"
                               << "Error, the value of /prt: must be integer!";
    }
    void integerOptionErrors() {
        QFETCH(QString, argument);
        QFETCH(QString, error);
        // "/t:zz" is a second bad number behind the first. The list must hold just one line, so
        // the first error is kept and the later one is not added.
        const TCommandLine line = ParseCommandLine(Args({argument, "/t:zz", "/docs/"}), "/work");
        QCOMPARE(line.ErrorLines, QStringList{error});
    }

    void excludeFileReplacesExcludeWords() {
        // The byte order mark at the start is dropped, while the line break between the words is
        // kept as it is in the file.
        const QString file = writeFile("words.txt", "\xEF\xBB\xBF"
                                                    "Draft\r\nÄlt");
        // The words of the file take the place of those from "/e:", and the path of the file is
        // kept beside them.
        const TCommandLine line =
            ParseCommandLine(Args({"/e:a", "/ef:" + file, "/docs/"}), "/work");
        QCOMPARE(line.ExcludeWords, QString::fromUtf8("Draft\r\nÄlt"));
        QCOMPARE(line.ExcludeWordFile, file);
        QVERIFY(messages.isEmpty());
    }

    // The reason comes back with the line, for the entry to show; reading
    // shows nothing itself.
    void unreadableExcludeFileKeepsTheWords() {
        // The unreadable file comes first and "/e:" after it, and the words given directly must
        // survive the failure.
        const TCommandLine line = ParseCommandLine(
            Args({"/ef:" + work.filePath("missing.txt"), "/e:a", "/docs/"}), "/work");
        QCOMPARE(line.ExcludeWords, "a");
        QCOMPARE(line.Messages.size(), 1);
        QVERIFY(!line.Messages.first().isEmpty());
        // A missing exclude file does not spoil the line: it is neither a usage error nor an error
        // line, so the run could go on.
        QVERIFY(line.UsageError.isEmpty() && line.ErrorLines.isEmpty());
        QCOMPARE(messages, QStringList());
    }

    void formatSelection_data() {
        QTest::addColumn<int>("formatCount");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("index"); // selected before: 1
        QTest::addColumn<QStringList>("errors");
        QTest::newRow("no formats") << 0 << "8" << true << 1 << QStringList();
        // With fewer than two formats there is nothing to choose, so the code is not even looked
        // at and the selection stays.
        QTest::newRow("one format, any code") << 1 << "anything" << true << 1 << QStringList();
        QTest::newRow("two formats, first code") << 2 << "8" << true << 0 << QStringList();
        QTest::newRow("two formats, second code") << 2 << "2" << true << 1 << QStringList();
        // The message has two blanks in a row because the empty code stands between them.
        QTest::newRow("two formats, empty code")
            << 2 << "" << false << 1 << QStringList{"Error, File Format  do not exist!"};
        QTest::newRow("two formats, code not exact")
            << 2 << " 2" << false << 1 << QStringList{"Error, File Format  2 do not exist!"};
        QTest::newRow("two formats, unknown code")
            << 2 << "9" << false << 1 << QStringList{"Error, File Format 9 do not exist!"};
    }
    void formatSelection() {
        QFETCH(int, formatCount);
        QFETCH(QString, code);
        QFETCH(bool, result);
        QFETCH(int, index);
        QFETCH(QStringList, errors);
        TFormatList formats;
        AddFormatNode(formats, "Html Files(*.htm;*.html)", "8", ".htm");
        AddFormatNode(formats, "Text Files(*.txt)", "2", ".txt");
        formats = formats.mid(0, formatCount);
        QTemporaryDir logDir;
        TConversionLog log(logDir.path() + "/");
        // Starts at 1, so the row that picks the first format must move it to 0 and the failing
        // rows must leave it alone.
        int selected = 1;
        QCOMPARE(SelectFormatByCode(formats, code, selected, log), result);
        QCOMPARE(selected, index);
        QCOMPARE(log.ErrorList, errors);
    }

    // A run's "/f:" code must name a format of the list, however many there
    // are: any other, or none, is a usage error naming the formats.
    void formatCodesOfTheRun_data() {
        // Unlike SelectFormatByCode, the check for a run is made even when the list has a single
        // format.
        QTest::addColumn<int>("formatCount");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        const QString html = "8=Html Files(*.htm;*.html)";
        const QString both = html + ", 2=Text Files(*.txt)";
        const QString unknown = "Error, the destination format %1 is not one of the formats: %2";
        QTest::newRow("none given") << 1 << QStringList{"a.doc"} << "";
        QTest::newRow("the one format") << 1 << QStringList{"a.doc", "--dest-format=8"} << "";
        QTest::newRow("slash form") << 1 << QStringList{"a.doc", "/f:8"} << "";
        QTest::newRow("the second of two") << 2 << QStringList{"a.doc", "/f:2"} << "";
        QTest::newRow("a name, not a code")
            << 1 << QStringList{"a.doc", "--dest-format=pdf"} << unknown.arg("pdf", html);
        QTest::newRow("an unknown code")
            << 1 << QStringList{"a.doc", "--dest-format=9"} << unknown.arg("9", html);
        QTest::newRow("empty")
            << 1 << QStringList{"a.doc", "--dest-format="} << unknown.arg("", html);
        QTest::newRow("slash form, empty")
            << 1 << QStringList{"a.doc", "/f:"} << unknown.arg("", html);
        QTest::newRow("not exact") << 1 << QStringList{"a.doc", "/f: 8"} << unknown.arg(" 8", html);
        // All codes are checked, not just the last: "9" is refused although the valid "8" follows
        // it.
        QTest::newRow("a bad one before a good one")
            << 2 << QStringList{"a.doc", "/f:9", "/f:8"} << unknown.arg("9", both);
        // The error found while parsing came first and is not overwritten by the complaint about
        // the format.
        QTest::newRow("an earlier usage error stays")
            << 1 << QStringList{"a.doc", "/f:9", "--zzz"} << "Unknown option: --zzz";
    }
    void formatCodesOfTheRun() {
        QFETCH(int, formatCount);
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        TFormatList formats;
        AddFormatNode(formats, "Html Files(*.htm;*.html)", "8", ".htm");
        AddFormatNode(formats, "Text Files(*.txt)", "2", ".txt");
        formats = formats.mid(0, formatCount);
        TCommandLine line = ParseCommandLine(Args(arguments), "/work");
        // A second step after parsing, because ParseCommandLine is not given the list of formats.
        // It works on the same line and only its usage error is compared here.
        CheckFormatCodes(line, formats);
        QCOMPARE(line.UsageError, error);
    }

    // Every option of the table, in each form it is typed in, sets its
    // field, beside a source it leaves alone.
    void everyOptionParsesInEachForm_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        for (const TOption &option : CommandLineOptions()) {
            // An option without an entry gets an empty value here and still produces its rows, so
            // the test itself can fail with a clear message.
            const QString value = ExpectedFields().value(option.Name()).value;
            for (const auto &[form, arguments] : TypedForms(option, value))
                QTest::addRow("%s", qPrintable(form)) << option.Name() << arguments;
        }
    }
    void everyOptionParsesInEachForm() {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        const TExpected expected = ExpectedFields().value(name);
        QVERIFY2(expected.field, qPrintable(name + " has no expected field in this test"));
        // Only now is the path of the temporary folder filled in; the rows carry the placeholder.
        arguments.replaceInStrings("{work}", work.path());
        // The source goes last, so an option that takes too many arguments would swallow it and
        // the checks on folder and mask would fail.
        const TCommandLine line = ParseCommandLine(Args(arguments << "/docs/*.rtf"), "/work");
        QCOMPARE(line.UsageError, QString());
        QCOMPARE(line.ErrorLines, QStringList());
        QCOMPARE(OnlySource(line).Folder, QString("/docs/"));
        QCOMPARE(OnlySource(line).Mask, QString("*.rtf"));
        QCOMPARE(expected.field(line), expected.set);
        // Without the option the field must hold something else; otherwise the comparison above
        // would succeed even if the option were ignored.
        if (expected.changesDefault)
            QVERIFY(expected.field(ParseCommandLine(Args({"/docs/*.rtf"}), "/work")) !=
                    expected.set);
    }

    // The usage text names every option the table lists, in each of its
    // forms: the slash form on a line of its own (its help from column 17
    // on), the dash forms in the paragraph of the usual forms. The options
    // kept only for old command lines are never named.
    void usageTextListsEveryOption_data() {
        QTest::addColumn<QString>("name");
        for (const TOption &option : CommandLineOptions())
            QTest::addRow("%s", qPrintable(option.Name())) << option.Name();
    }
    void usageTextListsEveryOption() {
        QFETCH(QString, name);
        const TOption &option = *OptionNamed(name);
        const QString usage = UsageText();
        const QStringList dashForms = UsageDashForms(option);
        // None of the forms of a hidden option may appear, and nothing else about it is checked.
        if (option.Listing == TOptionListing::Hidden) {
            for (const QString &form : dashForms + QStringList{QLatin1String(option.Slash)})
                QVERIFY2(!NamesOption(usage, form), qPrintable(form));
            return;
        }
        if (option.Slash) {
            const QString form = QLatin1String(option.Slash) +
                                 (option.TakesValue() ? QString(QLatin1String(option.ValueName)) : QString());
            // The form stands after two blanks, is followed by at least one more, and its help
            // starts after exactly 17 characters, which the lookbehind counts from the start of
            // the line. "  /d:FOLDER" is 11 characters long, so 6 blanks follow.
            const QRegularExpression line("^  " + QRegularExpression::escape(form) +
                                              " +(?<=^.{17})\\S",
                                          QRegularExpression::MultilineOption);
            QVERIFY2(usage.contains(line), qPrintable(form));
        }
        for (const QString &form : dashForms)
            QVERIFY2(NamesOption(usage, form), qPrintable(form));
        // Options listed as a sentence begin a line of their own with their dash forms, joined by
        // a comma and a blank and followed by a blank.
        if (option.Listing == TOptionListing::Sentence)
            QVERIFY(usage.contains("\n" + dashForms.join(", ") + " "));
    }

    void usageTextTranslated() {
        // Only the value's name is translated. The help sentence that contains the same word is a
        // text of its own for the catalog and so stays English.
        SetCatalogLookup([](const QString &english) {
            return english == "FOLDER" ? QString("ORDNER") : english;
        });
        const QString usage = UsageText();
        // Reset before the checks, because a failing QVERIFY leaves the function at once and the
        // later tests would then see translated texts.
        SetCatalogLookup({});
        QVERIFY(usage.contains("\n  /d:ORDNER      write the pages into FOLDER"));
        QVERIFY(usage.contains("-d, --dest=ORDNER;"));
    }

    // The bash completion offers every long form, and after an option that
    // takes a value: folders for a folder, anything for a file, nothing for
    // words or numbers.
    void completionOffersEveryLongForm_data() {
        QTest::addColumn<QString>("name");
        for (const TOption &option : CommandLineOptions()) {
            // Options with only a slash or a short form have no row here.
            if (option.Long)
                QTest::addRow("%s", option.Long) << option.Name();
        }
    }
    void completionOffersEveryLongForm() {
        QFETCH(QString, name);
        const TOption &option = *OptionNamed(name);
        const QString folder = work.filePath("completing");
        // The folder holds one subfolder and one file, so offers of folders only, of files and
        // folders, and of nothing can be told apart.
        QVERIFY(QDir().mkpath(folder + "/sub"));
        QVERIFY(!writeFile("completing/f.txt", "x").isEmpty());
        const QString script = writeFile("completion.bash", BashCompletion().toUtf8());

        // An option that takes a value is offered with "=" at its end, so that the value can be
        // typed straight on.
        const QString offered = name + (option.TakesValue() ? "=" : "");
        QVERIFY2(Completed(script, folder, {name}).contains(offered), qPrintable(offered));
        const QStringList values = option.Value == TOptionValue::Folder ? QStringList{"sub"}
                                   : option.Value == TOptionValue::File ? QStringList{"f.txt", "sub"}
                                                                        : QStringList{};
        for (const QString &form : UsageDashForms(option)) {
            // The part from "=" on is cut off, so "--dest=FOLDER" becomes "--dest" and "-d" stays
            // as it is. The empty last word stands for a value not yet begun, so all that fits
            // must be offered.
            if (option.TakesValue())
                QCOMPARE(Completed(script, folder, {form.section('=', 0, 0), ""}), values);
        }
    }

    // The program opens each page at "#Faq"; the page must describe every
    // option the usage text lists.
    void helpPagesNameEveryOption_data() {
        QTest::addColumn<QString>("page");
        QTest::newRow("English") << "help.htm";
        QTest::newRow("German") << "help.de.htm";
    }
    void helpPagesNameEveryOption() {
        QFETCH(QString, page);
        const QString text = HelpPageText(page);
        QVERIFY(!text.isEmpty());
        QVERIFY(text.contains(QStringLiteral("id=\"Faq\"")));
        const QStringList options = UsageOptionNames();
        // Guards the search for option names: if it found few or none, the loop below would check
        // almost nothing and still pass. The four names cover the different shapes it must
        // recognise.
        QVERIFY(options.contains("/?") && options.contains("/d:") && options.contains("-s") &&
                options.contains("--password-file"));
        for (const QString &option : options)
            QVERIFY2(NamesOption(text, option), qPrintable(page + " lacks " + option));
    }

    void helpPagesHaveTheSameAnchors() {
        const QStringList english = AnchorIds(HelpPageText("help.htm"));
        // Two pages that could not be read would give equal, empty lists, so one known anchor is
        // required first.
        QVERIFY(english.contains("Faq"));
        // The ids must agree in number, order and spelling, so that a link to an anchor works in
        // either language.
        QCOMPARE(AnchorIds(HelpPageText("help.de.htm")), english);
    }
};

// Runs without a graphical application object, so the tests need no display. The moc file is
// included below because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
