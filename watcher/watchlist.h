#pragma once
// The watch list's model: one row per folder watch, all of its settings held
// in the row's texts as the list "ListViewWatcher" shows them, and the file
// "watcher.ini" that keeps the list between runs.

#include "engine/formatlist.h"
#include "support/storedfile.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

// Identifies a row for as long as the program runs, whatever rows are added,
// moved or deleted around it; never reused. 0 names no row.
using TWatchId = quint64;

// The sub-folder text of a row as stored ("Yes" or "No", in English) from
// the text of a dialog or an older file in any shipped language; and as the
// list shows it, in the GUI language.
QString StoredYesNo(const QString &text);
QString ShownYesNo(const QString &stored);

// What a watch is doing. FolderGone: it runs, but its folder is gone; it
// watches the folder again once it is back.
enum class TWatchState { Idle, Watching, Converting, FolderGone };

// A watch's status: its state, and what the state is about: the file being
// converted, or why a watching watch sees only part of its folders (empty
// while it sees them all). It is never stored.
struct TWatchStatus {
    TWatchState state = TWatchState::Idle;
    QString detail;

    friend bool operator==(const TWatchStatus &, const TWatchStatus &) = default;
};

// The status as the list shows it, in the GUI language current now: "idle",
// "watching", "watching: " and why, "converting " and the file, or "the
// folder is gone".
QString ShownWatchStatus(const TWatchStatus &status);

struct TWatchRow {
    TWatchId id = 0;
    bool checked = false; // only checked rows are started
    bool selected = false;
    QString sourcePath;        // "Source Path": the folder watched
    QString destinationSpec;   // "Convert to"
    QString filterField;       // "File Filter": "<-" exclude words "->" filter text
    QString subFolder;         // "Sub-Folder": "Yes" or "No"
    QString destFormat;        // "Destination Format": a format's display text
    TWatchStatus status;       // "Status"
    QPointer<QObject> monitor; // the running monitor; null while the watch is stopped
};

// The filter field: "<-", the exclude words, "->" and the filter text, or the
// filter text alone when there are no exclude words.
QString ComposeFilterField(const QString &filterText, const QString &excludeWords);
// The text between the first "<-" and the next "->"; empty when either is missing.
QString FilterFieldExcludeWords(const QString &filterField);
// The text after the first "->"; the whole field when it holds none.
QString FilterFieldFilterText(const QString &filterField);

class TWatchList {
  public:
    QList<TWatchRow> rows;
    // The stored fields of rows the checking load skipped: a save writes them
    // back after the rows as they were, so that a hand-edited row that cannot
    // run is never lost.
    QList<QStringList> skippedRecords;
    // The list file could not be read when the list was loaded: saving the
    // list in its place would lose the rows it holds.
    bool fileUnreadable = false;

    // Called after a row's fields changed (its index), or with -1 after rows
    // were added or removed. Inside an update bracket the calls are held back
    // and one -1 call is made when the outermost bracket ends.
    std::function<void(int row)> Changed;

    int count() const { return int(rows.size()); }

    // Appends an idle row with no monitor; the sub-folder text
    // becomes "Yes" only when the given one equals "Yes", else "No". The new
    // row becomes the focused and only selected row. Returns its id.
    TWatchId AddWatchRow(bool checked, const QString &sourcePath, const QString &destinationSpec,
                         const QString &filterText, const QString &excludeWords,
                         const QString &subFolderText, const QString &destFormat);
    // Overwrites the row's settings as AddWatchRow composes them, except that the
    // sub-folder text is kept as given; the row becomes idle. The monitor,
    // the selection and the focus are left alone.
    void UpdateWatchRow(int row, bool checked, const QString &sourcePath,
                        const QString &destinationSpec, const QString &filterText,
                        const QString &excludeWords, const QString &subFolderText,
                        const QString &destFormat);
    // Removes the row; its monitor, if any, is the caller's to stop first.
    void DeleteWatchRow(int row);

    // The row's current index, or -1 when it was deleted.
    int IndexOfWatch(TWatchId id) const;
    // The focused row's index, or -1 when none is focused.
    int FocusedRow() const { return IndexOfWatch(focusedId); }
    void SetFocusedRow(int row);

    // Field accessors by row index.
    bool WatchChecked(int row) const { return rows.at(row).checked; }
    QString WatchSourcePath(int row) const { return rows.at(row).sourcePath; }
    QString WatchDestination(int row) const { return rows.at(row).destinationSpec; }
    QString WatchFilterField(int row) const { return rows.at(row).filterField; }
    QString WatchFilterText(int row) const;
    QString WatchExcludeWords(int row) const;
    QString WatchSubFolder(int row) const { return rows.at(row).subFolder; }
    bool WatchesSubFolders(int row) const; // the sub-folder text equals "Yes"
    QString WatchDestFormat(int row) const { return rows.at(row).destFormat; }
    TWatchStatus WatchStatus(int row) const { return rows.at(row).status; }
    bool IsWatchRunning(int row) const; // not idle
    QObject *WatchMonitor(int row) const { return rows.at(row).monitor; }

