/*
 * Turns one parsed watch-list command into lines to print, error lines and an exit code, and
 * prints them. RunWatchListCommand builds the context and parses the arguments; RunWatchCommand
 * rejects misuse and then adds, removes or lists rows. Adding and removing share one path: take
 * the lock, read the whole file with ReadForChange, change the rows in memory, store them with
 * Write, and only then hand over the lines to print. Rows travel as plain lists of six fields in
 * the order of WatchRecordOf, so rows that a service skips can be listed too.
 */
#include "watcher/watchcommands.h"

#include "jobs/destination.h"
#include "jobs/filelib.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/markers.h"
#include "support/printable.h"
#include "watcher/watchlist.h"
#include "watcher/watchservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

TWatchCommandOutput Refused(const QStringList &errorLines) {
    return {{}, errorLines, 1};
}

TWatchCommandOutput UsageError(const QString &errorLine) {
    return {{}, {errorLine, UsageText().trimmed()}, 2};
}

int CommandsAsked(const TCommandLine &line) {
    return int(line.WatchAdd.has_value()) + int(line.WatchListRequested) +
           int(line.WatchRemove.has_value());
}

// The cleaning works on the text alone: from /srv/docs, "../in/" becomes /srv/in, and symbolic
// links are not resolved. AddWatch stores this form, which lets NamedRows find the folder again by
// comparing strings.
QString AbsolutePath(const QString &path, const QString &currentDir) {
    return QDir::cleanPath(QDir(currentDir).absoluteFilePath(path));
}

// all_of holds for an empty range, so the empty text is ruled out first.
bool IsNumber(const QString &text) {
    return !text.isEmpty() &&
           std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit(); });
}

// Any other stored mark is shown as it stands, so the damage can be seen in the listing.
QString CheckedText(const QString &stored) {
    if (stored == u"1")
        return Msg("checked");
    if (stored == u"0")
        return Msg("unchecked");
    return stored;
}

QString SubFolderText(const QString &stored) {
    const bool known =
        IsMarker(stored, QStringLiteral("Yes")) || IsMarker(stored, QStringLiteral("No"));
    return known ? ShownYesNo(stored) : stored;
}

// What a service does with the row: only a service's watches are known here.
QString StateText(const QStringList &fields, const TWatchCommandContext &context) {
    const QString problem = WatchRecordProblem(fields, context.formats);
    if (!problem.isEmpty())
        return MsgF("skipped: %s", {problem});
    // The state is inferred, not asked of the service: a checked row reads as watching while its
    // folder exists and as gone otherwise, but never as converting.
    if (fields.at(0) == u"1" && context.serviceWatching)
        return ShownWatchStatus(
            {QFileInfo(fields.at(1)).isDir() ? TWatchState::Watching : TWatchState::FolderGone,
             {}});
    return ShownWatchStatus({});
}

// The stored rows, when the file can be changed: not when it cannot be read,
// nor when its reading stops short of the rows it counts, for its writing
// would lose them.
bool ReadForChange(const QString &listFile, QList<QStringList> &records,
                   TWatchCommandOutput &output) {
    QFile file(listFile);
    if (file.exists() && !file.open(QIODevice::ReadOnly)) {
        output = Refused({MsgF("Error, %s cannot be read: %s", {listFile, file.errorString()})});
        return false;
    }
    // Only problems of the file as a whole stop the change. A row with, say, an unknown format is
    // no problem here: it is read and written back as it is. A missing file gives no rows and no
    // problems, so the first add creates it.
    QStringList problems;
    records = ReadWatchRecords(listFile, problems);
    if (problems.isEmpty())
        return true;
    output =
        Refused(problems << MsgF("Error, %s is left as it is: mend it by hand first", {listFile}));
    return false;
}

// The file is replaced whole or left as it was; the watches are printed only
// once they are stored.
bool Write(const QString &listFile, const QList<QStringList> &records,
           TWatchCommandOutput &output) {
    QString errorText;
    // Unchanged counts as stored too: the file already holds these rows.
    if (SaveWatchRecords(listFile, records, errorText) != TStoreResult::Failed)
        return true;
    output = Refused({errorText});
    return false;
}

