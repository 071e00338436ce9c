#include "app/commandline.h"

#include "app/conversionlog.h"
#include "engine/libreoffice.h"
#include "engine/officepool.h"
#include "jobs/destination.h"
#include "jobs/filelib.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/messagebox.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <optional>

namespace {

constexpr qsizetype MaxArgumentLength = 4096;

bool IsSeparator(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
}

// The rows of the option table that take a value, in the order they are tried.
enum class Match { Contains, BeginsWith };

bool Matches(const QString &argument, const QString &prefix, Match match) {
    return match == Match::Contains ? argument.contains(prefix, Qt::CaseInsensitive)
                                    : argument.startsWith(prefix, Qt::CaseInsensitive);
}

bool IsSwitch(const QString &argument, const char *name) {
    return argument.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// The value as an integer; an error line naming the option when it is none.
bool IntegerValue(const QString &value, const QString &errorLine, int &number,
                  QStringList &errorLines) {
    bool ok = false;
    const int parsed = value.toInt(&ok, 10);
    if (!ok) {
        errorLines << errorLine;
        return false;
    }
    number = parsed;
    return true;
}

QString IntegerOptionError(const char *option) {
    return MsgF("Error, the value of %s must be integer!", {QLatin1String(option)});
}

// The options a Linux user types first, beside the slash options.
struct LongOption {
    enum Kind { Unknown, Switch, Valued } kind = Unknown;
    QString name;    // the long name that stands for it
    QString spelled; // as it must be spelled before "=" or its value
};

LongOption FindLongOption(const QString &argument) {
    struct Row {
        const char *shortName;
        const char *longName;
        LongOption::Kind kind;
    };
    static const Row rows[] = {
        {"-h", "--help", LongOption::Switch},
        {nullptr, "--version", LongOption::Switch},
        {nullptr, "--verbose", LongOption::Switch},
        {"-s", "--subfolders", LongOption::Switch},
        {"-d", "--dest", LongOption::Valued},
        {nullptr, "--dest-file", LongOption::Valued},
        {"-e", "--exclude", LongOption::Valued},
        {nullptr, "--exclude-file", LongOption::Valued},
        {"-p", "--password", LongOption::Valued},
        {nullptr, "--password-file", LongOption::Valued},
        {nullptr, "--list", LongOption::Valued},
        {"-j", "--jobs", LongOption::Valued},
    };
    const QString name = argument.section(u'=', 0, 0);
    for (const Row &row : rows) {
        const QString longName = QLatin1String(row.longName);
        if (name == longName && (row.kind == LongOption::Valued || !argument.contains(u'=')))
            return {row.kind, longName, longName};
        if (row.shortName && argument == QLatin1String(row.shortName))
            return {row.kind, longName, argument};
    }
    return {};
}

// The number of offices for the run: a whole number from 1 to the most a pool
// holds; anything else is a usage error.
bool ReadJobCount(const QString &argument, const QString &text, TCommandLine &line) {
    bool isNumber = false;
    const int count = text.trimmed().toInt(&isNumber);
    if (!isNumber || count < 1 || count > MaxPoolSize) {
        line.UsageError = MsgF("The option %s needs a number from 1 to %d",
                               {argument, QString::number(MaxPoolSize)});
        return false;
    }
    line.ParallelConversions = count;
    return true;
}

// The lines of a file, or of standard input for "-", without their line
// ends. False with the reason when it cannot be opened.
bool ReadInputLines(const QString &path, QStringList &lines, QString &errorText) {
    QFile file;
    const bool opened = path == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                     : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        errorText = file.errorString();
        return false;
    }
    lines.clear();
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        while (line.endsWith(u'\n') || line.endsWith(u'\r'))
            line.chop(1);
        lines << line;
    }
    return true;
}

// The password is the first line of the file ("-": standard input), so that
// it never stands on a command line other users can read.
bool ReadPasswordFile(const QString &path, QString &password, QStringList &errorLines) {
    QStringList lines;
    QString errorText;
    if (!ReadInputLines(path, lines, errorText)) {
        errorLines << MsgF("Error, the password file %s cannot be read: %s", {path, errorText});
        return false;
    }
    password = lines.value(0);
    return true;
}

// The name as it stands, or below currentDir when it is relative.
QString PathFrom(const QString &currentDir, const QString &name) {
    return name.startsWith(u'/') ? name : WithTrailingSlash(currentDir) + name;
}

