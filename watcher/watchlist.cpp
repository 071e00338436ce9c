/*
 * Keeps the list of watches in memory and stores it as a text file of six lines to a row. Reading
 * runs from SplitLines through ReadRecordCount to the reader for the current or the older formats,
 * which yields rows as field lists. LoadWatchList turns those into list rows, and SaveWatchList
 * turns rows back into fields for SaveWatchRecords. A changed row is reported through rowChanged,
 * which calls Changed at once or, inside an update bracket, leaves it to the bracket's end.
 * TWatchListLock serves callers that must read and write the file as one step.
 */
#include "watcher/watchlist.h"
#include "support/waitcursor.h"

#include "jobs/filelib.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/filenames.h"
#include "support/markers.h"
#include "support/storedfile.h"

#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString FilterStart = QStringLiteral("<-");
const QString FilterEnd = QStringLiteral("->");
// The 2 belongs to the header's name, not to the count: "record count2=3" announces three rows.
// Both headers must stay lower case, as ReadRecordCount compares them with the lowered first line.
const QString CurrentHeader = QStringLiteral("record count2=");
const QString PreviousHeader = QStringLiteral("record count=");
const QString LineEnd = QStringLiteral("\r\n");
constexpr int LinesPerRecord = 6;
constexpr int OldestLinesPerRecord = 4;

TWatchId NewWatchId() {
    // Counted up from 1 for the whole run, so a deleted watch's id is not given again and 0 stays
    // free to mean no watch.
    static TWatchId lastId = 0;
    return ++lastId;
}

// The list's update bracket and the hourglass for the length of a scope.
class UpdateBracket {
  public:
    explicit UpdateBracket(TWatchList &list) : list(list) { list.BeginUpdate(); }
    // The cursor member is destroyed only after this body, so a Changed call made by EndUpdate
    // still runs under the hourglass.
    ~UpdateBracket() { list.EndUpdate(); }
    UpdateBracket(const UpdateBracket &) = delete;
    UpdateBracket &operator=(const UpdateBracket &) = delete;

  private:
    TWatchList &list;
    const TWaitCursor waitCursor;
};

// Lines broken at CR LF, CR or LF; a break at the very end opens no line.
QStringList SplitLines(const QString &text) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreak);
    // Splitting yields at least one part, so last() is valid, and an empty text ends as an empty
    // list. Only one empty part is dropped: "a", CR LF, CR LF gives "a" and an empty line, which
    // keeps a row's empty last field.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The record count of the header line, -1 when it is damaged. Without a
// header the lines are of the oldest format and get an empty first line, so
// that the records start at the second line in every format.
int ReadRecordCount(QStringList &lines) {
    const QString header = lines.first().toLower();
    QString countText;
    if (header.startsWith(CurrentHeader)) {
        countText = lines.first().mid(CurrentHeader.size());
    } else if (header.startsWith(PreviousHeader)) {
        countText = lines.first().mid(PreviousHeader.size());
    } else {
        // Nine lines without a header make two rows, and the ninth line is left out.
        const int count = int(lines.size()) / OldestLinesPerRecord;
        lines.prepend(QString());
        return count;
    }
    bool ok = false;
    const int count = countText.toInt(&ok, 10);
    return ok && count >= 0 ? count : -1;
}

// Pads every record at its own end to six lines when the file holds fewer
// per record; the fields a shorter record lacks read as empty.
void PadRecords(QStringList &lines, int count) {
    // The caller keeps count between 1 and the number of lines after the first, so this never
    // divides by zero and gives at least 1.
    const int perRecord = int(lines.size() - 1) / count;
    if (perRecord >= LinesPerRecord)
        return;
    for (int record = 0; record < count; ++record) {
        // The rows before this one already have six lines, so it starts at 1 + record * 6. With
        // four lines to a row, row 0 gets its two empty lines at index 5 and row 1 at index 11.
        const int end = 1 + record * LinesPerRecord + perRecord;
        for (int pad = perRecord; pad < LinesPerRecord; ++pad)
            lines.insert(end, QString());
    }
}

} // namespace