    void SetWatchChecked(int row, bool checked);
    void SetWatchSourcePath(int row, const QString &path);
    void SetWatchDestination(int row, const QString &destinationSpec);
    void SetWatchFilterField(int row, const QString &filterField);
    void SetWatchFilter(int row, const QString &filterText, const QString &excludeWords);
    void SetWatchSubFolder(int row, const QString &subFolderText);
    void SetWatchDestFormat(int row, const QString &destFormat);
    void SetWatchStatus(int row, const TWatchStatus &status);
    void SetWatchMonitor(int row, QObject *monitor);

    // An update bracket: holds back the change calls until EndUpdate.
    void BeginUpdate() { ++updateDepth; }
    void EndUpdate();

  private:
    void rowChanged(int row);
    void fillRow(TWatchRow &target, bool checked, const QString &sourcePath,
                 const QString &destinationSpec, const QString &filterText,
                 const QString &excludeWords, const QString &subFolderText,
                 const QString &destFormat);

    TWatchId focusedId = 0;
    int updateDepth = 0;
    bool changedInUpdate = false;
};

// The data folder's "watcher.ini".
QString WatchListFilePath();

// The file's format, for those who edit it by hand: a header line
// "record count2=" and the number of rows, then six lines per row: "1" or "0"
// (checked or not), the source folder, the destination spec, the filter field,
// "Yes" or "No" (sub-folders) and the destination format's display text. Lines
// end in CR LF. Two older formats are read as well: a header "record count="
// with five lines per row (no format), and no header with four (no sub-folder,
// no format).

// Appends the rows stored in the file (any of its three formats), as they
// stand. A missing or damaged file ends the load silently; the rows appended
// before stay. A file of the current format that ends inside a row keeps
// the rows before it. False when the file exists but cannot be read: no row
// is loaded, and the list is marked so that no save puts an empty list in
// its place.
bool LoadWatchList(const QString &filePath, TWatchList &list);
// The same for a list that runs: a row that cannot run as stored is skipped
// with one error line in problems, naming the file, the row (1-based) and the
// field: an empty source folder or destination, a check mark other than "1"
// or "0", a sub-folder text that is neither Yes nor No (in any shipped
// language), a destination format that is none of the formats' display
// texts, and a row the file ends inside. A damaged header adds a line too,
// and so does a file that cannot be read (then false, as above).
bool LoadWatchList(const QString &filePath, TWatchList &list, const TFormatList &formats,
                   QStringList &problems);
// Writes every row, and then the skipped records, replacing the file whole;
// nothing when the file holds these bytes already. Failed, with the error's
// message (the file, the system's reason), when the file is left as it was:
// it could not be written, or the list was loaded from it while it could not
// be read.
TStoreResult SaveWatchList(const QString &filePath, const TWatchList &list, QString &errorText);
// The same for those who need only whether the file holds the list.
bool SaveWatchList(const QString &filePath, const TWatchList &list);

// The file edited row by row, each row as its six stored fields (padded with
// empty ones for the older formats), so that a row that cannot run is kept
// exactly as it is. What makes the reading stop short of the rows the header
// counts joins problems, as the checking load words it.
// A file that exists but cannot be read holds no rows, and its error line
// joins problems too.
QList<QStringList> ReadWatchRecords(const QString &filePath, QStringList &problems);
// The same; false with the system's reason, and no rows, when the file exists
// but cannot be read. A missing file holds no rows.
bool ReadWatchRecords(const QString &filePath, QList<QStringList> &records, QStringList &problems,
                      QString &reason);
// Why the checking load skips a row of these fields; empty when it keeps it.
QString WatchRecordProblem(const QStringList &fields, const TFormatList &formats);
// The fields a row is stored as.
QStringList WatchRecordOf(const TWatchRow &row);
// Writes the rows, replacing the file whole (nothing when it holds these
// bytes already); failed, with the error's message, when it is left as it was.
TStoreResult SaveWatchRecords(const QString &filePath, const QList<QStringList> &records,
                              QString &errorText);

// An exclusive hold on the lock file beside a list file ("watcher.ini.lock")
// for as long as it lives. Whoever writes the list holds it, from the read of
// what it changes to the write, so that two writers never lose a change.
class TWatchListLock {
  public:
    explicit TWatchListLock(const QString &listFile);
    ~TWatchListLock();
    TWatchListLock(const TWatchListLock &) = delete;
    TWatchListLock &operator=(const TWatchListLock &) = delete;

  private:
    int fd = -1;
};
