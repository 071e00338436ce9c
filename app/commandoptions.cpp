/*
 * Recognises command-line options, stores what they ask for in a TCommandLine, and builds the
 * usage text and a bash completion script, all from one constant table. ParseCommandLine gets a
 * row from MatchOption, cuts the value out of the argument or takes the next one, and calls the
 * row's Apply. An Apply that returns false has first written UsageError or ErrorLines, and the
 * reading stops there. A match points into the table, and the order of the rows is also the order
 * in which the texts name the options.
 */
#include "app/commandoptions.h"

#include "app/commandline.h"
#include "engine/officepool.h"
#include "support/catalog.h"

#include <QLatin1String>

#include <algorithm>
#include <type_traits>

namespace {

// ---------------------------------------------------------------- reading values

// The value as an integer; an error line when it is none.
bool IntegerValue(const QString &value, const QString &errorLine, int &number,
                  QStringList &errorLines) {
    // Base 10 is fixed, so "010" is 10 and "0x10" is refused. An empty value or one too large for
    // an int clears ok as well.
    bool ok = false;
    const int parsed = value.toInt(&ok, 10);
    // The number is left untouched on failure, so the field behind it keeps the value it had
    // before the option.
    if (!ok) {
        errorLines << errorLine;
        return false;
    }
    number = parsed;
    return true;
}

// The value as an integer, for the options that name themselves when it is none.
bool NamedIntegerValue(const TOptionUse &use, int &number, TCommandLine &line) {
    // The error names the table's slash form, not what was typed: "/PRF:x" is reported as "/prf:".
    // A row that uses this function therefore needs a Slash name.
    return IntegerValue(
        use.value,
        MsgF("Error, the value of %s must be integer!", {QLatin1String(use.option.Slash)}), number,
        line.ErrorLines);
}

// The number of offices for the run: a whole number from 1 to the most a pool
// holds; anything else is a usage error.
bool ReadJobCount(TCommandLine &line, const TOptionUse &use) {
    bool isNumber = false;
    // Blanks around the number are dropped. 0 has to be refused here, because a
    // ParallelConversions of 0 means that the setting is kept.
    const int count = use.value.trimmed().toInt(&isNumber);
    if (!isNumber || count < 1 || count > MaxPoolSize) {
        // The argument is shown as typed, so "--jobs=99" appears with its value, while "-j 99"
        // appears as "-j" because its value was the next argument.
        line.UsageError = MsgF("The option %s needs a number from 1 to %d",
                               {use.argument, QString::number(MaxPoolSize)});
        return false;
    }
    line.ParallelConversions = count;
    return true;
}

// The password is the first line of the file ("-": standard input), so that
// it never stands on a command line other users can read.
bool ReadPasswordFile(TCommandLine &line, const TOptionUse &use) {
    QStringList lines;
    QString errorText;
    // NamedFileRead is filled in by ParseCommandLine before the first option is applied, so the
    // stop and the reading of pipes already hold here.
    if (!ReadInputLines(use.value, lines, errorText, line.NamedFileRead)) {
        line.ErrorLines << MsgF("Error, the password file %s cannot be read: %s",
                                {use.value, errorText});
        return false;
    }
    // value(0) gives an empty password for an empty file, where at(0) would be out of range.
    // Spaces in the line stay part of the password; the line end and a byte order mark are already
    // gone.
    line.Fields.OpenPassword = lines.value(0);
    return true;
}

// "--format=tsv": an unknown format is a usage error.
bool ReadFormat(TCommandLine &line, const TOptionUse &use) {
    if (ReadOutputFormat(use.value, line.Format))
        return true;
    line.UsageError = MsgF("The option %s needs one of: text, tsv, json", {use.argument});
    return false;
}

// Sets the field: a switch's to true, any other to the value as typed.
template <typename Field> void Assign(Field &field, const TOptionUse &use) {
    // The choice is made at compile time, since a bool cannot take the text. The other branch
    // serves QString and std::optional<QString> alike: "--dest=" leaves DestFolder holding an
    // empty text, which differs from the nullopt of a line without the option. When an option is
    // repeated, the last value stays.
    if constexpr (std::is_same_v<Field, bool>)
        field = true;
    else
        field = use.value;
}

// The member pointer is a template argument, so each field gets a plain function of its own that a
// table row can name as its Apply. Storing a text or a switch cannot fail, hence the constant
// true.
template <auto field> bool SetField(TCommandLine &line, const TOptionUse &use) {
    Assign(line.*field, use);
    return true;
}

// The same for the window's option fields, which lie one level deeper in line.Fields and so need
// member pointers of TCommandLineFields.
template <auto field> bool SetWindowField(TCommandLine &line, const TOptionUse &use) {
    Assign(line.Fields.*field, use);
    return true;
}

// ---------------------------------------------------------------- the table

using V = TOptionValue;
using L = TOptionListing;

// A row gives its members in the order TOption declares them, as designated initializers require;
// a name left out is tested as null by the code below. A slash name that takes a value ends in
// ":", because everything after the name is the value. A row with a slash name that is not Hidden
// needs Help, a Sentence row needs Note, and a row that shows a value needs ValueName. The texts
// go through Msg when they are printed.
const TOption Options[] = {
    {.Slash = "/s",
     .Short = "-s",
     .Long = "--subfolders",
     .Listing = L::Listed,
     .Help = N_("include sub-folders"),
     .Apply = SetField<&TCommandLine::IncludeSubFolders>},
    {.Slash = "/d:",
     .Short = "-d",
     .Long = "--dest",
     .Value = V::Folder,
     .ValueName = N_("FOLDER"),
     .Listing = L::Listed,
     .Help = N_("write the pages into FOLDER (default: beside the sources)"),
     .Apply = SetField<&TCommandLine::DestFolder>},
    {.Slash = "/dfn:",
     .Long = "--dest-file",
     .Value = V::File,
     .ValueName = N_("PATH"),
     .Listing = L::Listed,
     .Help = N_("write the page to PATH, its folder and file name (one\nsource only; \"-\": "
                "standard output, without pictures)"),
     .Apply = SetField<&TCommandLine::DestFilePath>},
    {.Slash = "/e:",
     .Short = "-e",
     .Long = "--exclude",
     .Value = V::Text,
     .ValueName = N_("WORDS"),
     .Listing = L::Listed,
     .Help = N_("skip files whose path contains one of the words (\";\" between)"),
     .Apply = SetField<&TCommandLine::ExcludeWords>},
    {.Slash = "/ef:",
     .Long = "--exclude-file",
     .Value = V::File,
     .ValueName = N_("FILE"),
     .Listing = L::Listed,
     .Help = N_("read the words to skip from FILE"),
     .Apply = SetField<&TCommandLine::ExcludeWordFile>},
    {.Slash = "/f:",
     .Long = "--dest-format",
     .Value = V::Text,
     .ValueName = N_("CODE"),
     .Listing = L::Listed,
     .Help = N_("destination format (8 = HTML)"),
     .Apply =
         [](TCommandLine &line, const TOptionUse &use) {
             // Repeated options add up here instead of replacing one another. Whether a format has
             // the code is left to CheckFormatCodes, which is given the list of formats; an empty
             // code is kept too, so that it is reported there.
             line.FormatCodes << use.value;
             return true;
         }},
    {.Slash = "/list:",
     .Long = "--list",
     .Value = V::File,
     .ValueName = N_("FILE"),
     .Listing = L::Listed,
     .Help = N_("convert the sources named in FILE, one per line (\"-\":\nstandard input)"),
     .Apply = SetField<&TCommandLine::ListFile>},
    {.Slash = "/j:",
     .Short = "-j",
     .Long = "--jobs",
     .Value = V::Number,
     .ValueName = N_("N"),
     .Listing = L::Listed,
     .Help = N_("convert with N offices at once (1 to 8; default: the\n\"Parallel Conversions\" "
                "setting)"),
     .Apply = ReadJobCount},
    {.Slash = "/p:",
     .Short = "-p",
     .Long = "--password",
     .Value = V::Text,
     .ValueName = N_("PASSWORD"),
     .Listing = L::Listed,
     .Help = N_("open password-protected documents with PASSWORD"),
     .Apply = SetWindowField<&TCommandLineFields::OpenPassword>},
    {.Long = "--password-file",
     .Value = V::File,
     .ValueName = N_("FILE"),
     .Listing = L::Listed,
     .Note = N_("\"-\" reads standard input; other users can read a command line, not your file"),
     .Apply = ReadPasswordFile},
    {.Slash = "/watch",
     .Long = "--watch",
     .Listing = L::Listed,
     .Help = N_("run every checked folder watch of watcher.ini without a\nwindow until SIGTERM "
                "or SIGINT (SIGHUP reads its files again);\nit also converts for the command-line "
                "runs of this user and\ndata folder"),
     .Apply = SetField<&TCommandLine::WatchService>},
    {.Long = "--serve",
     .Listing = L::Listed,
     .Note = N_("the service without watches: it converts for the command-line runs of this "
                "user and data folder until SIGTERM or SIGINT (SIGHUP reads set.ini again)"),
     .Apply = SetField<&TCommandLine::ServeOnly>},
    {.Long = "--no-catch-up",
     .Listing = L::Listed,
     .Note = N_("with --watch: a watch that starts converts only what changes, not the "
                "documents already there without a current page"),
     .Apply = SetField<&TCommandLine::NoCatchUp>},
    {.Long = "--no-service",
     .Listing = L::Listed,
     .Note = N_("convert with offices of this run's own, even when a service runs"),
     .Apply = SetField<&TCommandLine::NoService>},
    {.Long = "--status",
     .Listing = L::Listed,
     .Note = N_("whether a service runs for the data folder, and what it does; exit code 0 "
                "when one runs, 3 when none does"),
     .Apply = SetField<&TCommandLine::StatusRequested>},
    {.Long = "--watch-add",
     .Value = V::Folder,
     .ValueName = N_("FOLDER"),
     .Listing = L::Sentence,
     .Note = N_("adds a checked watch of FOLDER to watcher.ini and prints it; --subfolders, "
                "--dest, --mask, --exclude and --dest-format set it up (default: the pages "
                "beside the documents, the mask *.doc;*.docx;*.rtf;*.txt, the first format). A "
                "running service follows the change within a second."),
     .Apply = SetField<&TCommandLine::WatchAdd>},
    {.Long = "--mask",
     .Value = V::Text,
     .ValueName = N_("MASKS"),
     .Listing = L::Sentence,
     .Note = N_("the files an added watch converts (\";\" between masks)."),
     .Apply = SetField<&TCommandLine::WatchMask>},
    {.Long = "--watch-list",
     .Listing = L::Sentence,
     .Note = N_("prints one line per watch of watcher.ini: its number, checked or not, folder, "
                "destination, masks, exclude words, sub-folders, format and state, separated "
                "by tabs."),
     .Apply = SetField<&TCommandLine::WatchListRequested>},
    {.Long = "--watch-remove",
     .Value = V::Text,
     .ValueName = N_("WATCH"),
     .Listing = L::Sentence,
     .Note = N_("removes the watch with that number, or of that folder, from watcher.ini; exit "
                "code 1 when none is."),
     .Apply = SetField<&TCommandLine::WatchRemove>},
    {.Long = "--add",
     .Listing = L::Sentence,
     .Note = N_("opens the window with the files and folders given in its list, as dropping "
                "them there does; a window this user has open for the data folder takes them "
                "instead. It needs a screen."),
     .Apply = SetField<&TCommandLine::AddToWindow>},
    {.Slash = "/?",
     .Listing = L::Listed,
     .Help = N_("show this help and open the help page"),
     .Apply = SetField<&TCommandLine::HelpRequested>},
    {.Short = "-h",
     .Long = "--help",
     .Listing = L::Listed,
     .Note = N_("this text only"),
     .Apply =
         [](TCommandLine &line, const TOptionUse &) {
             // Both flags are needed: HelpRequested asks for help as "/?" does, and HelpTextOnly
             // keeps the help page from being opened.
             line.HelpRequested = line.HelpTextOnly = true;
             return true;
         }},
    {.Long = "--version", .Listing = L::Listed, .Apply = SetField<&TCommandLine::VersionRequested>},
    {.Short = "-v",
     .Long = "--verbose",
     .Listing = L::Sentence,
     .Note = N_("also prints what the run does beside converting (an office started or "
                "restarted)."),
     .Apply = SetField<&TCommandLine::Verbose>},
    {.Short = "-q",
     .Long = "--quiet",
     .Listing = L::Sentence,
     .Note = N_("prints no line for a converted file; errors and the summary stay."),
     .Apply = SetField<&TCommandLine::Quiet>},
    {.Long = "--format",
     .Value = V::Text,
     .ValueName = N_("FORMAT"),
     .Listing = L::Sentence,
     .Note = N_("prints the lines (text, the default), or one record per file on standard "
                "output: tsv gives the columns outcome, source, page, reason and note, without "
                "a header; json one object per line with these keys."),
     .Apply = ReadFormat},

    // Kept for old command lines: "/h", and the option fields of the window,
    // which a run does not read.
    {.Slash = "/t:",
     .Value = V::Number,
     .Listing = L::Hidden,
     .Apply =
         [](TCommandLine &line, const TOptionUse &use) {
             // A reference, so that the parsed number goes straight into the field and a text that
             // is no integer leaves the field as it was.
             int &index = line.Fields.TextDelimiterIndex;
             if (!IntegerValue(use.value,
                               Msg("Error, Source Text File Delimited Format must be integer!"),
                               index, line.ErrorLines))
                 return false;
             // A number outside 0 to 6 is no error: "/t:9" becomes -1, none selected, and the
             // reading goes on, while "/t:x" ends it.
             if (index < 0 || index > 6)
                 index = -1;
             return true;
         }},
    {.Slash = "/h", .Listing = L::Hidden, .Apply = SetField<&TCommandLine::HideWindow>},
    {.Slash = "/plugin",
     .Listing = L::Hidden,
     .Apply = SetWindowField<&TCommandLineFields::RunPluginMacro>},
    {.Slash = "/pluginsave",
     .Listing = L::Hidden,
     .Apply =
         [](TCommandLine &line, const TOptionUse &) {
             // Saving implies running the macro, so this one switch sets both fields. "/plugin"
             // does not catch "/pluginsave", although it is the beginning of it, because switches
             // are compared whole.
             line.Fields.PluginSave = line.Fields.RunPluginMacro = true;
             return true;
         }},
    {.Slash = "/sr:",
     .Value = V::Number,
     .Listing = L::Hidden,
     .Apply =
         [](TCommandLine &line, const TOptionUse &use) {
             // Giving a sheet number also selects the sheet range it belongs to: "/sr:3" sets
             // AppointedSheet and a SheetNumber of 3.
             line.Fields.AppointedSheet = true;
             return NamedIntegerValue(use, line.Fields.SheetNumber, line);
         }},
    {.Slash = "/prf:",
     .Value = V::Number,
     .Listing = L::Hidden,
     .Apply =
         [](TCommandLine &line, const TOptionUse &use) {
             // Either end of the range turns the page range on. With "/prf:2" alone, PageTo keeps
             // the value the fields started with, which is 0 by default.
             line.Fields.PagesFromTo = true;
             return NamedIntegerValue(use, line.Fields.PageFrom, line);
         }},
    {.Slash = "/prt:",
     .Value = V::Number,
     .Listing = L::Hidden,
     .Apply =
         [](TCommandLine &line, const TOptionUse &use) {
             // Sets the same flag as "/prf:", so the two may come in either order, or one without
             // the other.
             line.Fields.PagesFromTo = true;
             return NamedIntegerValue(use, line.Fields.PageTo, line);
         }},
    // The window's own switch ("/min": start in the tray); a run passes over it.
    {.Slash = "/min",
     .Listing = L::Hidden,
     .Apply = [](TCommandLine &, const TOptionUse &) { return true; },
     .ExactCase = true},
};

// ---------------------------------------------------------------- matching

// "-d" as it stands; "--dest" before "=" or alone ("--subfolders=x" is no switch).
TOptionMatch MatchDashForm(const QString &argument) {
    // Only the first "=" ends the name: "--dest=a=b" is looked up as "--dest", and OptionValue
    // later takes "a=b" as the value.
    const QString name = argument.section(u'=', 0, 0);
    for (const TOption &option : Options) {
        if (option.Long && name == QLatin1String(option.Long) &&
            (option.TakesValue() || !argument.contains(u'=')))
            return {&option, QLatin1String(option.Long)};
        // A short name has to be the whole argument. "-sv" and "-dout" match nothing, and
        // ParseCommandLine reports them as unknown options.
        if (option.Short && argument == QLatin1String(option.Short))
            return {&option, argument};
    }
    // A match without an option is the sign for "no option"; callers test the pointer before they
    // use it.
    return {};
}

// "/d:" at the start of the argument, "/s" as the whole of it.
TOptionMatch MatchSlashForm(const QString &argument) {
    // Plain names such as "docs" come through here too and match no row, because every slash name
    // in the table begins with "/".
    for (const TOption &option : Options) {
        if (!option.Slash)
            continue;
        const QLatin1String slash(option.Slash);
        // Ignoring case is the rule, and ExactCase is the exception for "/min": "/MIN" is not that
        // switch.
        const Qt::CaseSensitivity sensitivity =
            option.ExactCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
        // The value follows its prefix directly, so "/D:out" matches "/d:". The table's spelling
        // is returned, and as it has the same length, GetOptionValue cuts off the right number of
        // characters and leaves "out". A switch must match whole, which lets "/s/docs" pass as a
        // source.
        if (option.TakesValue() ? argument.startsWith(slash, sensitivity)
                                : argument.compare(slash, sensitivity) == 0)
            return {&option, slash};
    }
    return {};
}

// ---------------------------------------------------------------- usage text

constexpr int HelpColumn = 17;     // where the slash forms' help begins
// Counted in characters. The slash forms are not wrapped to it; their lines break where the help
// text holds a line break.
constexpr int ParagraphWidth = 75; // the usual forms' paragraph is wrapped to it

// The lines of the text, each as full as the width allows; words are never cut.
QStringList Wrapped(const QString &text, int width) {
    QStringList lines;
    QString line;
    // Runs of spaces count as one. A line break is not a separator here and would stay inside a
    // word, so texts wrapped this way should hold none.
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        // The 1 is the space before the word: with a width of 10, "abcd" and "efghi" make exactly
        // 10 and share a line, while "efghij" would make 11 and starts a new one. The test for an
        // empty line lets a word longer than the width stand alone without a blank line before it.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The loop stores a line only when the next word does not fit, so the last one is still
    // pending here. A text without words gives an empty list.
    if (!line.isEmpty())
        lines << line;
    return lines;
}

// "  /d:FOLDER      write the pages into FOLDER ...", its help going on below.
QString SlashFormLines(const TOption &option) {
    // "  /d:FOLDER" has 11 characters; it is filled up to 16 and one space follows, so 17
    // characters stand before the help. A longer form is not cut: its help just begins further
    // right, still after a space.
    QString form = QStringLiteral("  ") + QLatin1String(option.Slash);
    if (option.TakesValue())
        form += Msg(option.ValueName);
    // Split after the translation, so a translated text may break its lines elsewhere. Even an
    // empty text gives one part, which makes first() valid.
    const QStringList help = Msg(option.Help).split(u'\n');
    QString text = form.leftJustified(HelpColumn - 1) + u' ' + help.first();
    for (const QString &more : help.mid(1))
        text += u'\n' + QString(HelpColumn, u' ') + more;
    return text;
}

// "-d, --dest=FOLDER"
QString DashForms(const TOption &option) {
    // The value's name is shown at the long form only, although the short form takes the same
    // value from the next argument.
    QStringList forms;
    if (option.Short)
        forms << QLatin1String(option.Short);
    if (option.Long)
        forms << QLatin1String(option.Long) + (option.TakesValue()
                                                   ? QStringLiteral("=") + Msg(option.ValueName)
                                                   : QString());
    return forms.join(QStringLiteral(", "));
}

// False for rows such as "/?" that have a slash name alone; without this test they would show up
// as empty entries among the usual forms.
bool HasDashForm(const TOption &option) {
    return option.Short || option.Long;
}

// The list of the usual forms, then a sentence for each option that has one.
QString UsualFormsParagraph() {
    // Hidden rows with a dash form would fall into neither list, so Listing alone decides where an
    // option is shown.
    QStringList listed;
    QStringList sentences;
    for (const TOption &option : Options) {
        if (!HasDashForm(option))
            continue;
        // Note is optional for a Listed row and is put in brackets; for a Sentence row it
        // completes the sentence that the option's forms begin.
        if (option.Listing == L::Listed)
            listed << DashForms(option) +
                          (option.Note ? QStringLiteral(" (%1)").arg(Msg(option.Note)) : QString());
        else if (option.Listing == L::Sentence)
            sentences << DashForms(option) + u' ' + Msg(option.Note);
    }
    // The listed options are joined first and wrapped as one running paragraph, so a line may end
    // in the middle of an entry.
    QStringList lines = Wrapped(
        MsgF("The same in the usual form: %s. \"--\" ends the options.", {listed.join("; ")}),
        ParagraphWidth);
    // Wrapped one by one, so that each sentence begins on a line of its own.
    for (const QString &sentence : std::as_const(sentences))
        lines += Wrapped(sentence, ParagraphWidth);
    return lines.join(u'\n');
}

// ---------------------------------------------------------------- completion

// The "case" branch that completes the value after these options.
QString CompletionBranch(const QStringList &names, const QString &completion) {
    // A "case" branch without a pattern is a syntax error in bash, so a group with no options gets
    // no branch at all.
    if (names.isEmpty())
        return {};
    QString branch = QStringLiteral("    %1)\n").arg(names.join(QStringLiteral(" | ")));
    // Without a completion the branch just returns, and no file names are offered where a number
    // or a word is expected. The "--" keeps compgen from reading a typed word that begins with a
    // dash as its own option.
    if (!completion.isEmpty())
        branch += QStringLiteral("        mapfile -t COMPREPLY < <(%1 -- \"$current\")\n")
                      .arg(completion);
    return branch + QStringLiteral("        return\n        ;;\n");
}

} // namespace

