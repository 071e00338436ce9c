#include "app/commandline.h"

#include "app/conversionlog.h"
#include "engine/libreoffice.h"
#include "jobs/destination.h"
#include "jobs/filelib.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/filenames.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr qsizetype MaxArgumentLength = 4096;

bool IsSeparator(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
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
           !TFileStatus(argument).exists();
}

// False, with the usage error, for an argument that can be no source: empty,
// or before "--" a dash or slash word that names no option.
bool AcceptSource(const QString &argument, bool optionsEnded, TCommandLine &line) {
    if (argument.isEmpty()) {
        line.UsageError =
            Msg("The source argument is empty: name a file, a folder, or a folder and a mask");
        return false;
    }
    if (!optionsEnded && (IsDashWord(argument) || IsUnknownSlashOption(argument))) {
        line.UsageError = MsgF("Unknown option: %s", {argument});
        return false;
    }
    return true;
}

// The option's value: after the slash form; after "--dest=", or else the
// next argument for "--dest" and "-d" (at moves on to it). A switch has an
// empty one; nullopt when the value is missing.
std::optional<QString> OptionValue(const TOptionMatch &match, const QStringList &given,
                                   qsizetype &at) {
    const QString &argument = given.at(at);
    if (!match.option->TakesValue())
        return QString();
    if (match.spelled.startsWith(u'/'))
        return GetOptionValue(argument, match.spelled);
    if (argument.startsWith(match.spelled + u'='))
        return argument.mid(match.spelled.size() + 1);
    if (argument == match.spelled && at + 1 < given.size())
        return given.at(++at);
    return std::nullopt;
}

// A name of nothing that exists is a folder and a mask when its last part
// holds a wildcard, or is empty ("docs/"). Without one it names a file or
// folder that is not there, and never all the files of the folder around it.
bool IsFolderAndMask(const QString &argument) {
    static const QRegularExpression wildcard(QStringLiteral("[*?]"));
    const QString lastPart = argument.mid(argument.lastIndexOf(u'/') + 1);
    return lastPart.isEmpty() || lastPart.contains(wildcard);
}

// A source that can name several files: a folder, or a mask.
bool NamesSeveralFiles(const TSource &source) {
    static const QRegularExpression wildcard(QStringLiteral("[*?;]"));
    return source.File.isEmpty() && source.Mask.contains(wildcard);
}

// "--dest-file" names one page: one source only, and for standard output
// ("-") one file, not a list, a folder or a mask.
void CheckDestinationFile(TCommandLine &line) {
    if (!line.UsageError.isEmpty() || !line.DestFilePath || line.DestFilePath->isEmpty())
        return;
    const bool listed = !line.ListFile.isEmpty();
    if (line.Sources.size() + (listed ? 1 : 0) > 1) {
        line.UsageError = Msg("--dest-file names one page: give it one source only");
        return;
    }
    line.PageToStandardOutput = *line.DestFilePath == u"-";
    if (line.PageToStandardOutput &&
        (listed || (!line.Sources.isEmpty() && NamesSeveralFiles(line.Sources.first()))))
        line.UsageError = Msg("--dest-file=- writes one page: name one file as the source");
}