// The display text of the format the run names by its code ("/f:",
// "--dest-format"; the last one given counts), or else of the first format.
bool ChosenFormat(const TCommandLine &line, const TFormatList &formats, QString &format,
                  QString &error) {
    if (line.FormatCodes.isEmpty()) {
        format = formats.isEmpty() ? QString() : formats.first().DisplayText;
        return true;
    }
    const QString &code = line.FormatCodes.last();
    const auto found =
        std::find_if(formats.cbegin(), formats.cend(),
                     [&code](const TFormatNode &node) { return node.FormatCode == code; });
    if (found != formats.cend()) {
        // The row keeps the display text, not the code, because WatchRecordProblem compares it
        // with the formats' display texts.
        format = found->DisplayText;
        return true;
    }
    error = UnknownFormatText(formats, code);
    return false;
}

// The destination as the Add Watch dialog composes it: beside the documents,
// or the folder given.
QString DestinationSpec(const TCommandLine &line, const QString &currentDir) {
    TDestinationChoice choice;
    if (line.DestFolder) {
        choice.appointedFilePath = true;
        choice.destPath = AbsolutePath(*line.DestFolder, currentDir);
    } else {
        choice.sameFilePath = true;
    }
    return ComposeDestinationSpec(choice);
}

// Reading breaks lines at CR, LF or both together, so a single break inside a field would push
// every later field of the file one line down.
bool HoldsLineBreak(const QStringList &fields) {
    return std::any_of(fields.cbegin(), fields.cend(), [](const QString &field) {
        return field.contains(u'\n') || field.contains(u'\r');
    });
}

// The new row's fields, or why there is none.
bool NewWatchFields(const TCommandLine &line, const TWatchCommandContext &context,
                    QStringList &fields, QStringList &errors) {
    const QString folder = AbsolutePath(*line.WatchAdd, context.currentDir);
    const QFileInfo info(folder);
    if (!info.isDir()) {
        errors << (info.exists() ? MsgF("Error, %s is not a folder", {folder})
                                 : MsgF("Error, the folder %s does not exist", {folder}));
        return false;
    }
    QString format;
    QString formatError;
    if (!ChosenFormat(line, context.formats, format, formatError)) {
        errors << formatError;
        return false;
    }
    // A list made for this one row composes the fields just as a loaded list would; it is never
    // saved itself.
    TWatchList list;
    list.AddWatchRow(true, folder, DestinationSpec(line, context.currentDir),
                     line.WatchMask.value_or(OfferedFileMasks().first()), line.ExcludeWords,
                     QString::fromLatin1(line.IncludeSubFolders ? "Yes" : "No"), format);
    fields = WatchRecordOf(list.rows.first());
    // watcher.ini keeps one field to a line.
    if (HoldsLineBreak(fields)) {
        errors << Msg("Error, a watch's folders, masks and words cannot hold line breaks");
        return false;
    }
    return true;
}

TWatchCommandOutput AddWatch(const TCommandLine &line, const TWatchCommandContext &context) {
    if (!line.Messages.isEmpty())
        return Refused(line.Messages);
    QStringList fields;
    QStringList errors;
    if (!NewWatchFields(line, context, fields, errors))
        return Refused(errors);
    TWatchCommandOutput output;
    // Held until the return, so no other holder of the lock can change the file between the read
    // and the write. The fields are worked out before it, so a wrong folder or format fails
    // without waiting.
    const TWatchListLock lock(context.listFile);
    QList<QStringList> records;
    if (!ReadForChange(context.listFile, records, output))
        return output;
    records << fields;
    // The row was appended, so its number is the new size: 3 for a file that held two rows.
    if (Write(context.listFile, records, output))
        output.lines << WatchRecordLine(int(records.size()), fields, context);
    return output;
}

// The rows (indexes) a number or a folder names.
QList<int> NamedRows(const QString &which, const QList<QStringList> &records,
                     const QString &currentDir) {
    // Digits alone are a row number, counted from 1 as in the listing; a folder named 2 is reached
    // as "./2".
    if (IsNumber(which)) {
        const qsizetype number = which.toLongLong();
        // Zero, a number past the last row, and one too large for toLongLong, which then gives 0,
        // name no row.
        if (number >= 1 && number <= records.size())
            return {int(number - 1)};
        return {};
    }
    const QString folder = AbsolutePath(which, currentDir);
    QList<int> rows;
    // Several rows may watch the same folder; all are collected, in ascending order, which
    // RemoveWatch relies on.
    for (int row = 0; row < records.size(); ++row) {
        if (!records.at(row).at(1).isEmpty() && QDir::cleanPath(records.at(row).at(1)) == folder)
            rows << row;
    }
    return rows;
}