// "/zzz" or "/zzz:value" naming nothing that exists: an option word the
// program does not know, never a folder at the top of the file system.
bool IsUnknownSlashOption(const QString &argument) {
    static const QRegularExpression optionWord(QStringLiteral("^/[A-Za-z]+(:.*)?$"),
                                               QRegularExpression::DotMatchesEverythingOption);
    return argument.indexOf(u'/', 1) < 0 && optionWord.match(argument).hasMatch() &&
           !QFileInfo::exists(argument);
}

// False, with the usage error, for an argument that can be no source.
bool AcceptSource(const QString &argument, bool optionsEnded, TCommandLine &line) {
    if (argument.isEmpty()) {
        line.UsageError =
            Msg("The source argument is empty: name a file, a folder, or a folder and a mask");
        return false;
    }
    if (!optionsEnded && IsUnknownSlashOption(argument)) {
        line.UsageError = MsgF("Unknown option: %s", {argument});
        return false;
    }
    return true;
}

} // namespace

QStringList SplitCommandLine(const QString &commandLine) {
    QStringList arguments;
    const qsizetype end =
        commandLine.indexOf(QChar(0)) < 0 ? commandLine.size() : commandLine.indexOf(QChar(0));
    qsizetype at = 0;
    const auto charAt = [&](qsizetype i) { return i < end ? commandLine[i] : QChar(0); };
    for (;;) {
        // Separators and pairs of double quotes before an argument are skipped.
        for (;;) {
            while (at < end && IsSeparator(commandLine[at]))
                ++at;
            if (charAt(at) == u'"' && charAt(at + 1) == u'"')
                at += 2;
            else
                break;
        }
        if (at >= end)
            break;
        QString argument;
        const auto append = [&](QChar c) {
            if (argument.size() < MaxArgumentLength)
                argument += c;
        };
        while (at < end && !IsSeparator(commandLine[at])) {
            if (commandLine[at] != u'"') {
                append(commandLine[at++]);
                continue;
            }
            ++at;
            while (at < end && commandLine[at] != u'"')
                append(commandLine[at++]);
            if (at < end)
                ++at;
        }
        arguments << argument;
    }
    return arguments;
}

QString GetOptionValue(const QString &argument, const QString &prefix) {
    return argument.mid(prefix.size());
}

bool SelectFormatByCode(const TFormatList &formats, const QString &code, int &formatIndex,
                        TConversionLog &log) {
    if (formats.size() < 2)
        return true;
    for (int i = 0; i < formats.size(); ++i) {
        if (formats[i].FormatCode == code) {
            formatIndex = i;
            return true;
        }
    }
    log.AddErrorLog(MsgF("Error, File Format %s do not exist!", {code}));
    return false;
}

void SplitSourceArgument(const QString &argument, const QString &currentDir, QString &folder,
                         QString &mask) {
    const qsizetype nameStart = argument.lastIndexOf(u'/') + 1;
    folder = argument.left(nameStart);
    if (!folder.startsWith(u'/'))
        folder = (currentDir.endsWith(u'/') ? currentDir : currentDir + u'/') + folder;
    mask = argument.mid(nameStart);
    if (!mask.contains(u'.'))
        mask = QStringLiteral("*.doc");
}

TSource ReadSourceArgument(const QString &argument, const QString &currentDir) {
    TSource source;
    const QString path = PathFrom(currentDir, argument);
    const QFileInfo named(path);
    if (argument.isEmpty() || !named.exists()) {
        SplitSourceArgument(argument, currentDir, source.Folder, source.Mask);
    } else if (named.isDir()) {
        source.Folder = WithTrailingSlash(path);
        source.Mask = QStringLiteral("*.doc");
    } else {
        source.File = path;
    }
    return source;
}