// The masks "*.doc" with the exclude word "draft" give "<-draft->*.doc"; without exclude words the
// field is just "*.doc".
QString ComposeFilterField(const QString &filterText, const QString &excludeWords) {
    if (excludeWords.isEmpty())
        return filterText;
    return FilterStart + excludeWords + FilterEnd + filterText;
}

QString FilterFieldExcludeWords(const QString &filterField) {
    return TextBetween(filterField, FilterStart, FilterEnd, true);
}

QString FilterFieldFilterText(const QString &filterField) {
    // An empty end marker is never found, so the lenient form runs to the end.
    return TextBetween(filterField, FilterEnd, QString(), false);
}

QString ShownWatchStatus(const TWatchStatus &status) {
    switch (status.state) {
    case TWatchState::Idle:
        break;
    case TWatchState::Watching:
        if (status.detail.isEmpty())
            return Msg("watching");
        return Msg("watching") + QStringLiteral(": ") + WithBytesEscaped(status.detail);
    case TWatchState::Converting:
        return Msg("converting") + u' ' + WithBytesEscaped(status.detail);
    case TWatchState::FolderGone:
        return Msg("the folder is gone");
    }
    return Msg("idle");
}

// N_ only marks the words for translation, so the stored text stays the same in every language,
// and ShownYesNo translates it for display. Any text but the Yes marker becomes No.
QString StoredYesNo(const QString &text) {
    return QString::fromLatin1(IsMarker(text, QStringLiteral("Yes")) ? N_("Yes") : N_("No"));
}

QString ShownYesNo(const QString &stored) {
    return Msg(IsMarker(stored, QStringLiteral("Yes")) ? "Yes" : "No");
}

TWatchId TWatchList::AddWatchRow(bool checked, const QString &sourcePath,
                                 const QString &destinationSpec, const QString &filterText,
                                 const QString &excludeWords, const QString &subFolderText,
                                 const QString &destFormat) {
    const UpdateBracket bracket(*this);
    TWatchRow row;
    row.id = NewWatchId();
    const QString subFolder = StoredYesNo(subFolderText);
    fillRow(row, checked, sourcePath, destinationSpec, filterText, excludeWords, subFolder,
            destFormat);
    // The new row becomes the only selected one and takes the focus.
    for (TWatchRow &other : rows)
        other.selected = false;
    row.selected = true;
    focusedId = row.id;
    rows.append(row);
    rowChanged(-1);
    return row.id;
}

void TWatchList::UpdateWatchRow(int row, bool checked, const QString &sourcePath,
                                const QString &destinationSpec, const QString &filterText,
                                const QString &excludeWords, const QString &subFolderText,
                                const QString &destFormat) {
    // The status falls back to its default here, while the row's id, selection and monitor stay.
    // Unlike AddWatchRow, this stores the sub-folder text as given, without StoredYesNo.
    fillRow(rows[row], checked, sourcePath, destinationSpec, filterText, excludeWords,
            subFolderText, destFormat);
    rowChanged(row);
}

void TWatchList::fillRow(TWatchRow &target, bool checked, const QString &sourcePath,
                         const QString &destinationSpec, const QString &filterText,
                         const QString &excludeWords, const QString &subFolderText,
                         const QString &destFormat) {
    target.checked = checked;
    target.sourcePath = sourcePath;
    target.destinationSpec = destinationSpec;
    target.filterField = ComposeFilterField(filterText, excludeWords);
    target.subFolder = subFolderText;
    target.destFormat = destFormat;
    target.status = {};
}

void TWatchList::DeleteWatchRow(int row) {
    // The rows after this one move up, so indexes held elsewhere no longer fit, while ids do. When
    // the focused row is removed, focusedId keeps its id, for which IndexOfWatch then gives -1.
    rows.removeAt(row);
    rowChanged(-1);
}

int TWatchList::IndexOfWatch(TWatchId id) const {
    if (id == 0)
        return -1;
    for (int i = 0; i < count(); ++i) {
        if (rows.at(i).id == id)
            return i;
    }
    return -1;
}

void TWatchList::SetFocusedRow(int row) {
    focusedId = row >= 0 && row < count() ? rows.at(row).id : 0;
}

