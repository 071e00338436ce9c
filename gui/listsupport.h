#pragma once
// What the job list and the watch list widgets share.

class QTreeWidget;

// The selection stays as visible when the list loses the focus.
void KeepSelectionVisible(QTreeWidget *list);
// Selects every unselected row and unselects every selected one.
void InvertRowSelection(QTreeWidget *list);