TCommandLine ParseCommandLine(const QStringList &arguments, const QString &currentDir,
                              const TCommandLineFields &fields) {
    TCommandLine line;
    line.Fields = fields;
    TCommandLineFields &f = line.Fields;
    std::optional<QString> destFolder;
    std::optional<QString> destFilePath;
    std::optional<QString> source;

    const auto value = [](const QString &argument, const char *prefix) {
        return GetOptionValue(argument, QLatin1String(prefix));
    };
    const auto has = [](const QString &argument, const char *prefix, Match match) {
        return Matches(argument, QLatin1String(prefix), match);
    };

    const QStringList given = arguments.mid(1);
    bool optionsEnded = false;
    for (qsizetype at = 0; at < given.size(); ++at) {
        const QString &argument = given.at(at);
        if (optionsEnded) {
            if (!AcceptSource(argument, true, line))
                break;
            source = argument;
            continue;
        }
        if (argument == u"--") {
            optionsEnded = true;
            continue;
        }
        if (argument.startsWith(u'-') && argument.size() > 1) {
            // The value of "-d DIR", "--dest DIR" or "--dest=DIR".
            const auto optionValue = [&](const QString &name) -> std::optional<QString> {
                if (argument.startsWith(name + u'='))
                    return argument.mid(name.size() + 1);
                if (argument == name && at + 1 < given.size())
                    return given.at(++at);
                return std::nullopt;
            };
            const LongOption option = FindLongOption(argument);
            if (option.kind == LongOption::Unknown) {
                line.UsageError = MsgF("Unknown option: %s", {argument});
                break;
            }
            if (option.kind == LongOption::Switch) {
                if (option.name == u"--help")
                    line.HelpRequested = line.HelpTextOnly = true;
                else if (option.name == u"--version")
                    line.VersionRequested = true;
                else if (option.name == u"--verbose")
                    line.Verbose = true;
                else
                    line.IncludeSubFolders = true;
                continue;
            }
            const std::optional<QString> optionText = optionValue(option.spelled);
            if (!optionText) {
                line.UsageError = MsgF("The option %s needs a value", {argument});
                break;
            }
            if (option.name == u"--dest")
                destFolder = *optionText;
            else if (option.name == u"--dest-file")
                destFilePath = *optionText;
            else if (option.name == u"--exclude")
                line.ExcludeWords = *optionText;
            else if (option.name == u"--exclude-file")
                line.ExcludeWordFile = *optionText;
            else if (option.name == u"--password")
                f.OpenPassword = *optionText;
            else if (option.name == u"--list")
                line.ListFile = *optionText;
            else if (option.name == u"--jobs") {
                if (!ReadJobCount(argument, *optionText, line))
                    break;
            } else if (!ReadPasswordFile(*optionText, f.OpenPassword, line.ErrorLines))
                break;
            continue;
        }
        if (has(argument, "/f:", Match::BeginsWith)) {
            line.FormatCodes << value(argument, "/f:");
        } else if (has(argument, "/t:", Match::BeginsWith)) {
            if (!IntegerValue(value(argument, "/t:"),
                              Msg("Error, Source Text File Delimited Format must be integer!"),
                              f.TextDelimiterIndex, line.ErrorLines))
                break;
            if (f.TextDelimiterIndex < 0 || f.TextDelimiterIndex > 6)
                f.TextDelimiterIndex = -1;
        } else if (has(argument, "/j:", Match::BeginsWith)) {
            if (!ReadJobCount(argument, value(argument, "/j:"), line))
                break;
        } else if (has(argument, "/list:", Match::BeginsWith)) {
            line.ListFile = value(argument, "/list:");
        } else if (has(argument, "/ef:", Match::BeginsWith)) {
            line.ExcludeWordFile = value(argument, "/ef:");
        } else if (has(argument, "/e:", Match::BeginsWith)) {
            line.ExcludeWords = value(argument, "/e:");
        } else if (has(argument, "/d:", Match::BeginsWith)) {
            destFolder = value(argument, "/d:");
        } else if (has(argument, "/dfn:", Match::BeginsWith)) {
            destFilePath = value(argument, "/dfn:");
        } else if (IsSwitch(argument, "/s")) {
            line.IncludeSubFolders = true;
        } else if (IsSwitch(argument, "/h")) {
            line.HideWindow = true;
        } else if (IsSwitch(argument, "/plugin")) {
            f.RunPluginMacro = true;
        } else if (IsSwitch(argument, "/pluginsave")) {
            f.PluginSave = true;
            f.RunPluginMacro = true;
        } else if (has(argument, "/p:", Match::BeginsWith)) {
            f.OpenPassword = value(argument, "/p:");
        } else if (has(argument, "/sr:", Match::BeginsWith)) {
            f.AppointedSheet = true;
            if (!IntegerValue(value(argument, "/sr:"), IntegerOptionError("/sr:"), f.SheetNumber,
                              line.ErrorLines))
                break;
        } else if (has(argument, "/prf:", Match::BeginsWith)) {
            f.PagesFromTo = true;
            if (!IntegerValue(value(argument, "/prf:"), IntegerOptionError("/prf:"), f.PageFrom,
                              line.ErrorLines))
                break;
        } else if (has(argument, "/prt:", Match::BeginsWith)) {
            f.PagesFromTo = true;
            if (!IntegerValue(value(argument, "/prt:"), IntegerOptionError("/prt:"), f.PageTo,
                              line.ErrorLines))
                break;
        } else if (argument == u"/?") {
            line.HelpRequested = true;
        } else if (argument != u"/min") {
            if (!AcceptSource(argument, false, line))
                break;
            source = argument;
        }
    }

    if (!line.ExcludeWordFile.isEmpty()) {
        QString words;
        QString errorText;
        if (ReadTextFile(line.ExcludeWordFile, words, errorText))
            line.ExcludeWords = words;
        else
            ShowMessage(errorText);
    }
    if (destFilePath)
        line.DestFilePath = *destFilePath;
    line.DestinationSpec = ComposeCommandLineDestinationSpec(destFolder, destFilePath);
    if (source) {
        const TSource named = ReadSourceArgument(*source, currentDir);
        line.SourceFile = named.File;
        line.SourceFolder = named.Folder;
        line.FileMask = named.Mask;
    }
    return line;
}

