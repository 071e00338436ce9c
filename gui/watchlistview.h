#pragma once
// TWatchListView: drives the list widget ListViewWatcher over the watch
// list's model, and runs the commands of the "Folder Watcher" page that need
// the watch dialog (Add Watch, Edit Watch). Row i of the widget always shows
// row i of TWatchList::rows; the check boxes, the selection and the focus
// write through to the model, and every change of the model is shown.

#include "watcher/watchlist.h"

#include <QObject>
#include <QStringList>
#include <functional>

class QDialog;
class QTreeWidget;
class QTreeWidgetItem;
class TFormSetWatch;
class TWatchRuntime;

class TWatchListView : public QObject {
    Q_OBJECT

  public:
    // Sets the list up (check boxes, several whole rows selectable, the
    // selection kept visible without focus, no editing) and shows the rows.
    TWatchListView(QTreeWidget *listView, TWatchList &model, TWatchRuntime &runtime,
                   TFormSetWatch &dialog, QObject *parent = nullptr);
    ~TWatchListView() override;

    // Shows a dialog modally and returns its result. By default QDialog::exec().
    std::function<int(QDialog &)> RunDialog;

    // Shows every row of the model again, with its selection and focus.
    void ReloadRows();
    // Fills every row's texts again, in the GUI language current now.
    void RetranslateRows();

    QTreeWidget *listView() const { return list; }

  public slots:
    // Asks for a new watch; on OK appends it checked, saves the list and
    // starts it.
    void AddWatch();
    // Opens the focused row in the dialog (refused while it runs); on OK
    // overwrites it, keeping its check mark, and saves the list.
    void EditWatch();
    void StartWatch();
    void StopWatch();
    void Check();
    void Uncheck();
    void Delete();
    void SelectAll();
    void InvertSelection();

  private:
    void setUpList();
    void showRow(int row);
    void fillItem(QTreeWidgetItem *item, const TWatchRow &row);
    void onModelChanged(int row);
    void onItemChanged(QTreeWidgetItem *item, int column);
    void copySelectionToModel();

    QTreeWidget *list;
    TWatchList &model;
    TWatchRuntime &runtime;
    TFormSetWatch &dialog;
    // Set while the widget is brought in line with the model.
    bool showing = false;
};
