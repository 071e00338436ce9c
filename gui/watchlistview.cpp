/*
 * Keeps a tree widget and the watch model in step in both directions. Changes of the model come in
 * through its Changed callback and repaint one row or rebuild the list, while the showing flag
 * stops the widget's own signals from being taken for the user's. Changes made by the user come in
 * as widget signals and are written to the model, so the commands can work from the model and pass
 * no widget items to the runtime. The match goes by row number, so nothing is copied back while
 * the two row counts differ.
 */
#include "gui/watchlistview.h"

#include "gui/listsupport.h"
#include "gui/watchdialog.h"
#include "jobs/destination.h"
#include "support/waitcursor.h"
#include "watcher/watchlist.h"
#include "watcher/watchruntime.h"

#include "support/catalog.h"
#include "support/filenames.h"
#include "support/messagebox.h"

#include <QDialog>
#include <QScopedValueRollback>
#include <QTreeWidget>

namespace {

// The values are the widget's column numbers. The check box sits in SourceColumn as well, which is
// why onItemChanged listens to that column alone.
enum Column {
    SourceColumn,
    DestinationColumn,
    FilterColumn,
    SubFolderColumn,
    FormatColumn,
    StatusColumn
};

} // namespace

TWatchListView::TWatchListView(QTreeWidget *listView, TWatchList &model, TWatchRuntime &runtime,
                               TFormSetWatch &dialog, QObject *parent)
    : QObject(parent), list(listView), model(model), runtime(runtime), dialog(dialog) {
    RunDialog = [](QDialog &shown) { return shown.exec(); };
    setUpList();
    // The callback and the signals are in place before the first fill, which stays quiet because
    // ReloadRows sets showing.
    model.Changed = [this](int row) { onModelChanged(row); };
    connect(list, &QTreeWidget::itemChanged, this, &TWatchListView::onItemChanged);
    connect(list, &QTreeWidget::itemSelectionChanged, this, &TWatchListView::copySelectionToModel);
    // The current row can move while the selection stays the same, as with Ctrl and an arrow key,
    // so the focus needs this signal too.
    connect(list, &QTreeWidget::currentItemChanged, this, &TWatchListView::copySelectionToModel);
    connect(list, &QTreeWidget::itemDoubleClicked, this, &TWatchListView::EditWatch);
    ReloadRows();
}

TWatchListView::~TWatchListView() {
    // The callback captures this and would dangle in the model, which therefore has to outlive the
    // view.
    model.Changed = nullptr;
}

void TWatchListView::setUpList() {
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    KeepSelectionVisible(list);
}

void TWatchListView::fillItem(QTreeWidgetItem *item, const TWatchRow &row) {
    item->setText(SourceColumn, WithBytesEscaped(row.sourcePath));
    item->setText(DestinationColumn, ShownDestinationSpec(row.destinationSpec));
    item->setText(FilterColumn, row.filterField);
    item->setText(SubFolderColumn, ShownYesNo(row.subFolder));
    item->setText(FormatColumn, row.destFormat);
    item->setText(StatusColumn, ShownWatchStatus(row.status));
    item->setCheckState(SourceColumn, row.checked ? Qt::Checked : Qt::Unchecked);
}

void TWatchListView::showRow(int row) {
    const QScopedValueRollback<bool> guard(showing, true);
    // The widget returns null for a row it does not have, and such a row is skipped. The row must
    // exist in the model whenever it exists in the widget.
    if (QTreeWidgetItem *item = list->topLevelItem(row))
        fillItem(item, model.rows.at(row));
}

// Rewrites the existing items, so the selection, the focus and the scroll position stay as they
// are, unlike in ReloadRows.
void TWatchListView::RetranslateRows() {
    for (int row = 0; row < model.count(); ++row)
        showRow(row);
}

void TWatchListView::ReloadRows() {
    {
        // Without the guard, restoring the selection would destroy it: with rows 0 and 2 selected
        // in the model, selecting item 0 would signal at once, and copySelectionToModel would
        // store row 2 as unselected before its turn came.
        const QScopedValueRollback<bool> guard(showing, true);
        list->clear();
        QList<QTreeWidgetItem *> items;
        for (const TWatchRow &row : std::as_const(model.rows)) {
            auto *item = new QTreeWidgetItem;
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable |
                           Qt::ItemNeverHasChildren);
            fillItem(item, row);
            items << item;
        }
        // The items have to be in the widget before they are selected, because an item outside a
        // view has no selection to change.
        list->addTopLevelItems(items);
        for (int row = 0; row < items.size(); ++row)
            items.at(row)->setSelected(model.rows.at(row).selected);
        const int focused = model.FocusedRow();
        if (focused >= 0) {
            // NoUpdate moves the focus and leaves the selection just restored alone.
            list->setCurrentItem(items.at(focused), 0, QItemSelectionModel::NoUpdate);
            list->scrollToItem(items.at(focused));
        }
    }
    // Stands outside the block because it returns at once while showing is set.
    copySelectionToModel();
}

