// The watch list widget over its model: rows, check boxes and selection kept
// in step both ways, and the page's commands: Add Watch and Edit Watch
// through the watch dialog, Check, Uncheck and Delete on the selected rows,
// each saving "watcher.ini".

#include "gui/watchdialog.h"
#include "gui/watchlistview.h"
#include "jobs/destination.h"
#include "support/messagebox.h"
#include "tests/common/watchstack.h"
#include "tests/common/watchstatus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <memory>

namespace {

// Rows made by addRow() use entry 0 and the dialog answers use entry 1, so a format that was not
// taken over shows up.
const QStringList formatTexts{"HTML (*.htm)", "Text (*.txt)"};

// A snapshot of what the watch dialog shows, and also the answer a test types into it. Of() fills
// the members by position, so its list has to keep the order in which they are declared.
struct DialogValues {
    QString title, source, destination, filter, exclude, subFolder, format;

    static DialogValues Of(const TFormSetWatch &dialog) {
        return {dialog.windowTitle(),  dialog.SourcePath(),   dialog.ComposeDestinationSpec(),
                dialog.FilterText(),   dialog.ExcludeWords(), dialog.GetSubFolderText(),
                dialog.GetDestFormat()};
    }
    // The title is left out, as it belongs to the dialog; answers therefore carry an empty one.
    void FillInto(TFormSetWatch &dialog) const {
        dialog.SetSourcePath(source);
        dialog.SetDestinationSpec(destination);
        dialog.SetFilterText(filter);
        dialog.SetExcludeWords(exclude);
        dialog.SetSubFolderText(subFolder);
        dialog.SetDestFormat(format);
    }
    bool operator==(const DialogValues &) const = default;
};

// QCOMPARE finds this overload through the namespace of DialogValues and prints both sides with it
// when they differ. The text is allocated by QTest::toString and freed by QCOMPARE.
char *toString(const DialogValues &values) {
    return QTest::toString(QStringList{values.title, values.source, values.destination,
                                       values.filter, values.exclude, values.subFolder,
                                       values.format}
                               .join(" | "));
}

} // namespace