// The one name that stands for a row whichever way it was typed: the long form, or the slash form
// for a row without one, such as "/min". The short form does not serve as a name, so callers
// compare with "--dest", not "-d".
QString TOption::Name() const {
    return QLatin1String(Long ? Long : Slash);
}

// A lone "-" is no dash word, since it stands for standard input or output. "--" is one, but it
// matches no row; ParseCommandLine handles it before it asks for a match.
bool IsDashWord(const QString &argument) {
    return argument.size() > 1 && argument.startsWith(u'-');
}

// A view of the static table, not a copy; it stays valid for the whole run.
std::span<const TOption> CommandLineOptions() {
    return Options;
}

// Looks at the spelling alone, not at the file system: "/s" is the switch even where a folder of
// that name exists. After "--" ParseCommandLine no longer calls this, so such a folder can still
// be named.
TOptionMatch MatchOption(const QString &argument) {
    return IsDashWord(argument) ? MatchDashForm(argument) : MatchSlashForm(argument);
}

// The name must be given as TOption::Name() returns it. With "--dest", the arguments "-d",
// "--dest=out" and "/D:out" are all recognised.
bool IsOptionArgument(const QString &argument, const QString &name) {
    const TOptionMatch match = MatchOption(argument);
    return match.option && match.option->Name() == name;
}

