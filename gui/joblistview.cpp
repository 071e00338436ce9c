/*
 * Keeps the rows of a tree widget and the entries of the job model in step: row n stands for entry
 * n, and the code that adds, deletes or sorts changes both sides. Commands and drops collect
 * paths, ask for the destination in a dialog and reach the model through addJob. Clicks come back
 * through the widget's signals, which copy check marks and selection into the entries. While rows
 * are being rebuilt the flag `rebuilding` silences those handlers, so code that sets it copies the
 * selection itself once the flag is cleared.
 */
#include "gui/joblistview.h"
#include "gui/listsupport.h"
#include "support/waitcursor.h"

#include "app/appcore.h"
#include "gui/addfoldersdialog.h"
#include "gui/destinationdialog.h"
#include "jobs/destination.h"
#include "jobs/filelib.h"
#include "jobs/findfile.h"
#include "jobs/joblist.h"
#include "support/catalog.h"
#include "support/filenames.h"
#include "support/messagebox.h"
#include "support/printable.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeData>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <numeric>

namespace {

// The header labels, the column widths and the cases of ColumnText go by position and must agree
// with this number.
const int ColumnCount = 6;

// The hourglass cursor and a list that does not repaint, for one command.
class BusyList {
  public:
    explicit BusyList(QTreeWidget *list) : list(list) { list->setUpdatesEnabled(false); }
    // Painting is turned on whatever it was before, so these objects must not be nested on one
    // list: the end of the inner one would let the outer command repaint.
    ~BusyList() { list->setUpdatesEnabled(true); }
    BusyList(const BusyList &) = delete;
    BusyList &operator=(const BusyList &) = delete;

  private:
    const TWaitCursor hourglass;
    QTreeWidget *list;
};

// Sets a flag for the length of a scope.
class FlagScope {
  public:
    // The old value is put back at the end, not false, so a scope inside another leaves the flag
    // set for the outer one.
    explicit FlagScope(bool &flag) : flag(flag), old(flag) { flag = true; }
    ~FlagScope() { flag = old; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

  private:
    bool &flag;
    bool old;
};

// The folder text on one line: a filter is stored a mask per line, and a
// row as tall as its masks would make every row that tall.
QString OneLine(QString text) {
    // The blanks around a break go with it, and a run of breaks counts as one: "*.doc", an empty
    // line and "*.rtf" become "*.doc; *.rtf".
    static const QRegularExpression lineBreaks(QStringLiteral("\\s*[\\r\\n]\\s*"));
    return text.replace(lineBreaks, QStringLiteral("; "));
}

// Gives the text a cell shows, which is also what SortByColumn compares.
QString ColumnText(const TJobEntry &entry, int column) {
    switch (column) {
    case 0:
        return WithBytesEscaped(entry.source);
    case 1:
        return ShownDestinationSpec(entry.destinationSpec);
    case 2:
        return OneLine(ShownSubFolderText(entry));
    case 3:
        // The type of a file is the desktop's name for it; a folder's is ours.
        return entry.folder ? Msg("folder") : entry.type;
    case 4:
        return entry.size;
    case 5:
        return entry.modifyTime;
    default:
        return {};
    }
}

Qt::CheckState CheckStateOf(bool checked) {
    return checked ? Qt::Checked : Qt::Unchecked;
}

// "Name|*.a;*.b|..." (the list as the program keeps it) in the file dialog's
// syntax: "Name (*.a *.b);;...", "*.*" meaning every file.
QString ToDialogFilters(const QString &pairs) {
    const QStringList parts = pairs.split(u'|');
    QStringList filters;
    // Names and masks alternate, so the loop takes two parts at a time; a last name without masks
    // is dropped. With three parts it handles 0 and 1 and stops at 2.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList masks = parts.at(i + 1).split(u';', Qt::SkipEmptyParts);
        for (QString &mask : masks)
            if (mask == QLatin1String("*.*"))
                mask = QStringLiteral("*");
        filters << parts.at(i) + QStringLiteral(" (") + masks.join(u' ') + u')';
    }
    return filters.join(QStringLiteral(";;"));
}

// Addresses that are not local files are skipped, so an empty result means that there is nothing
// to drop. One with a host is left to Qt's conversion, which keeps the host in the path; the path
// part alone would lose it.
QStringList LocalPaths(const QMimeData *data) {
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    // The address's escapes are the name's bytes, UTF-8 or not.
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            paths << (url.host().isEmpty() ? DecodeFileName(QByteArray::fromPercentEncoding(
                                                 url.path(QUrl::FullyEncoded).toLatin1()))
                                           : url.toLocalFile());
    return paths;
}

// A file of a kind the program converts: its name matches one of the masks
// the dialogs offer first ("*.doc;*.docx;...").
bool IsConvertibleFile(const QString &path) {
    const QString name = QFileInfo(path).fileName();
    const QStringList masks = OfferedFileMasks().first().split(u';', Qt::SkipEmptyParts);
    return std::any_of(masks.cbegin(), masks.cend(),
                       [&name](const QString &mask) { return MatchesMask(name, mask); });
}

// A path that does not exist counts as a folder too, so AddDroppedPaths offers it to the folder
// dialog instead of refusing it by its name.
bool IsDroppedFolder(const QFileInfo &info) {
    return info.isDir() || !info.exists();
}

} // namespace

