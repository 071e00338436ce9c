/*
 * Helpers that change a QTreeWidget through its own palette and selection model and keep no state
 * themselves.
 */
#include "gui/listsupport.h"

#include <QPalette>
#include <QTreeWidget>

void KeepSelectionVisible(QTreeWidget *list) {
    QPalette palette = list->palette();
    for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    list->setPalette(palette);
}

void InvertRowSelection(QTreeWidget *list) {
    const int rows = list->topLevelItemCount();
    // Without rows there is no first and last index to span a range with.
    if (rows == 0)
        return;
    QAbstractItemModel *items = list->model();
    const QItemSelection all(items->index(0, 0), items->index(rows - 1, 0));
    list->selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}
