#pragma once
// TJobListView: drives the list widget ListViewManual over the job list's
// model. Row i of the widget always shows entry i of TJobList::entries; the
// check boxes write through to the model, and every command that adds,
// removes or reorders entries changes both.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QDialog;
class QEvent;
class QTreeWidget;
class QTreeWidgetItem;
class TFormSelectFolder;
class TFormSetDestPath;
class TJobList;
struct TJobEntry;

class TJobListView : public QObject {
    Q_OBJECT

  public:
    // Sets the list up (check boxes, several whole rows selectable, the
    // selection kept visible without focus, no editing, the six columns) and
    // shows the model's entries. The dialogs are reused for every command.
    TJobListView(QTreeWidget *listView, TJobList &model, TFormSetDestPath &destDialog,
                 TFormSelectFolder &folderDialog, QObject *parent = nullptr);

    // The files chosen for Add Files; empty when the user cancels. By default
    // the open-file dialog with FileDialogFilters(), the first preselected.
    std::function<QStringList()> ChooseFiles;
    // Shows a dialog modally and returns its result (QDialog::Accepted or
    // Rejected). By default QDialog::exec().
    std::function<int(QDialog &)> RunDialog;

    // The open-file dialog's filter list, in the file dialog's syntax: every
    // document the program converts first, then each kind, then all files.
    static QString FileDialogFilters();

    // The dropped paths, in the order of the drop: each kind (folders, files)
    // asks its dialog once; Cancel ends the drop. The folder dialog opens with
    // the first dropped folder as its source. A path that does not exist is
    // taken as a folder. Files of a kind the program does not convert are not
    // added; one error message names them, another the paths that could not
    // be added. The list gets the focus afterwards.
    void AddDroppedPaths(const QStringList &paths);

    // A click on the header of that column: sorts every entry by the column's
    // text, then flips the direction used by the next sort.
    void SortByColumn(int column);
    int SortColumn() const { return sortColumn; }
    bool SortDescending() const { return sortDescending; }

    // "Total %d files, %d checked": the number of entries and of checked ones.
    QString StatusText() const;

    // Asks the destination dialog, opened on the row's "Convert to", for its
    // new one; Cancel leaves the row as it was. A double click on a row does
    // this.
    void EditDestination(QTreeWidgetItem *item);

    // Shows the model's entries again (after the model was changed elsewhere).
    void ReloadRows();

    QTreeWidget *listView() const { return list; }

  public slots:
    void AddFiles();
    void AddFolders();
    void Check();
    void Uncheck();
    void Delete();
    // EditDestination on the current row ("Set Destination"); none, nothing.
    void EditCurrentDestination();
    void SelectAll();
    void InvertSelection();

  signals:
    void statusTextChanged(const QString &text);

  protected:
    // Accepts local files dragged over the list and adds them when dropped.
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void setUpList();
    bool addJob(const QString &path, const QString &destinationSpec, const QString &filter,
                const QString &excludeWords, bool includeSubFolders);
    QTreeWidgetItem *appendRow(const TJobEntry &entry);
    void setSelectedChecked(bool checked);
    void onItemChanged(QTreeWidgetItem *item, int column);
    void copySelectionToModel();
    void showStatusText();
    // While one command adds several paths, what adding them says is
    // gathered, and told at its end: the errors in one box, the notices in
    // another.
    void gatherAddMessages();
    void showGatheredAddMessages();

    QTreeWidget *list;
    TJobList &model;
    TFormSetDestPath &destDialog;
    TFormSelectFolder &folderDialog;
    int sortColumn = 0;
    bool sortDescending = false;
    // Set while rows and entries are rebuilt, when row i may not be entry i.
    bool rebuilding = false;
    bool gathering = false;
    QStringList gatheredErrors;
    QStringList gatheredNotices;
};

// The comparison of two texts of the job list: the letters a to z without
// regard to case, every other character by its code. Negative, 0 or positive.
int CompareJobTexts(const QString &left, const QString &right);