TWatchCommandOutput RemoveWatch(const TCommandLine &line, const TWatchCommandContext &context) {
    const QString &which = *line.WatchRemove;
    TWatchCommandOutput output;
    const TWatchListLock lock(context.listFile);
    QList<QStringList> records;
    if (!ReadForChange(context.listFile, records, output))
        return output;
    const QList<int> rows = NamedRows(which, records, context.currentDir);
    if (rows.isEmpty()) {
        return Refused({IsNumber(which)
                            ? MsgF("Error, there is no watch %s: %s holds %d",
                                   {which, context.listFile, QString::number(records.size())})
                            : MsgF("Error, no watch watches the folder %s",
                                   {AbsolutePath(which, context.currentDir)})});
    }
    // The lines are made before the removal, so they carry the numbers the rows had in the
    // listing.
    QStringList removed;
    for (int row : rows)
        removed << WatchRecordLine(row + 1, records.at(row), context);
    // From the last to the first, so the remaining indexes stay right. With rows 0 and 2 of four,
    // removing 0 first would move the fourth row to index 2 and remove it instead.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row)
        records.removeAt(*row);
    if (Write(context.listFile, records, output))
        output.lines << removed;
    return output;
}

// Takes no lock, as nothing is written. Problems of the file go to the error lines beside the rows
// that could be read, and the exit code stays 0.
TWatchCommandOutput ListWatches(const TWatchCommandContext &context) {
    TWatchCommandOutput output;
    const QList<QStringList> records = ReadWatchRecords(context.listFile, output.errorLines);
    for (int row = 0; row < records.size(); ++row)
        output.lines << WatchRecordLine(row + 1, records.at(row), context);
    return output;
}

} // namespace

bool IsWatchListCommand(const QStringList &arguments) {
    return HasOptionArgument(arguments, {QStringLiteral("--watch-add"),
                                         QStringLiteral("--watch-list"),
                                         QStringLiteral("--watch-remove")});
}

QString WatchRecordLine(int number, const QStringList &fields,
                        const TWatchCommandContext &context) {
    const QString &filterField = fields.at(3);
    const QStringList columns = {QString::number(number),
                                 CheckedText(fields.at(0)),
                                 fields.at(1),
                                 ShownDestinationSpec(fields.at(2)),
                                 FilterFieldFilterText(filterField),
                                 FilterFieldExcludeWords(filterField),
                                 SubFolderText(fields.at(4)),
                                 fields.at(5),
                                 StateText(fields, context)};
    QStringList shown;
    // Each column is escaped before the join, so the tabs left in the line are the separators
    // alone.
    for (const QString &column : columns)
        shown << EscapeControlCharacters(column);
    return shown.join(u'\t');
}

TWatchCommandOutput RunWatchCommand(const TCommandLine &line, const TWatchCommandContext &context) {
    if (!line.UsageError.isEmpty())
        return UsageError(line.UsageError);
    if (CommandsAsked(line) != 1)
        return UsageError(Msg("Give one of --watch-add, --watch-list and --watch-remove"));
    if (!line.Sources.isEmpty() || !line.ListFile.isEmpty())
        return UsageError(Msg("A watch-list command converts nothing: it takes no sources"));
    if (line.DestFilePath)
        return UsageError(Msg("A watch has no --dest-file: give --dest a folder"));
    if ((line.WatchMask && line.WatchMask->isEmpty()) ||
        (line.DestFolder && line.DestFolder->isEmpty()))
        return UsageError(Msg("The options --mask and --dest need a value that is not empty"));
    // Checked after the misuse above, so a command line with both faults ends with 2, not 1.
    if (!line.ErrorLines.isEmpty())
        return Refused(line.ErrorLines);
    if (line.WatchAdd)
        return AddWatch(line, context);
    if (line.WatchRemove)
        return RemoveWatch(line, context);
    return ListWatches(context);
}

int RunWatchListCommand(const QStringList &arguments) {
    TWatchCommandContext context;
    context.listFile = WatchListFilePath();
    QString formatError;
    BuildFormatList(context.formats, formatError);
    context.currentDir = QDir::currentPath();
    context.serviceWatching = IsWatchServiceRunning(DataFolder());
    const TWatchCommandOutput output =
        RunWatchCommand(ParseCommandLine(arguments, context.currentDir), context);
    // These lines were already escaped column by column in WatchRecordLine. The error lines were
    // not, and they keep their line breaks for the usage text, which is passed as one entry.
    for (const QString &line : output.lines)
        WriteConsoleLine(line, false);
    for (const QString &line : output.errorLines)
        WriteConsoleLine(EscapeControlCharacters(line, LineBreaks::Keep), true);
    return output.exitCode;
}
