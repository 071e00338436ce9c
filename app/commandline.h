#pragma once
// Reading the arguments of a command-line run into the one job it converts
// and the option fields it sets.

#include "app/commandoptions.h"
#include "app/runoutput.h"
#include "engine/formatlist.h"
#include "jobs/filelib.h"

#include <QString>
#include <QStringList>
#include <optional>

class TConversionLog;
struct TCommandLine;

// Cuts a whole command line into arguments: characters 1 to 32 separate,
// a double quote groups up to the next one (the quotes are dropped), a
// backslash is an ordinary character, a pair of double quotes where an
// argument would begin is skipped, and an argument keeps at most 4096
// characters. Argument 0 is the program. On Linux the program receives its
// arguments already split; this serves a command line given as one text.
QStringList SplitCommandLine(const QString &commandLine);

// The characters of the argument after the first prefix.size() ones, wherever
// the prefix was found in it.
QString GetOptionValue(const QString &argument, const QString &prefix);

// Selects the format whose code equals the text exactly. With fewer than two
// formats the text is not examined and the selection stays. An unknown code
// is logged ("File Format ... do not exist"), gives false and changes nothing.
bool SelectFormatByCode(const TFormatList &formats, const QString &code, int &formatIndex,
                        TConversionLog &log);

// A "/f:" code that no format of the list has, or an empty one, makes the
// line's usage error, which names the formats there are. A line that has an
// error already is left as it is.
void CheckFormatCodes(TCommandLine &line, const TFormatList &formats);

// What a source argument, or a line of a "/list:" file, names. An existing
// file is that file, whatever characters its name holds (";", brackets, "?",
// "*" are no mask there); an existing folder, with or without a trailing "/",
// is that folder with the mask "*.doc". A name of nothing that exists is read
// as a folder and a mask (SplitSourceArgument) only when its last part holds
// "*" or "?", or is empty (a folder named with its trailing "/"); any other
// such name is a missing source, never the folder it would lie in. Relative
// names are taken from currentDir.
struct TSource {
    QString File;   // absolute; empty unless an existing file is named
    QString Folder; // with a trailing "/"; empty for a file and a missing source
    QString Mask;
    QString Missing; // absolute: the name of nothing that exists; empty otherwise

    // The path an error about this source names: the missing name, or else the folder.
    QString NamedPath() const { return Missing.isEmpty() ? Folder : Missing; }
};
TSource ReadSourceArgument(const QString &argument, const QString &currentDir);

// The option fields of the main window that the command line writes.
struct TCommandLineFields {
    int TextDelimiterIndex = -1; // ComboBoxTextDelimited; -1: none selected
    QString OpenPassword;        // EditOpenPassword
    bool RunPluginMacro = false; // CheckBoxRunPluginMacro
    bool PluginSave = false;     // CheckBoxPluginSave
    bool AppointedSheet = false; // RadioButtonSheetRange_AppointedSheet
    int SheetNumber = 1;         // SpinEditSheetRange_AppointedSheet
    bool PagesFromTo = false;    // RadioButtonPageRange_PagesFromTo
    int PageFrom = 0;            // SpinEditPageRange_PageFrom
    int PageTo = 0;              // SpinEditPageRange_PageTo
};