void TWatchListView::onModelChanged(int row) {
    // One row is repainted only if both sides have the same number of rows. After an append the
    // model may have 4 rows and the widget 3, so row 3 fails the test and the list is rebuilt; a
    // negative row also rebuilds it.
    if (row >= 0 && row < list->topLevelItemCount() && list->topLevelItemCount() == model.count())
        showRow(row);
    else
        ReloadRows();
}

// A check box toggled in the list changes only the row; the file follows at
// the next command that saves it.
void TWatchListView::onItemChanged(QTreeWidgetItem *item, int column) {
    if (showing || column != SourceColumn)
        return;
    const int row = list->indexOfTopLevelItem(item);
    if (row < 0 || row >= model.count())
        return;
    const bool checked = item->checkState(SourceColumn) == Qt::Checked;
    // The signal comes for a change of text in this column as well, so the model is written only
    // when the check mark really differs.
    if (model.WatchChecked(row) != checked)
        model.SetWatchChecked(row, checked);
}

void TWatchListView::copySelectionToModel() {
    if (showing || list->topLevelItemCount() != model.count())
        return;
    for (int row = 0; row < model.count(); ++row)
        model.rows[row].selected = list->topLevelItem(row)->isSelected();
    // Without a current item the index is -1, which the model receives as its focused row.
    model.SetFocusedRow(list->indexOfTopLevelItem(list->currentItem()));
}

void TWatchListView::AddWatch() {
    dialog.setWindowTitle(Msg("Add Watch"));
    if (RunDialog(dialog) != QDialog::Accepted)
        return;
    QString startRefused;
    runtime.AddWatch(dialog.SourcePath(), dialog.ComposeDestinationSpec(), dialog.FilterText(),
                     dialog.ExcludeWords(), dialog.GetSubFolderText(), dialog.GetDestFormat(),
                     &startRefused);
    if (!startRefused.isEmpty())
        ShowMessage(startRefused);
    list->setFocus();
}

void TWatchListView::EditWatch() {
    const int row = model.FocusedRow();
    QString refusal;
    // A refusal without a text ends the command silently.
    if (!runtime.CanEditWatch(row, refusal)) {
        if (!refusal.isEmpty())
            ShowErrorMessage(refusal);
        return;
    }
    // The dialog runs an event loop in which the rows may still change. If a watch above row 3
    // goes away, this one becomes row 2, and the id still finds it.
    const TWatchId watch = model.rows.at(row).id;
    // Translated before it is filled: translating resets the name pattern box.
    dialog.RetranslateIfLanguageChanged();
    dialog.setWindowTitle(Msg("Edit Watch"));
    dialog.SetSourcePath(model.WatchSourcePath(row));
    dialog.SetDestinationSpec(model.WatchDestination(row));
    dialog.SetFilterText(model.WatchFilterText(row));
    dialog.SetExcludeWords(model.WatchExcludeWords(row));
    dialog.SetSubFolderText(model.WatchSubFolder(row));
    dialog.SetDestFormat(model.WatchDestFormat(row));
    if (RunDialog(dialog) != QDialog::Accepted)
        return;
    // The dialog was modal, but the row is found again by its id all the same.
    const int current = model.IndexOfWatch(watch);
    if (current < 0)
        return;
    // The check mark is read now, not before the dialog, so a change made meanwhile is kept.
    model.UpdateWatchRow(current, model.WatchChecked(current), dialog.SourcePath(),
                         dialog.ComposeDestinationSpec(), dialog.FilterText(),
                         dialog.ExcludeWords(), dialog.GetSubFolderText(), dialog.GetDestFormat());
    runtime.SaveList();
}

void TWatchListView::StartWatch() {
    const TWaitCursor hourglass;
    const QString refused = runtime.StartWatch();
    if (!refused.isEmpty())
        ShowMessage(refused);
}

void TWatchListView::StopWatch() {
    const TWaitCursor hourglass;
    runtime.StopWatch();
}

void TWatchListView::Check() {
    runtime.CheckSelected();
}

void TWatchListView::Uncheck() {
    runtime.UncheckSelected();
}

void TWatchListView::Delete() {
    {
        const TWaitCursor hourglass;
        runtime.DeleteSelected();
    }
    list->setFocus();
}

void TWatchListView::SelectAll() {
    // Changes the widget alone; itemSelectionChanged carries the new selection to the model.
    list->selectAll();
}

void TWatchListView::InvertSelection() {
    InvertRowSelection(list);
}