// Compares by UTF-16 code, not by the rules of a language, and returns -1, 0 or 1. Because letters
// count as capitals, "_" (0x5F) comes after them: "a_" against "ab" gives 1, as "B" is 0x42. When
// one text begins the other, the shorter comes first.
int CompareJobTexts(const QString &left, const QString &right) {
    // Letters a to z are compared as their capitals.
    const auto fold = [](QChar c) {
        const char16_t code = c.unicode();
        return (code >= u'a' && code <= u'z') ? char16_t(code - (u'a' - u'A')) : code;
    };
    const qsizetype length = std::min(left.size(), right.size());
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t a = fold(left.at(i));
        const char16_t b = fold(right.at(i));
        if (a != b)
            return a < b ? -1 : 1;
    }
    return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
}

TJobListView::TJobListView(QTreeWidget *listView, TJobList &model, TFormSetDestPath &destDialog,
                           TFormSelectFolder &folderDialog, QObject *parent)
    : QObject(parent), list(listView), model(model), destDialog(destDialog),
      folderDialog(folderDialog) {
    // The file chooser and the dialog runner are function members, so both can be replaced without
    // touching the commands that call them.
    ChooseFiles = [this] {
        const QString filters = FileDialogFilters();
        // The first filter, up to the first ";;", is preselected: the one with the masks of all
        // supported documents.
        QString selected = filters.section(QStringLiteral(";;"), 0, 0);
        return QFileDialog::getOpenFileNames(list->window(), QString(), QString(), filters,
                                             &selected);
    };
    RunDialog = [](QDialog &dialog) { return dialog.exec(); };

    setUpList();
    connect(list, &QTreeWidget::itemChanged, this, &TJobListView::onItemChanged);
    connect(list, &QTreeWidget::itemSelectionChanged, this, &TJobListView::copySelectionToModel);
    connect(list->header(), &QHeaderView::sectionClicked, this, &TJobListView::SortByColumn);
    connect(list, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { EditDestination(item); });
    ReloadRows();
}

void TJobListView::setUpList() {
    list->setColumnCount(ColumnCount);
    list->setHeaderLabels({Msg("Source File"), Msg("Convert to"), Msg("Sub-Folder"), Msg("Type"),
                           Msg("Size"), Msg("Modify Time")});
    const int widths[ColumnCount] = {180, 180, 180, 80, 80, 80};
    for (int column = 0; column < ColumnCount; ++column)
        list->setColumnWidth(column, widths[column]);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    // With uniform heights the view measures one row for all of them, which is why ColumnText must
    // give single-line texts.
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The widget must not sort by itself: it would move rows without their entries, and row
    // numbers would no longer lead to the right job. A click on a header goes to SortByColumn
    // instead.
    list->setSortingEnabled(false);
    list->header()->setSectionsClickable(true);
    list->header()->setSortIndicatorShown(false);

    KeepSelectionVisible(list);

    list->setAcceptDrops(true);
    list->viewport()->setAcceptDrops(true);
    // Drag and drop events arrive at the viewport, not at the list, so the filter is installed
    // there.
    list->viewport()->installEventFilter(this);
}

QString TJobListView::FileDialogFilters() {
    // The joined text is split at the bars again, so a translation of the last part must keep its
    // bars and masks in place.
    return ToDialogFilters(Msg("All supported documents") + u'|' + OfferedFileMasks().first() +
                           u'|' +
                           Msg("Doc Files|*.doc;*.docx|Rtf Files|*.rtf|Text Files|*.txt|"
                               "All Files|*.*"));
}

QString TJobListView::StatusText() const {
    return MsgF("Total %d files, %d checked",
                {QString::number(model.count()), QString::number(model.checkedCount())});
}