bool HasOptionArgument(const QStringList &arguments, const QStringList &names) {
    // Argument 0 is the program and is skipped; the minimum keeps the start within an empty list.
    return std::any_of(arguments.cbegin() + std::min<qsizetype>(1, arguments.size()),
                       arguments.cend(), [&names](const QString &argument) {
                           const TOptionMatch match = MatchOption(argument);
                           return match.option && names.contains(match.option->Name());
                       });
}

// Puts the parts together with a blank line between them: the introduction, the slash forms, the
// usual forms, the exit codes. An option with both kinds of name appears in both lists, with Help
// in the first and Note in the second.
QString UsageText() {
    QStringList slashLines;
    for (const TOption &option : Options) {
        if (option.Slash && option.Listing != L::Hidden)
            slashLines << SlashFormLines(option);
    }
    const QStringList parts = {
        Msg("Usage: quillmark [SOURCE]... [OPTIONS]\n"
            "Converts documents to HTML pages.\n"
            "\n"
            "Each SOURCE is a file or a folder, taken as it is named when it exists\n"
            "(whatever its name holds), or else a folder and a mask (\"/docs/*.rtf\", quoted\n"
            "so that the shell leaves it alone); without a mask, *.doc files are converted.\n"
            "Every SOURCE is converted in turn, with the same options."),
        slashLines.join(u'\n'),
        UsualFormsParagraph(),
        Msg("The exit code is the number of files that could not be converted and of\n"
            "sources that do not exist (255 stands for 255 or more); 2 for a usage error."),
    };
    return parts.join(QStringLiteral("\n\n")) + u'\n';
}