// What follows from the options once all are read: the words of the "/ef:"
// file, the destination spec, the sources.
void FinishReading(TCommandLine &line, const QStringList &sources, const QString &currentDir) {
    if (!line.ExcludeWordFile.isEmpty()) {
        QString words;
        QString errorText;
        if (ReadTextFile(line.ExcludeWordFile, words, errorText, line.NamedFileRead))
            line.ExcludeWords = words;
        else
            line.Messages << errorText;
    }
    line.DestinationSpec = ComposeCommandLineDestinationSpec(line.DestFolder, line.DestFilePath);
    for (const QString &source : sources)
        line.Sources << ReadSourceArgument(source, currentDir);
    CheckDestinationFile(line);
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

void CheckFormatCodes(TCommandLine &line, const TFormatList &formats) {
    if (!line.UsageError.isEmpty() || !line.ErrorLines.isEmpty())
        return;
    for (const QString &code : std::as_const(line.FormatCodes)) {
        const bool known =
            std::any_of(formats.cbegin(), formats.cend(),
                        [&code](const TFormatNode &node) { return node.FormatCode == code; });
        if (!known) {
            line.UsageError = UnknownFormatText(formats, code);
            return;
        }
    }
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
    const TFileStatus named(path);
    if (argument.isEmpty() || !named.exists()) {
        if (IsFolderAndMask(argument))
            SplitSourceArgument(argument, currentDir, source.Folder, source.Mask);
        else
            source.Missing = path;
    } else if (named.isDir()) {
        source.Folder = WithTrailingSlash(path);
        source.Mask = QStringLiteral("*.doc");
    } else {
        source.File = path;
    }
    return source;
}

TCommandLine ParseCommandLine(const QStringList &arguments, const QString &currentDir,
                              const TCommandLineFields &fields, const TInputRead &stopRead) {
    TCommandLine line;
    line.Fields = fields;
    line.NamedFileRead = stopRead;
    line.NamedFileRead.AcceptStreams = true;
    QStringList sources;
    const QStringList given = arguments.mid(1);
    bool optionsEnded = false;
    for (qsizetype at = 0; at < given.size(); ++at) {
        const QString &argument = given.at(at);
        if (!optionsEnded && argument == u"--") {
            optionsEnded = true;
            continue;
        }
        const TOptionMatch match = optionsEnded ? TOptionMatch{} : MatchOption(argument);
        if (!match.option) {
            if (!AcceptSource(argument, optionsEnded, line))
                break;
            sources << argument;
            continue;
        }
        const std::optional<QString> value = OptionValue(match, given, at);
        if (!value) {
            line.UsageError = MsgF("The option %s needs a value", {argument});
            break;
        }
        if (!match.option->Apply(line, {*match.option, argument, *value}))
            break;
    }
    FinishReading(line, sources, currentDir);
    return line;
}

void WriteConsoleLine(const QString &line, bool isError) {
    FILE *stream = isError ? stderr : stdout;
    std::fputs(line.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

bool ReadInputLines(const QString &path, QStringList &lines, QString &errorText,
                    const TInputRead &how) {
    lines.clear();
    QByteArray bytes;
    if (!(path == u"-" ? ReadStandardInput(bytes, errorText, how)
                       : ReadInputBytes(path, bytes, errorText, how)))
        return false;
    QList<QByteArray> pieces = bytes.split('\n');
    // The end of the last line is no line of its own.
    if (pieces.last().isEmpty())
        pieces.removeLast();
    for (QByteArray &piece : pieces) {
        while (piece.endsWith('\r'))
            piece.chop(1);
        // A line's byte order mark is no part of the name on it.
        if (piece.startsWith("\xEF\xBB\xBF"))
            piece.remove(0, 3);
        lines << DecodeFileName(piece);
    }
    return true;
}

bool ReadSourceList(const QString &path, QStringList &sources, QString &errorText,
                    const TInputRead &how) {
    if (!ReadInputLines(path, sources, errorText, how))
        return false;
    sources.removeIf([](const QString &line) { return line.trimmed().isEmpty(); });
    return true;
}

QString VersionReport() {
    // Named from the office's files: nothing is started for this.
    const OfficeLocation location = OfficeInUse();
    QString office;
    if (!location.found()) {
        office = location.notFoundMessage();
    } else if (!IsOfficeInstalled()) {
        office = MsgF("LibreOffice was not found in %s", {location.programFolder});
    } else {
        QString name = OfficeProductName(location.programFolder);
        if (name.isEmpty())
            name = QStringLiteral("LibreOffice");
        office = MsgF("%s in %s", {name, location.programFolder});
    }
    return QStringLiteral("Quillmark %1\n%2").arg(QStringLiteral(QUILLMARK_VERSION), office);
}