QString TWatchList::WatchFilterText(int row) const {
    return FilterFieldFilterText(rows.at(row).filterField);
}

QString TWatchList::WatchExcludeWords(int row) const {
    return FilterFieldExcludeWords(rows.at(row).filterField);
}

bool TWatchList::WatchesSubFolders(int row) const {
    return IsMarker(rows.at(row).subFolder, QStringLiteral("Yes"));
}

bool TWatchList::IsWatchRunning(int row) const {
    // A watch whose folder is gone counts as running too, not just one that watches or converts.
    return rows.at(row).status.state != TWatchState::Idle;
}

void TWatchList::SetWatchChecked(int row, bool checked) {
    rows[row].checked = checked;
    rowChanged(row);
}

void TWatchList::SetWatchSourcePath(int row, const QString &path) {
    rows[row].sourcePath = path;
    rowChanged(row);
}

void TWatchList::SetWatchDestination(int row, const QString &destinationSpec) {
    rows[row].destinationSpec = destinationSpec;
    rowChanged(row);
}

void TWatchList::SetWatchFilterField(int row, const QString &filterField) {
    rows[row].filterField = filterField;
    rowChanged(row);
}

void TWatchList::SetWatchFilter(int row, const QString &filterText, const QString &excludeWords) {
    SetWatchFilterField(row, ComposeFilterField(filterText, excludeWords));
}

void TWatchList::SetWatchSubFolder(int row, const QString &subFolderText) {
    rows[row].subFolder = subFolderText;
    rowChanged(row);
}

void TWatchList::SetWatchDestFormat(int row, const QString &destFormat) {
    rows[row].destFormat = destFormat;
    rowChanged(row);
}

void TWatchList::SetWatchStatus(int row, const TWatchStatus &status) {
    rows[row].status = status;
    rowChanged(row);
}

void TWatchList::SetWatchMonitor(int row, QObject *monitor) {
    rows[row].monitor = monitor;
}

void TWatchList::EndUpdate() {
    // Only the outermost bracket reports, and only when something changed within it. The flag is
    // cleared before the call, so a listener that opens a bracket of its own starts afresh.
    if (updateDepth > 0 && --updateDepth == 0 && changedInUpdate) {
        changedInUpdate = false;
        if (Changed)
            Changed(-1);
    }
}

void TWatchList::rowChanged(int row) {
    // The row number is not kept inside a bracket, so the listener then gets -1 and must take the
    // whole list as changed.
    if (updateDepth > 0)
        changedInUpdate = true;
    else if (Changed)
        Changed(row);
}

QString WatchListFilePath() {
    return DataFolder() + QStringLiteral("watcher.ini");
}

namespace {

// The current format has six lines to every row: a file that ends inside one
// keeps the rows before it.
void ReadCurrentRecords(const QString &filePath, const QStringList &lines, int count,
                        QList<QStringList> &records, QStringList &problems) {
    const int available = int(lines.size() - 1);
    // With a count of 3 and 15 lines after the header, two rows are complete; the message then
    // names row 3 and the 3 of its 6 lines that are there.
    const int complete = std::min(count, available / LinesPerRecord);
    for (int record = 0; record < complete; ++record)
        records << lines.mid(1 + record * LinesPerRecord, LinesPerRecord);
    if (complete == count)
        return;
    problems << MsgF("Error, %s row %d: the file ends after %d of the row's %d lines, but its "
                     "header counts %d rows; the rows from this one on are skipped",
                     {filePath, QString::number(complete + 1),
                      QString::number(available - complete * LinesPerRecord),
                      QString::number(LinesPerRecord), QString::number(count)});
}

// The older formats: records padded to six lines.
void ReadOlderRecords(QStringList &lines, int count, QList<QStringList> &records) {
    // A count beyond the lines present would read records that are not there.
    if (count > lines.size() - 1)
        return;
    PadRecords(lines, count);
    for (int record = 0; record < count; ++record) {
        const int first = 1 + record * LinesPerRecord;
        if (first + LinesPerRecord > lines.size())
            return;
        records << lines.mid(first, LinesPerRecord);
    }
}

void AddStoredRow(TWatchList &list, const QStringList &fields) {
    // AddWatchRow takes masks and exclude words apart, so the stored field is split here and
    // joined again there. A mark other than 1 reads as unchecked.
    const QString &filterField = fields.at(3);
    list.AddWatchRow(fields.at(0) == QStringLiteral("1"), fields.at(1), fields.at(2),
                     FilterFieldFilterText(filterField), FilterFieldExcludeWords(filterField),
                     fields.at(4), fields.at(5));
}

bool IsFormatText(const TFormatList &formats, const QString &text) {
    return std::any_of(formats.cbegin(), formats.cend(),
                       [&text](const TFormatNode &format) { return format.DisplayText == text; });
}

QString FormatTexts(const TFormatList &formats) {
    QStringList texts;
    for (const TFormatNode &format : formats)
        texts << format.DisplayText;
    return texts.join(QStringLiteral(", "));
}

} // namespace