// Sorts the options by what their value is, so that the script can choose a completion from the
// word before the cursor. Hidden rows need no test here: they have slash names alone and add
// nothing to the lists.
QString BashCompletion() {
    QStringList folders, files, others, offered;
    for (const TOption &option : Options) {
        QStringList names;
        if (option.Short)
            names << QLatin1String(option.Short);
        // Only long names are offered. The "=" at the end of a name that takes a value is what the
        // script looks for to leave out the space after it.
        if (option.Long) {
            names << QLatin1String(option.Long);
            offered << QLatin1String(option.Long) +
                           (option.TakesValue() ? QStringLiteral("=") : QString());
        }
        // Both dash forms go into the group of the option's value. A switch joins no group, so the
        // word after it is completed like any other.
        if (option.Value == V::Folder)
            folders << names;
        else if (option.Value == V::File)
            files << names;
        else if (option.TakesValue())
            others << names;
    }
    offered << QStringLiteral("--");
    // The names of a group share one branch; for folders its pattern is "-d | --dest |
    // --watch-add".
    const QString branches = CompletionBranch(folders, QStringLiteral("compgen -d")) +
                             CompletionBranch(files, QStringLiteral("compgen -f")) +
                             CompletionBranch(others, {});
    // The two-argument arg() fills both places in one pass, so a "%" in the branches is not taken
    // for a place. Each branch ends with a line break, which is why "esac" follows %1 directly.
    // The option names are wrapped with a backslash at the line end; inside double quotes bash
    // drops the backslash and the line break, so the variable holds one line of words.
    return QStringLiteral(
               R"(# Bash completion for quillmark: its long options, and files and folders.
# Made by "quillmark --print-completion bash" from the program's table of options.
_quillmark() {
    local current=${COMP_WORDS[COMP_CWORD]}
    local previous=${COMP_WORDS[COMP_CWORD - 1]}
    case $previous in
%1    esac
    if [[ $current == -* ]]; then
        local options="%2"
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$current")
        [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    mapfile -t COMPREPLY < <(compgen -f -- "$current")
}
complete -o filenames -F _quillmark quillmark
)")
        .arg(branches, Wrapped(offered.join(u' '), 80).join(QStringLiteral(" \\\n")));
}