// Everything one command-line run was asked for.
struct TCommandLine {
    QStringList FormatCodes; // every "/f:" value, in order
    QString DestinationSpec; // "/d:", or composed from "/dfn:"
    std::optional<QString> DestFolder;   // "/d:" as given; nullopt without one
    std::optional<QString> DestFilePath; // "/dfn:" as given; nullopt without one
    QString ExcludeWords;    // "/e:", replaced by the "/ef:" file's text
    QString ExcludeWordFile; // "/ef:"
    // "/list:" or "--list=": a file of sources, one per line ("-": standard input).
    QString ListFile;
    // "/j:N", "-j N" or "--jobs=N": offices converting at once; 0 keeps the setting.
    int ParallelConversions = 0;
    bool IncludeSubFolders = false;
    // Every argument that is no option, in order, read as ReadSourceArgument
    // reads it; each is converted with the run's options.
    QList<TSource> Sources;
    // "--dest-file=-": the one page goes to standard output, without pictures.
    bool PageToStandardOutput = false;
    bool HelpRequested = false;
    // "-h"/"--help": the usage text on standard output, no help page opened.
    bool HelpTextOnly = false;
    bool VersionRequested = false; // "--version"
    bool Verbose = false;          // "-v", "--verbose": information lines are printed too
    bool Quiet = false;            // "-q", "--quiet": no line for a converted file
    TOutputFormat Format = TOutputFormat::Text; // "--format="
    // An option the program does not know, or one without its value: the run
    // ends with this line, the usage text and exit code 2.
    QString UsageError;
    bool HideWindow = true; // "/h"; a command-line run never shows the window
    // "/watch" or "--watch": the entry runs the watch service instead
    // (IsWatchServiceStart), whatever else is given.
    bool WatchService = false;
    // "--serve": the service without its watches (IsWatchServiceStart too).
    bool ServeOnly = false;
    // "--no-catch-up": the service's watches only follow changes; documents
    // already there when one starts are left as they are.
    bool NoCatchUp = false;
    // "--no-service": the run converts with offices of its own, whatever runs.
    bool NoService = false;
    // "--status": whether a service runs for the data folder, and what it does.
    bool StatusRequested = false;
    // "--watch-add=FOLDER", "--watch-list", "--watch-remove=N|FOLDER": the entry
    // edits or prints the watch list instead (IsWatchListCommand).
    std::optional<QString> WatchAdd;
    bool WatchListRequested = false;
    std::optional<QString> WatchRemove;
    // "--add": the entry opens the window with the sources in its list, or
    // hands them to the window already open (ReadAddRequest).
    bool AddToWindow = false;
    // "--mask=MASKS": the file filter of the watch added.
    std::optional<QString> WatchMask;
    TCommandLineFields Fields;
    // Lines that end the run (a value that must be an integer and is not);
    // reading stops at the first one.
    QStringList ErrorLines;
    // What the user is told while the run goes on (the "/ef:" file cannot be
    // read: why); the entry shows each one as it shows any message.
    QStringList Messages;
    // How the files the options name are read (the "/ef:", password and
    // "/list:" files): pipes and terminals too, each to its end, as "-" and
    // "<(...)" give them; a stop ends a wait for their data.
    TInputRead NamedFileRead;
};

// The source argument's folder (relative paths are taken from currentDir) and
// mask ("*.doc" when the name part has no ".").
void SplitSourceArgument(const QString &argument, const QString &currentDir, QString &folder,
                         QString &mask);

// Reads arguments 1..N (argument 0 is the program) from the given option
// fields on, each option as the table of commandoptions.h describes it.
// Slash option names are matched without regard to case ("/min" only as
// written), the dash forms as written; values keep the case in which they
// were typed. A long option's value follows "=" or comes as the next
// argument, a short one's as the next argument. "--" ends the options. The
// "/ef:" file is read here: when it cannot be read the reason joins
// Messages and the "/e:" words stay. An empty source, a dash word the table
// does not know, and a word such as "/zzz" or "/zzz:value" that names no
// existing path, are usage errors: neither ever becomes a source. So is a
// "--dest-file" page with more than one source, and "--dest-file=-" with a
// list, a folder or a mask: standard output takes one page. The files named
// are read as NamedFileRead says, with the stop of stopRead.
TCommandLine ParseCommandLine(const QStringList &arguments, const QString &currentDir,
                              const TCommandLineFields &fields = {},
                              const TInputRead &stopRead = {});

// Writes the line to standard output, or to standard error for an error, at once.
void WriteConsoleLine(const QString &line, bool isError);

// The lines of a file, or of standard input for "-", without their line
// ends, read as how says. False with the reason when it cannot be read.
bool ReadInputLines(const QString &path, QStringList &lines, QString &errorText,
                    const TInputRead &how = {});

// The sources of a "/list:" file, one per line (blank lines skipped; "-" reads
// standard input). False with the reason when the file cannot be read.
bool ReadSourceList(const QString &path, QStringList &sources, QString &errorText,
                    const TInputRead &how = {});

// "--version": the program's name and version, and the office in use with its
// program folder ("LibreOffice 7.4 in /usr/lib/libreoffice/program/"), or
// where it was looked for. Starts no office.
QString VersionReport();