// init() and cleanup() run around each test and each data row, so a test starts with an empty
// list, no "watcher.ini" and a new folder. The tests act on the widget or the view and check the
// model and the saved file, or go the other way.
class TestWatchListView : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root;
    TFormatList formats;
    QStringList messages;
    std::unique_ptr<WatchStack> stack;
    // This and the runtime pointer lead into the stack object and are valid from init() until
    // cleanup() resets it.
    TWatchList *model = nullptr;
    TWatchRuntime *runtime = nullptr;
    std::unique_ptr<TFormSetWatch> dialog;
    std::unique_ptr<QTreeWidget> widget;
    std::unique_ptr<TWatchListView> view;
    int dialogRuns = 0;

    QString pathOf(const QString &name) const { return root->filePath(name); }
    QString listFile() const { return pathOf("watcher.ini"); }

    // Serves both to build rows and to state the expected value, so the tests do not depend on how
    // a destination is spelled.
    QString folderSpec(const QString &folder) const {
        TDestinationChoice choice;
        choice.appointedFilePath = true;
        choice.destPath = pathOf(folder);
        return ComposeDestinationSpec(choice);
    }

    // Makes the folder first, so that a watch on it can be started. The new row is expected at the
    // end of the list, which is why its index is the count less one.
    int addRow(const QString &folder, bool checked = true) {
        QDir().mkpath(pathOf(folder));
        model->AddWatchRow(checked, pathOf(folder), folderSpec("out"), "*.doc", "old", "No",
                           formatTexts.at(0));
        return model->count() - 1;
    }

    QTreeWidgetItem *item(int row) const { return widget->topLevelItem(row); }

    // Selects exactly these rows and puts the focus on the first of them. NoUpdate moves the focus
    // without touching the selection; otherwise making row 0 current could undo the selection of
    // {0, 2}.
    void select(const QList<int> &rows) {
        widget->clearSelection();
        for (const int row : rows)
            item(row)->setSelected(true);
        if (!rows.isEmpty())
            widget->setCurrentItem(item(rows.first()), 0, QItemSelectionModel::NoUpdate);
    }

    // Reads the file into a list of its own, so it shows what was saved and not what the model
    // holds. A checked row for folder "a" becomes "a+", an unchecked one "a-".
    QStringList sourcesInFile() const {
        TWatchList loaded;
        LoadWatchList(listFile(), loaded);
        QStringList sources;
        for (int row = 0; row < loaded.count(); ++row)
            sources << QDir(root->path()).relativeFilePath(loaded.WatchSourcePath(row)) +
                           (loaded.WatchChecked(row) ? "+" : "-");
        return sources;
    }

    // Answers the dialog: records what it showed, fills in `answer` and
    // returns `result`.
    void answerDialog(int result, const DialogValues &answer, DialogValues *shown = nullptr) {
        // The runner is called after this function has returned, so it keeps copies of the answer,
        // the result and the pointer; one caller passes a temporary answer. What `shown` points to
        // has to live until the dialog has run.
        view->RunDialog = [=, this](QDialog &shownDialog) {
            ++dialogRuns;
            auto &watchDialog = static_cast<TFormSetWatch &>(shownDialog);
            // Read before the answer is filled in, which would overwrite what the view had put
            // there.
            if (shown)
                *shown = DialogValues::Of(watchDialog);
            // Filled in for a rejected dialog as well, so the cancelled cases prove that changed
            // fields are then ignored.
            answer.FillInto(watchDialog);
            return result;
        };
    }

  private slots:
    void initTestCase() { qputenv("QUILLMARK_HOME", QByteArray()); }

    void init() {
        root = std::make_unique<QTemporaryDir>();
        QVERIFY(root->isValid());
        messages.clear();
        SetMessageShower([this](const QString &text) { messages << text; });
        dialogRuns = 0;
        stack = std::make_unique<WatchStack>(pathOf("home/"), formats, listFile());
        model = &stack->list;
        runtime = &stack->runtime;
        dialog = std::make_unique<TFormSetWatch>();
        dialog->SetDestFormats(formatTexts, 0);
        widget = std::make_unique<QTreeWidget>();
        widget->setColumnCount(6);
        // Built last, because it is handed the widget, the model, the runtime and the dialog.
        view = std::make_unique<TWatchListView>(widget.get(), *model, *runtime, *dialog);
        // Unless a test sets its own answer, the dialog counts as cancelled at once, so no modal
        // window holds up the run.
        view->RunDialog = [this](QDialog &) {
            ++dialogRuns;
            return int(QDialog::Rejected);
        };
    }

    // Takes things down in the reverse order of init(): the view goes before the objects it was
    // given, and the stack with its watches before the folder, which is replaced in the next
    // init().
    void cleanup() {
        view.reset();
        widget.reset();
        dialog.reset();
        stack.reset();
        SetMessageShower({});
    }

    // -------------------------------------------------------------- showing

    void rowsShowTheModel() {
        addRow("a");
        addRow("b", false);
        QCOMPARE(widget->topLevelItemCount(), 2);
        // Exclude words and filter share one column: "old" and "*.doc" are shown as
        // "<-old->*.doc".
        const QStringList texts{pathOf("b"), folderSpec("out"), "<-old->*.doc",
                                "No",        formatTexts.at(0), "idle"};
        for (int column = 0; column < texts.size(); ++column)
            QCOMPARE(item(1)->text(column), texts.at(column));
        QCOMPARE(item(0)->checkState(0), Qt::Checked);
        QCOMPARE(item(1)->checkState(0), Qt::Unchecked);
        // The new row is the focused and only selected one.
        QCOMPARE(widget->selectedItems(), QList<QTreeWidgetItem *>({item(1)}));
        QCOMPARE(widget->currentItem(), item(1));

        // Changed in the model alone and compared at once: the view has to follow within the call,
        // without an event loop.
        model->SetWatchStatus(0, WatchingStatus);
        QCOMPARE(item(0)->text(5), QString("watching"));
    }

    void loadedRowsAreShownInOneGo() {
        addRow("a");
        addRow("b");
        SaveWatchList(listFile(), *model);
        // Rows move up after each deletion, so row 0 is deleted until none is left. The file was
        // written before and still holds both.
        while (model->count() > 0)
            model->DeleteWatchRow(0);
        QCOMPARE(widget->topLevelItemCount(), 0);
        LoadWatchList(listFile(), *model);
        QCOMPARE(widget->topLevelItemCount(), 2);
        QCOMPARE(item(1)->text(0), pathOf("b"));
    }

    void checkBoxChangesOnlyTheRow() {
        addRow("a");
        // Works like a user's click on the box. The file must not appear, since saving belongs to
        // the commands.
        item(0)->setCheckState(0, Qt::Unchecked);
        QVERIFY(!model->WatchChecked(0));
        QVERIFY(!QFile::exists(listFile()));
        item(0)->setCheckState(0, Qt::Checked);
        QVERIFY(model->WatchChecked(0));
    }

    void selectionAndFocusReachTheModel() {
        for (const char *folder : {"a", "b", "c"})
            addRow(folder);
        select({0, 2});
        // The flags are read straight from the model's rows, right after the widget's selection
        // changed.
        QCOMPARE(model->rows.at(0).selected, true);
        QCOMPARE(model->rows.at(1).selected, false);
        QCOMPARE(model->rows.at(2).selected, true);
        QCOMPARE(model->FocusedRow(), 0);

        // Of three rows with 0 and 2 selected, the inversion leaves row 1.
        view->InvertSelection();
        QCOMPARE(widget->selectedItems(), QList<QTreeWidgetItem *>({item(1)}));
        QVERIFY(model->rows.at(1).selected && !model->rows.at(0).selected);
        view->SelectAll();
        QCOMPARE(widget->selectedItems().size(), 3);
    }

    // ------------------------------------------------------------- commands

    void commandsActOnTheSelectedRowsAndSave_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("saved");
        QTest::newRow("Check") << "Check" << QStringList{"a+", "b-", "c+"};
        QTest::newRow("Uncheck") << "Uncheck" << QStringList{"a-", "b-", "c-"};
        QTest::newRow("Delete") << "Delete" << QStringList{"b-"};
    }
    void commandsActOnTheSelectedRowsAndSave() {
        QFETCH(QString, command);
        QFETCH(QStringList, saved);
        // Rows "a" and "c" start in the state opposite to what Check or Uncheck will give them, so
        // the command has something to change. Row "b" is not selected and has to come out as "b-"
        // in all three cases.
        addRow("a", command == "Uncheck");
        addRow("b", false);
        addRow("c", command == "Uncheck");
        select({0, 2});
        // Calls the command by its name in the data row; invokeMethod returns false if the view
        // has no such invokable method. View and test share a thread, so the call is direct and
        // finished when it returns.
        QVERIFY(QMetaObject::invokeMethod(view.get(), command.toLatin1().constData()));
        QCOMPARE(sourcesInFile(), saved);
        QCOMPARE(widget->topLevelItemCount(), saved.size());
        for (int row = 0; row < saved.size(); ++row)
            QCOMPARE(item(row)->checkState(0) == Qt::Checked, saved.at(row).endsWith('+'));
    }

    void deleteStopsARunningWatch() {
        addRow("a");
        runtime->StartWatch();
        // A QPointer turns null when its object is destroyed, so the check below proves that
        // Delete also destroyed the monitor, and did so before returning.
        QPointer<QObject> monitor = model->WatchMonitor(0);
        QVERIFY(monitor);
        select({0});
        view->Delete();
        QCOMPARE(model->count(), 0);
        QVERIFY(!monitor);
        QCOMPARE(sourcesInFile(), QStringList());
    }

    void addWatch_data() {
        QTest::addColumn<int>("result");
        QTest::newRow("confirmed") << int(QDialog::Accepted);
        QTest::newRow("cancelled") << int(QDialog::Rejected);
    }
    void addWatch() {
        QFETCH(int, result);
        // Left unchecked so that the idle status checked at the end shows that adding a watch
        // starts the new row alone.
        addRow("a", false);
        QDir().mkpath(pathOf("new"));
        const DialogValues answer{"",    pathOf("new"), folderSpec("html"), "*.rtf",
                                  "tmp", "Yes",         formatTexts.at(1)};
        DialogValues shown;
        answerDialog(result, answer, &shown);
        view->AddWatch();
        QCOMPARE(dialogRuns, 1);
        QCOMPARE(shown.title, QString("Add Watch"));
        // After a cancel the model still has its one row and nothing was saved, although the
        // runner filled in the dialog.
        if (result != QDialog::Accepted) {
            QCOMPARE(model->count(), 1);
            QVERIFY(!QFile::exists(listFile()));
            return;
        }
        QCOMPARE(model->count(), 2);
        QVERIFY(model->WatchChecked(1));
        QCOMPARE(model->WatchDestination(1), folderSpec("html"));
        QCOMPARE(model->WatchFilterField(1), QString("<-tmp->*.rtf"));
        QCOMPARE(model->WatchSubFolder(1), QString("Yes"));
        QCOMPARE(model->WatchDestFormat(1), formatTexts.at(1));
        // Saved, then started at once; the unchecked row stays idle.
        QCOMPARE(sourcesInFile(), QStringList({"a-", "new+"}));
        QCOMPARE(model->WatchStatus(1), WatchingStatus);
        QCOMPARE(item(1)->text(5), QString("watching"));
        QCOMPARE(model->WatchStatus(0), IdleStatus);
        QCOMPARE(widget->selectedItems(), QList<QTreeWidgetItem *>({item(1)}));
    }

    void editWatchFillsTheDialogAndKeepsTheCheckMark_data() {
        QTest::addColumn<int>("result");
        QTest::newRow("confirmed") << int(QDialog::Accepted);
        QTest::newRow("cancelled") << int(QDialog::Rejected);
    }
    void editWatchFillsTheDialogAndKeepsTheCheckMark() {
        QFETCH(int, result);
        addRow("a", false);
        addRow("b", false);
        // addRow() leaves the last row focused, so the focus has to be moved back to the row to be
        // edited.
        select({0});
        QDir().mkpath(pathOf("c"));
        const DialogValues answer{"", pathOf("c"), folderSpec("html"), "*.txt",
                                  "", "Yes",       formatTexts.at(1)};
        DialogValues shown;
        answerDialog(result, answer, &shown);
        view->EditWatch();
        // The row's combined filter field has to arrive split again: "<-old->*.doc" gives the
        // filter "*.doc" and the exclude word "old".
        QCOMPARE(shown, (DialogValues{"Edit Watch", pathOf("a"), folderSpec("out"), "*.doc", "old",
                                      "No", formatTexts.at(0)}));
        if (result != QDialog::Accepted) {
            QCOMPARE(model->WatchSourcePath(0), pathOf("a"));
            QVERIFY(!QFile::exists(listFile()));
            return;
        }
        QCOMPARE(model->WatchSourcePath(0), pathOf("c"));
        // With no exclude words the field is the bare filter, without the "<-" and "->" marks.
        QCOMPARE(model->WatchFilterField(0), QString("*.txt"));
        QCOMPARE(model->WatchSubFolder(0), QString("Yes"));
        QCOMPARE(model->WatchDestFormat(0), formatTexts.at(1));
        QCOMPARE(item(0)->text(0), pathOf("c"));
        // Saved, its check mark kept, and not started.
        QCOMPARE(sourcesInFile(), QStringList({"c-", "b-"}));
        QCOMPARE(model->WatchStatus(0), IdleStatus);
    }

    void editWatchIsRefusedWhileTheWatchRuns() {
        addRow("a");
        runtime->StartWatch();
        select({0});
        view->EditWatch();
        // The refusal comes before the dialog is opened, not after it was answered.
        QCOMPARE(dialogRuns, 0);
        QCOMPARE(messages, QStringList({"Error, Before you edit this folder watcher, you must "
                                        "stop this folder watcher"}));
        // Once stopped, the same row can be edited: the default runner counts the dialog and
        // cancels it.
        view->StopWatch();
        QCOMPARE(model->WatchStatus(0), IdleStatus);
        view->EditWatch();
        QCOMPARE(dialogRuns, 1);
    }

    void editWatchWithoutAFocusedRowDoesNothing() {
        // The list is empty here, so there is neither a selected nor a focused row.
        view->EditWatch();
        QCOMPARE(dialogRuns, 0);
        QCOMPARE(messages, QStringList());
    }

    void doubleClickEditsTheRow() {
        addRow("a");
        addRow("b");
        // Emitting the signal does not move the focus as a real double click would, so row 0 is
        // made current by hand; after addRow() it would be row 1.
        select({0});
        DialogValues shown;
        answerDialog(QDialog::Rejected, {}, &shown);
        emit widget->itemDoubleClicked(item(0), 1);
        QCOMPARE(dialogRuns, 1);
        QCOMPARE(shown.source, pathOf("a"));
    }
};

QTEST_MAIN(TestWatchListView)
#include "test_watchlistview.moc"
