#include "watcher/watchlist.h"
#include "support/waitcursor.h"

#include "jobs/filelib.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/markers.h"

#include <QCursor>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

const QString FilterStart = QStringLiteral("<-");
const QString FilterEnd = QStringLiteral("->");
const QString CurrentHeader = QStringLiteral("record count2=");
const QString PreviousHeader = QStringLiteral("record count=");
const QString LineEnd = QStringLiteral("\r\n");
constexpr int LinesPerRecord = 6;
constexpr int OldestLinesPerRecord = 4;

TWatchId NewWatchId() {
    static TWatchId lastId = 0;
    return ++lastId;
}

// The list's update bracket and the hourglass for the length of a scope.
class UpdateBracket {
  public:
    explicit UpdateBracket(TWatchList &list) : list(list) { list.BeginUpdate(); }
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
    const int perRecord = int(lines.size() - 1) / count;
    if (perRecord >= LinesPerRecord)
        return;
    for (int record = 0; record < count; ++record) {
        const int end = 1 + record * LinesPerRecord + perRecord;
        for (int pad = perRecord; pad < LinesPerRecord; ++pad)
            lines.insert(end, QString());
    }
}

} // namespace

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
        return Msg("watching") + QStringLiteral(": ") + status.detail;
    case TWatchState::Converting:
        return Msg("converting") + u' ' + status.detail;
    }
    return Msg("idle");
}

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
    if (updateDepth > 0 && --updateDepth == 0 && changedInUpdate) {
        changedInUpdate = false;
        if (Changed)
            Changed(-1);
    }
}

void TWatchList::rowChanged(int row) {
    if (updateDepth > 0)
        changedInUpdate = true;
    else if (Changed)
        Changed(row);
}

QString WatchListFilePath() {
    return DataFolder() + QStringLiteral("watcher.ini");
}

void LoadWatchList(const QString &filePath, TWatchList &list) {
    const UpdateBracket bracket(list);
    QString text;
    QString errorText;
    if (!ReadTextFile(filePath, text, errorText))
        return;
    QStringList lines = SplitLines(text);
    if (lines.isEmpty())
        return;

    const int count = ReadRecordCount(lines);
    // A count beyond the lines present would read records that are not there.
    if (count <= 0 || count > lines.size() - 1)
        return;
    PadRecords(lines, count);

    for (int record = 0; record < count; ++record) {
        const int first = 1 + record * LinesPerRecord;
        if (first + LinesPerRecord > lines.size())
            return;
        const QString filterField = lines.at(first + 3);
        list.AddWatchRow(lines.at(first) == QStringLiteral("1"), lines.at(first + 1),
                         lines.at(first + 2), FilterFieldFilterText(filterField),
                         FilterFieldExcludeWords(filterField), lines.at(first + 4),
                         lines.at(first + 5));
    }
}

void SaveWatchList(const QString &filePath, const TWatchList &list) {
    QString text = CurrentHeader + QString::number(list.count()) + LineEnd;
    for (const TWatchRow &row : list.rows) {
        const QStringList fields = {row.checked ? QStringLiteral("1") : QStringLiteral("0"),
                                    row.sourcePath,
                                    row.destinationSpec,
                                    row.filterField,
                                    row.subFolder,
                                    row.destFormat};
        for (const QString &field : fields)
            text += field + LineEnd;
    }
    QSaveFile file(filePath);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(text.toUtf8());
    file.commit();
}