void WriteConsoleLine(const QString &line, bool isError) {
    FILE *stream = isError ? stderr : stdout;
    std::fputs(line.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

QString UsageText() {
    return Msg("Usage: quillmark [SOURCE] [OPTIONS]\n"
               "Converts the documents of a folder to HTML pages.\n"
               "\n"
               "SOURCE is a file or a folder, taken as it is named when it exists (whatever\n"
               "its name holds), or else a folder and a mask (\"/docs/*.rtf\", quoted so that\n"
               "the shell leaves it alone); without a mask, *.doc files are converted.\n"
               "\n"
               "  /s             include sub-folders\n"
               "  /d:FOLDER      write the pages into FOLDER (default: beside the sources)\n"
               "  /dfn:PATH      write every page to PATH (its folder and file name)\n"
               "  /e:WORDS       skip files whose path contains one of the words (\";\" between)\n"
               "  /ef:FILE       read the words to skip from FILE\n"
               "  /f:CODE        destination format (8 = HTML)\n"
               "  /p:PASSWORD    open password-protected documents with PASSWORD\n"
               "  /list:FILE     convert the sources named in FILE, one per line (\"-\":\n"
               "                 standard input)\n"
               "  /j:N           convert with N offices at once (1 to 8; default: the\n"
               "                 \"Parallel Conversions\" setting)\n"
               "  /watch         run every checked folder watch of watcher.ini without a\n"
               "                 window until SIGTERM, SIGINT or SIGHUP\n"
               "  /?             show this help and open the help page\n"
               "\n"
               "The same in the usual form: -s, --subfolders; -d, --dest=FOLDER;\n"
               "--dest-file=PATH; -e, --exclude=WORDS; --exclude-file=FILE; --list=FILE;\n"
               "-j, --jobs=N; -p, --password=PASSWORD; --password-file=FILE (\"-\" reads\n"
               "standard input; other users can read a command line, not your file);\n"
               "--watch; -h, --help (this text only); --version. \"--\" ends the options.\n"
               "--verbose also prints what the run does beside converting (an office\n"
               "restarted).\n"
               "\n"
               "The exit code is the number of files that could not be converted (255 stands\n"
               "for 255 or more), and 1 when the source does not exist.\n");
}

bool ReadSourceList(const QString &path, QStringList &sources, QString &errorText) {
    if (!ReadInputLines(path, sources, errorText))
        return false;
    sources.removeIf([](const QString &line) { return line.trimmed().isEmpty(); });
    return true;
}

QString VersionReport() {
    QString office = Msg("LibreOffice not found");
    if (IsOfficeInstalled()) {
        QProcess soffice;
        soffice.start(OfficeProgramFolder() + QStringLiteral("soffice"), {"--version"});
        if (soffice.waitForFinished(30000) && soffice.exitCode() == 0) {
            const QString printed =
                QString::fromLocal8Bit(soffice.readAllStandardOutput()).trimmed();
            if (!printed.isEmpty())
                office = printed.section(u'\n', 0, 0);
        } else {
            soffice.kill();
            soffice.waitForFinished();
        }
    }
    return QStringLiteral("Quillmark %1\n%2").arg(QStringLiteral(QUILLMARK_VERSION), office);
}