// False means only that the file could not be taken in, with the reason set; damage inside it goes
// to problems and still gives true. A missing or empty file is a list with no rows.
bool ReadWatchRecords(const QString &filePath, QList<QStringList> &records, QStringList &problems,
                      QString &reason) {
    records.clear();
    const QFileInfo info(filePath);
    if (!info.exists())
        return true;
    // One larger than a settings file holds is not read into memory.
    reason = SettingsFileSizeProblem(info.size());
    if (!reason.isEmpty())
        return false;
    QString text;
    if (!ReadTextFile(filePath, text, reason))
        return false;
    QStringList lines = SplitLines(text);
    if (lines.isEmpty())
        return true;
    // Taken as a copy before the count is read, since ReadRecordCount puts an empty line in front
    // when there is no header.
    const QString header = lines.first();
    const bool currentFormat = header.toLower().startsWith(CurrentHeader);
    const int count = ReadRecordCount(lines);
    if (count < 0) {
        problems << MsgF("Error, %s: the first line \"%s\" gives no number of rows; no row is "
                         "read",
                         {filePath, header});
    } else if (currentFormat) {
        ReadCurrentRecords(filePath, lines, count, records, problems);
    } else if (count > 0) {
        // A count of 0 must not get here, as PadRecords divides by it.
        ReadOlderRecords(lines, count, records);
    }
    return true;
}

QList<QStringList> ReadWatchRecords(const QString &filePath, QStringList &problems) {
    QList<QStringList> records;
    QString reason;
    if (!ReadWatchRecords(filePath, records, problems, reason))
        problems << MsgF("Error, %s cannot be read: %s", {filePath, reason});
    return records;
}

// Needs all six fields and names only the first problem, in the order of the fields. The filter
// field is not checked. With an empty list of formats no row passes.
QString WatchRecordProblem(const QStringList &fields, const TFormatList &formats) {
    const QString &checked = fields.at(0);
    if (checked != u"1" && checked != u"0")
        return MsgF("the check mark \"%s\" is neither 1 nor 0", {checked});
    if (fields.at(1).isEmpty())
        return Msg("the source folder is empty");
    if (fields.at(2).isEmpty())
        return Msg("the destination is empty");
    const QString &subFolder = fields.at(4);
    if (!IsMarker(subFolder, QStringLiteral("Yes")) && !IsMarker(subFolder, QStringLiteral("No")))
        return MsgF("the sub-folder field \"%s\" is neither Yes nor No", {subFolder});
    if (!IsFormatText(formats, fields.at(5)))
        return MsgF("the destination format \"%s\" is not one of the formats (%s)",
                    {fields.at(5), FormatTexts(formats)});
    return {};
}

// Rows are added to those the list already holds, without a check of their fields.
bool LoadWatchList(const QString &filePath, TWatchList &list) {
    const UpdateBracket bracket(list);
    QList<QStringList> records;
    QStringList ignored;
    QString reason;
    if (!ReadWatchRecords(filePath, records, ignored, reason)) {
        // Makes SaveWatchList refuse, so that the list in memory cannot replace watches that were
        // never loaded.
        list.fileUnreadable = true;
        return false;
    }
    for (const QStringList &fields : std::as_const(records))
        AddStoredRow(list, fields);
    return true;
}