void TJobListView::showStatusText() {
    emit statusTextChanged(StatusText());
}

// The item gets its texts and check mark before it joins the list, so filling it raises no
// itemChanged. The row goes to the end, where the model's new entry is expected as well.
QTreeWidgetItem *TJobListView::appendRow(const TJobEntry &entry) {
    auto *item = new QTreeWidgetItem;
    for (int column = 0; column < ColumnCount; ++column)
        item->setText(column, ColumnText(entry, column));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable |
                   Qt::ItemNeverHasChildren);
    item->setCheckState(0, CheckStateOf(entry.checked));
    list->addTopLevelItem(item);
    return item;
}

void TJobListView::ReloadRows() {
    {
        // Clearing and selecting would otherwise run copySelectionToModel and overwrite the stored
        // selection that this loop is still reading.
        const FlagScope scope(rebuilding);
        list->clear();
        QTreeWidgetItem *current = nullptr;
        for (const TJobEntry &entry : model.entries) {
            QTreeWidgetItem *item = appendRow(entry);
            // This works only because appendRow has already put the item into the list: an item
            // outside a list cannot be selected.
            item->setSelected(entry.selected);
            if (entry.selected && !current)
                current = item;
        }
        if (current)
            list->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    }
    // Called after the scope has ended, as it returns at once while `rebuilding` is set.
    copySelectionToModel();
    showStatusText();
}

// The model decides first, and a row is made only when it took the job. The messages are shown at
// once, or collected between gatherAddMessages and showGatheredAddMessages. Returns whether an
// entry was added.
bool TJobListView::addJob(const QString &path, const QString &destinationSpec,
                          const QString &filter, const QString &excludeWords,
                          bool includeSubFolders) {
    list->setUpdatesEnabled(false);
    const TJobAdded added =
        model.AddJob(true, path, destinationSpec, filter, excludeWords, includeSubFolders);
    if (added) {
        QTreeWidgetItem *item = nullptr;
        {
            // The flag covers just the new row. Making it current happens outside, so that the
            // selection signal reaches copySelectionToModel, with rows and entries equal in number
            // again.
            const FlagScope scope(rebuilding);
            item = appendRow(model.entries.last());
        }
        // The new entry is the focused and the only selected one.
        list->setCurrentItem(item, 0,
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        list->scrollToItem(item);
    }
    list->setUpdatesEnabled(true);
    if (added)
        showStatusText();
    if (!gathering) {
        ShowJobAdded(added);
    } else {
        if (!added.error.isEmpty())
            gatheredErrors << added.error;
        if (!added.notice.isEmpty())
            gatheredNotices << added.notice;
    }
    return added.added;
}

// Must be followed by showGatheredAddMessages on every path; until then addJob stores its messages
// without showing them.
void TJobListView::gatherAddMessages() {
    gathering = true;
    gatheredErrors.clear();
    gatheredNotices.clear();
}

void TJobListView::showGatheredAddMessages() {
    gathering = false;
    // Errors come first, then notices, each kind in one box: ten files with three errors and two
    // notices give two boxes, not five.
    for (const bool isError : {true, false}) {
        TListMessage message;
        message.lines = isError ? gatheredErrors : gatheredNotices;
        message.isError = isError;
        if (!message.lines.isEmpty())
            ShowListMessage(message);
    }
    gatheredErrors.clear();
    gatheredNotices.clear();
}

void TJobListView::AddFiles() {
    const QStringList files = ChooseFiles();
    if (files.isEmpty())
        return;
    if (RunDialog(destDialog) != QDialog::Accepted)
        return;
    const QString destinationSpec = destDialog.DestinationSpec();
    // Gathering starts after both dialogs, so the early returns above cannot leave it switched on.
    gatherAddMessages();
    for (const QString &file : files)
        addJob(file, destinationSpec, QString(), QString(), false);
    showGatheredAddMessages();
}

void TJobListView::AddFolders() {
    if (RunDialog(folderDialog) != QDialog::Accepted)
        return;
    // The dialog accepts semicolons and commas between masks, while an entry holds one mask per
    // line: "*.doc;*.rtf,*.txt" becomes three lines.
    QString filter = folderDialog.FilterText();
    filter.replace(u';', u'\n');
    filter.replace(u',', u'\n');
    addJob(folderDialog.SourcePath(), folderDialog.DestinationSpec(), filter,
           folderDialog.ExcludeWords(), folderDialog.IncludeSubFolders());
}

void TJobListView::AddDroppedPaths(const QStringList &paths) {
    // Files of other kinds are told of once, whether or not the drop goes on.
    QStringList refused;
    QStringList taken;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        (IsDroppedFolder(info) || IsConvertibleFile(path) ? taken : refused) << path;
    }
    if (!refused.isEmpty()) {
        TListMessage message;
        message.lead =
            MsgF("Not added, only %s files are converted:", {OfferedFileMasks().first()});
        // A name is one line of the list, whatever it holds.
        for (const QString &path : refused)
            message.lines << EscapeControlCharacters(path);
        ShowListMessage(message);
    }

    gatherAddMessages();
    // Each dialog is shown at most once per drop, and its answers serve the later paths of that
    // kind. Dropping folder A, file b.doc and folder C asks about A and b.doc; C takes A's
    // settings with its own path. Cancelling either dialog ends the drop, but jobs already added
    // stay.
    bool folderDialogShown = false;
    bool destDialogShown = false;
    for (const QString &path : taken) {
        if (IsDroppedFolder(QFileInfo(path))) {
            QString source = path;
            if (!folderDialogShown) {
                folderDialog.SetSourcePath(path);
                if (RunDialog(folderDialog) != QDialog::Accepted)
                    break;
                folderDialogShown = true;
                // The folder the dialog showed is taken as the user left it.
                source = folderDialog.SourcePath();
            }
            addJob(source, folderDialog.DestinationSpec(), folderDialog.FilterText(),
                   folderDialog.ExcludeWords(), folderDialog.IncludeSubFolders());
        } else {
            if (!destDialogShown) {
                if (RunDialog(destDialog) != QDialog::Accepted)
                    break;
                destDialogShown = true;
            }
            addJob(path, destDialog.DestinationSpec(), QString(), QString(), false);
        }
    }
    // A cancelled dialog leaves the loop and comes here too, so gathering is ended and the
    // messages so far are shown.
    showGatheredAddMessages();
    list->setFocus();
}