bool LoadWatchList(const QString &filePath, TWatchList &list, const TFormatList &formats,
                   QStringList &problems) {
    const UpdateBracket bracket(list);
    QList<QStringList> records;
    QStringList fileProblems;
    QString reason;
    if (!ReadWatchRecords(filePath, records, fileProblems, reason)) {
        list.fileUnreadable = true;
        problems << MsgF("Error, %s cannot be read: %s", {filePath, reason});
        return false;
    }
    for (int record = 0; record < records.size(); ++record) {
        const QString problem = WatchRecordProblem(records.at(record), formats);
        if (problem.isEmpty()) {
            AddStoredRow(list, records.at(record));
            continue;
        }
        // Skipped rows are kept as they were read, and SaveWatchList writes them back after the
        // good ones. Of three rows with the first one bad, the file then holds the second, the
        // third and the first.
        list.skippedRecords << records.at(record);
        problems << MsgF("Error, %s row %d: %s; the row is skipped",
                             {filePath, QString::number(record + 1), problem});
    }
    problems << fileProblems;
    return true;
}

// The order is the file's line order. WatchRecordProblem, AddStoredRow and WatchRecordLine take
// the fields by these positions, so a change here must reach all of them.
QStringList WatchRecordOf(const TWatchRow &row) {
    return {row.checked ? QStringLiteral("1") : QStringLiteral("0"),
            row.sourcePath,
            row.destinationSpec,
            row.filterField,
            row.subFolder,
            row.destFormat};
}

TStoreResult SaveWatchList(const QString &filePath, const TWatchList &list, QString &errorText) {
    if (list.fileUnreadable) {
        errorText = MsgF("Error, %s is not written: it could not be read when the watches were "
                         "loaded, and writing it would lose the watches it holds",
                         {filePath});
        return TStoreResult::Failed;
    }
    QList<QStringList> records;
    for (const TWatchRow &row : list.rows)
        records << WatchRecordOf(row);
    return SaveWatchRecords(filePath, records + list.skippedRecords, errorText);
}

bool SaveWatchList(const QString &filePath, const TWatchList &list) {
    QString errorText;
    return SaveWatchList(filePath, list, errorText) != TStoreResult::Failed;
}

namespace {
bool HoldsBytes(const QString &filePath, const QByteArray &bytes) {
    QFile file(filePath);
    // The size is compared first, so a file of another length is not read.
    return file.open(QIODevice::ReadOnly) && file.size() == bytes.size() && file.readAll() == bytes;
}
} // namespace

TStoreResult SaveWatchRecords(const QString &filePath, const QList<QStringList> &records,
                              QString &errorText) {
    // Two rows make the header "record count2=2" and twelve lines. Every record must bring exactly
    // six fields without line breaks, or the rows after it would be read shifted.
    QString text = CurrentHeader + QString::number(records.size()) + LineEnd;
    for (const QStringList &fields : records) {
        for (const QString &field : fields)
            text += field + LineEnd;
    }
    const QByteArray bytes = text.toUtf8();
    // A file that already holds these bytes is not written again.
    if (HoldsBytes(filePath, bytes))
        return TStoreResult::Unchanged;
    QString reason;
    if (ReplaceFileWhole(filePath, bytes, reason))
        return TStoreResult::Written;
    errorText = NotWrittenMessage(filePath, reason);
    return TStoreResult::Failed;
}

TWatchListLock::TWatchListLock(const QString &listFile) {
    // The lock sits on a file of its own beside the list, as saving replaces the list itself.
    // O_CLOEXEC keeps the descriptor from programs started meanwhile, which could otherwise hold
    // the lock on. flock waits until the lock is free and is tried again when a signal interrupts
    // the wait.
    const QByteArray lockPath = QFile::encodeName(listFile + QStringLiteral(".lock"));
    fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Without a lock file (a folder that cannot be written) the list cannot be
    // written either: the write reports that.
    while (fd >= 0 && ::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

TWatchListLock::~TWatchListLock() {
    // Closing the descriptor gives the lock up; the lock file itself stays on disk for the next
    // holder.
    if (fd >= 0)
        ::close(fd);
}