void TJobListView::EditDestination(QTreeWidgetItem *item) {
    const int row = list->indexOfTopLevelItem(item);
    if (row < 0 || row >= model.count())
        return;
    // The dialog starts from the row's own destination, and the entry is written only after it has
    // been accepted.
    destDialog.SetDestinationSpec(model.entries.at(row).destinationSpec);
    if (RunDialog(destDialog) != QDialog::Accepted)
        return;
    TJobEntry &entry = model.entries[row];
    // The dialog has no same-tree choice: the row keeps the one it had.
    QString base;
    QString pattern;
    bool sameTree = false;
    // Only sameTree is used from the old destination; base and pattern are filled because the call
    // needs somewhere to put them.
    SplitDestinationSpec(entry.destinationSpec, base, pattern, sameTree);
    TDestinationChoice choice = destDialog.Choice();
    choice.sameTree = sameTree;
    entry.destinationSpec = ComposeDestinationSpec(choice);
    // The change signal this raises is for column 1, which onItemChanged ignores.
    item->setText(1, ColumnText(entry, 1));
}

void TJobListView::EditCurrentDestination() {
    if (QTreeWidgetItem *item = list->currentItem())
        EditDestination(item);
}

void TJobListView::setSelectedChecked(bool checked) {
    {
        const BusyList busy(list);
        // Knowing how many rows are selected lets the loop stop at the last of them: with three
        // selected among the first ten rows, the rest of a long list is not visited.
        const int selected = int(list->selectedItems().size());
        int changed = 0;
        for (int row = 0; row < list->topLevelItemCount() && changed < selected; ++row) {
            QTreeWidgetItem *item = list->topLevelItem(row);
            if (!item->isSelected())
                continue;
            // The entry is set before the item. The signal from setCheckState then finds both
            // equal in onItemChanged, which returns without sending a status text for every row.
            model.entries[row].checked = checked;
            item->setCheckState(0, CheckStateOf(checked));
            ++changed;
        }
    }
    showStatusText();
}

void TJobListView::Check() {
    setSelectedChecked(true);
}

void TJobListView::Uncheck() {
    setSelectedChecked(false);
}

void TJobListView::Delete() {
    {
        const BusyList busy(list);
        const FlagScope scope(rebuilding);
        // Counted before the loop, because the number of selected items shrinks as rows are
        // removed.
        const int selected = int(list->selectedItems().size());
        int removed = 0;
        // Going from the bottom up keeps the remaining row numbers valid: removing row 5 leaves
        // rows 0 to 4 where they were.
        for (int row = list->topLevelItemCount() - 1; row >= 0 && removed < selected; --row) {
            if (!list->topLevelItem(row)->isSelected())
                continue;
            // Taking an item out hands its ownership to the caller, so it is deleted here; the
            // entry with the same number goes right after it.
            delete list->takeTopLevelItem(row);
            model.entries.removeAt(row);
            ++removed;
        }
    }
    copySelectionToModel();
    showStatusText();
}

void TJobListView::SelectAll() {
    const BusyList busy(list);
    // The flag `rebuilding` is not set here, so the selection signal carries the new selection
    // into the model.
    list->selectAll();
}

void TJobListView::InvertSelection() {
    const BusyList busy(list);
    InvertRowSelection(list);
}

void TJobListView::SortByColumn(int column) {
    sortColumn = column;
    const int rows = list->topLevelItemCount();
    // Holds old row numbers in their new order. For the texts "c", "a", "b" sorted upwards it ends
    // as 1, 2, 0. Sorting numbers first lets rows and entries be moved by the same list
    // afterwards.
    std::vector<int> order(size_t(rows), 0);
    std::iota(order.begin(), order.end(), 0);
    const bool descending = sortDescending;
    std::stable_sort(order.begin(), order.end(), [&](int left, int right) {
        int result = CompareJobTexts(ColumnText(model.entries.at(left), column),
                                     ColumnText(model.entries.at(right), column));
        // The comparison is negated rather than the result reversed, so rows with equal texts keep
        // their order in both directions.
        if (descending)
            result = -result;
        return result < 0;
    });

    {
        const BusyList busy(list);
        const FlagScope scope(rebuilding);
        QTreeWidgetItem *current = list->currentItem();
        QList<QTreeWidgetItem *> items;
        QList<bool> selected;
        // Selection belongs to the list, not to the item, so it has to be noted before the items
        // are taken out.
        for (int row = 0; row < rows; ++row) {
            items << list->topLevelItem(row);
            selected << items.last()->isSelected();
        }
        // The items are taken out, not deleted; `items` holds them until they are added again.
        // Reusing them keeps the check marks and the pointer to the current item valid.
        while (list->topLevelItemCount() > 0)
            list->takeTopLevelItem(list->topLevelItemCount() - 1);

        QList<TJobEntry> entries;
        for (const int index : order) {
            entries << model.entries.at(index);
            list->addTopLevelItem(items.at(index));
        }
        model.entries = entries;
        // NoUpdate moves the focus back without selecting anything; the selection is restored row
        // by row below.
        if (current)
            list->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
        for (const int index : order)
            items.at(index)->setSelected(selected.at(index));
    }
    copySelectionToModel();
    // The next sort runs the other way, whether it is on this column or another.
    sortDescending = !sortDescending;
}

void TJobListView::onItemChanged(QTreeWidgetItem *item, int column) {
    // Check boxes are in column 0, so a change in another column concerns no entry.
    if (rebuilding || column != 0)
        return;
    const int row = list->indexOfTopLevelItem(item);
    if (row < 0 || row >= model.count())
        return;
    const bool checked = item->checkState(0) == Qt::Checked;
    // Texts of column 0 raise this signal as well, and so do check marks set from the model; with
    // nothing new to store, no status text is sent.
    if (model.entries[row].checked == checked)
        return;
    model.entries[row].checked = checked;
    showStatusText();
}

void TJobListView::copySelectionToModel() {
    // While the numbers of rows and entries differ, as between adding an entry and its row, a row
    // number may point to the wrong entry or to none.
    if (rebuilding || list->topLevelItemCount() != model.count())
        return;
    for (int row = 0; row < model.count(); ++row)
        model.entries[row].selected = list->topLevelItem(row)->isSelected();
}

bool TJobListView::eventFilter(QObject *watched, QEvent *event) {
    if (watched != list->viewport())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // A drag-enter event is derived from the drag-move event in Qt, so this one cast serves
        // both cases.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (LocalPaths(drag->mimeData()).isEmpty())
            drag->ignore();
        else
            drag->acceptProposedAction();
        // Returning true keeps the event from the list, whose own drag handling could otherwise
        // change the answer given here.
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        // The paths are read now and copied into the queued call, because the mime data cannot be
        // counted on after the drop event has been handled.
        const QStringList paths = LocalPaths(drop->mimeData());
        if (paths.isEmpty())
            return true;
        drop->acceptProposedAction();
        // The dialogs are shown once the drag has ended.
        QMetaObject::invokeMethod(
            this, [this, paths] { AddDroppedPaths(paths); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
