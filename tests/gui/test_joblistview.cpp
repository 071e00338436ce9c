// The job list in the window: the list widget over the model, filled through
// the two dialogs (their fields set by the test), and the commands that check,
// uncheck, delete and sort its entries.

#include "gui/addfoldersdialog.h"
#include "gui/destinationdialog.h"
#include "gui/joblistview.h"
#include "jobs/joblist.h"
#include "support/filenames.h"
#include "support/messagebox.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>
#include <memory>

namespace {

// Types the text into the named field of a dialog, whatever kind of field it is.
void SetField(QDialog &dialog, const char *name, const QString &text) {
    // Looks the field up by object name. When a check fails here, the macro marks the test as
    // failed and returns from this helper only, so the caller carries on.
    QWidget *field = dialog.findChild<QWidget *>(name);
    QVERIFY2(field, name);
    if (auto *edit = qobject_cast<QLineEdit *>(field))
        edit->setText(text);
    else if (auto *box = qobject_cast<QComboBox *>(field))
        box->setEditText(text);
    else
        QFAIL(name);
}

// click() acts as a user's click does: it emits the button's signals, and on a radio button it
// also clears the others of its group. A disabled button ignores it.
void Click(QDialog &dialog, const char *name) {
    auto *button = dialog.findChild<QAbstractButton *>(name);
    QVERIFY2(button, name);
    button->click();
}

// Reads what the user sees, from top to bottom. Comparing column 0 with Sources() shows whether
// the widget and the model hold the same entries in the same order.
QStringList ColumnTexts(const QTreeWidget &list, int column) {
    QStringList texts;
    for (int row = 0; row < list.topLevelItemCount(); ++row)
        texts << list.topLevelItem(row)->text(column);
    return texts;
}

// Reads the model's side of the same comparison, without going through the widget.
QStringList Sources(const TJobList &model) {
    QStringList sources;
    for (const TJobEntry &entry : model.entries)
        sources << entry.source;
    return sources;
}

} // namespace

// Each test drives a real TJobListView over a real widget, model and pair of dialogs. Only what
// would wait for a user is replaced: the file chooser returns chosenFiles, and dialogs are filled
// by runDialog() instead of being executed. Messages are collected in a list.
class TestJobListView : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<QTreeWidget> list;
    std::unique_ptr<TJobList> model;
    std::unique_ptr<TFormSetDestPath> destDialog;
    std::unique_ptr<TFormSelectFolder> folderDialog;
    // Works on the four objects above, which it is given by pointer or reference and does not own.
    // It must be created after them and destroyed before them.
    std::unique_ptr<TJobListView> view;
    // Each message shown adds one element, so the size of the list tells how many boxes a user
    // would have had to close.
    QStringList messages;
    QStringList chosenFiles;
    // The source the folder dialog showed each time it opened.
    QStringList shownSources;
    // The counters show how often the user would have been asked. The two results below them
    // decide whether the next dialog ends as accepted or cancelled.
    int destDialogRuns = 0;
    int folderDialogRuns = 0;
    int destDialogResult = QDialog::Accepted;
    int folderDialogResult = QDialog::Accepted;

    QString pathOf(const QString &name) const { return root->filePath(name); }

    // Fills the file with "size" bytes, so that a test knows what the size column must show.
    // Returns the full path, or an empty string if the file could not be opened. Writing the same
    // name again replaces the file.
    QString writeFile(const QString &name, int size) {
        QFile file(pathOf(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(QByteArray(size, 'x'));
        return file.fileName();
    }

    // Creates missing parents too, and an existing folder does no harm, so "docs/a" works whether
    // or not "docs" is there.
    QString makeFolder(const QString &name) {
        QDir(root->path()).mkpath(name);
        return pathOf(name);
    }

    // The fields as a user would fill them: an output folder for files; a
    // source folder, a filter, exclude words and sub-folders for folders.
    int runDialog(QDialog &dialog) {
        // The address of the dialog tells which of the two it is. The fields are filled even when
        // the result will be a rejection, so a cancelled test also proves that the filled fields
        // are not used.
        if (&dialog == destDialog.get()) {
            ++destDialogRuns;
            SetField(dialog, "EditDestPath", pathOf("out"));
            Click(dialog, "RadioButtonAppointedFilePath");
            return destDialogResult;
        }
        if (&dialog == folderDialog.get()) {
            ++folderDialogRuns;
            // Noted before any field is touched, so it is what the view itself put there.
            shownSources << folderDialog->SourcePath();
            // An empty source is the plain "add folder" case and is typed in. For a dropped folder
            // the field is already filled and must be left alone, or each drop would turn into
            // "docs".
            if (shownSources.last().isEmpty())
                SetField(dialog, "EditSourcePath", pathOf("docs"));
            // Mixes both separators on purpose: the text is stored as typed after a drop, but
            // split into one mask per line by AddFolders().
            SetField(dialog, "ComboBoxFileExt", "*.doc,*.rtf;*.txt");
            SetField(dialog, "ComboBoxExcludeWords", "old;backup");
            SetField(dialog, "EditDestPath", pathOf("html"));
            Click(dialog, "RadioButtonAppointedFilePath");
            Click(dialog, "RadioButtonYesSub");
            return folderDialogResult;
        }
        return QDialog::Rejected;
    }

    // Creates the files and passes them to the view as the user's choice. The returned list keeps
    // the order of the input and includes files the view refuses, so its indexes match the input
    // and not the rows.
    QStringList addFiles(const QList<QPair<QString, int>> &files) {
        chosenFiles.clear();
        for (const auto &[name, size] : files)
            chosenFiles << writeFile(name, size);
        view->AddFiles();
        return chosenFiles;
    }

    // Selects through the widget, as a user would, so that the view gets to pass the selection on
    // to the model. The rows must exist, since topLevelItem() returns null for others.
    void selectRows(const QList<int> &rows) {
        list->clearSelection();
        for (int row : rows)
            list->topLevelItem(row)->setSelected(true);
    }

    // The dialog keeps its fields after it has run, so the expected destination can be read from
    // it instead of being spelt out in each test.
    QString destSpec() const { return destDialog->DestinationSpec(); }

  private slots:
    void init() {
        root = std::make_unique<QTemporaryDir>();
        QVERIFY(root->isValid());
        makeFolder("docs");
        makeFolder("out");
        makeFolder("html");
        messages.clear();
        shownSources.clear();
        // The function captures this test object and is stored outside it, which is why cleanup()
        // has to take it back.
        SetMessageShower([this](const QString &text) { messages << text; });
        list = std::make_unique<QTreeWidget>();
        model = std::make_unique<TJobList>();
        destDialog = std::make_unique<TFormSetDestPath>();
        folderDialog = std::make_unique<TFormSelectFolder>();
        // Comes after the objects it refers to. The two replacements that follow must be in place
        // before a command runs, or a modal dialog would stop the test.
        view = std::make_unique<TJobListView>(list.get(), *model, *destDialog, *folderDialog);
        view->ChooseFiles = [this] { return chosenFiles; };
        view->RunDialog = [this](QDialog &dialog) { return runDialog(dialog); };
        // Qt Test uses one object for all the tests, so counters and results keep their last
        // values unless they are set here.
        destDialogRuns = folderDialogRuns = 0;
        destDialogResult = folderDialogResult = QDialog::Accepted;
    }
    void cleanup() {
        // The view goes first because it refers to the dialogs, the widget and the model. The
        // temporary folder goes last, and its files with it.
        view.reset();
        destDialog.reset();
        folderDialog.reset();
        list.reset();
        model.reset();
        SetMessageShower({});
        root.reset();
    }

    void listIsSetUp() {
        QCOMPARE(list->columnCount(), 6);
        QStringList headers;
        QList<int> widths;
        for (int column = 0; column < 6; ++column) {
            headers << list->headerItem()->text(column);
            widths << list->columnWidth(column);
        }
        QCOMPARE(headers, QStringList({"Source File", "Convert to", "Sub-Folder", "Type", "Size",
                                       "Modify Time"}));
        QCOMPARE(widths, QList<int>({180, 180, 180, 80, 80, 80}));
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        // In an item view drops arrive at the viewport, so that is the widget that has to accept
        // them.
        QVERIFY(list->viewport()->acceptDrops());
        QCOMPARE(TJobListView::FileDialogFilters(),
                 QString("All supported documents (*.doc *.docx *.rtf *.txt);;"
                         "Doc Files (*.doc *.docx);;Rtf Files (*.rtf);;Text Files (*.txt);;"
                         "All Files (*)"));
    }

    void addFilesThroughTheDialog() {
        QSignalSpy status(view.get(), &TJobListView::statusTextChanged);
        // Four names go in and three entries are expected. The name at index 1 starts with "~" and
        // drops out, so the rows match indexes 0, 2 and 3.
        const QStringList files =
            addFiles({{"a.doc", 100}, {"~$a.doc", 5}, {"b.rtf", 20}, {"a.doc", 100}});
        QCOMPARE(destDialogRuns, 1);
        QVERIFY(destSpec().contains(pathOf("out")));

        // "~" is refused silently; the same file twice gives two entries.
        const QStringList expected = {files[0], files[2], files[3]};
        QCOMPARE(ColumnTexts(*list, 0), expected);
        QCOMPARE(Sources(*model), expected);
        QCOMPARE(ColumnTexts(*list, 1), QStringList(3, destSpec()));
        QCOMPARE(ColumnTexts(*list, 2), QStringList(3, QString()));
        QCOMPARE(ColumnTexts(*list, 4), QStringList({"100", "20", "100"}));
        // The files have just been written, so their time is not known in advance; it is enough
        // that one is shown.
        QVERIFY(!list->topLevelItem(0)->text(5).isEmpty());
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(list->topLevelItem(row)->checkState(0), Qt::Checked);
            QVERIFY(model->entries[row].checked);
        }
        // The last one added is the focused and only selected entry.
        QCOMPARE(list->currentItem(), list->topLevelItem(2));
        QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem *>({list->topLevelItem(2)}));
        QVERIFY(model->entries[2].selected && !model->entries[0].selected);
        QVERIFY(messages.isEmpty());
        QVERIFY(!status.isEmpty());
        // Adding may report the count more than once on the way. Only the last report has to be
        // right.
        QCOMPARE(status.last().first().toString(), QString("Total 3 files, 3 checked"));
    }

    void cancelAddsNothing_data() {
        QTest::addColumn<bool>("filesChosen");
        QTest::addColumn<int>("dialogResult");
        QTest::addColumn<int>("dialogRuns");
        // With no file chosen there is nothing to ask a destination for, so the second dialog must
        // not appear. The accepted result in this row would let entries through if it did.
        QTest::newRow("open dialog cancelled") << false << int(QDialog::Accepted) << 0;
        QTest::newRow("destination cancelled") << true << int(QDialog::Rejected) << 1;
    }
    void cancelAddsNothing() {
        QFETCH(bool, filesChosen);
        QFETCH(int, dialogResult);
        QFETCH(int, dialogRuns);
        destDialogResult = dialogResult;
        chosenFiles.clear();
        if (filesChosen)
            chosenFiles << writeFile("a.doc", 1);
        view->AddFiles();
        QCOMPARE(destDialogRuns, dialogRuns);
        QCOMPARE(list->topLevelItemCount(), 0);
        QCOMPARE(model->count(), 0);
    }

    void addFolderThroughTheDialog() {
        // No folder was dropped, so the dialog opens with an empty source and runDialog() types in
        // "docs".
        view->AddFolders();
        QCOMPARE(folderDialogRuns, 1);
        QCOMPARE(ColumnTexts(*list, 0), QStringList({pathOf("docs")}));
        QCOMPARE(ColumnTexts(*list, 1), QStringList({folderDialog->DestinationSpec()}));
        QVERIFY(folderDialog->DestinationSpec().contains(pathOf("html")));
        // Stored a mask per line, shown on one line.
        QCOMPARE(StoredSubFolderText(model->entries[0]),
                 QString("Convert(*.doc\n*.rtf\n*.txt)<-old;backup->"));
        QCOMPARE(ColumnTexts(*list, 2),
                 QStringList({"Convert(*.doc; *.rtf; *.txt)<-old;backup->"}));
        QCOMPARE(ColumnTexts(*list, 3), QStringList({"folder"}));
        // A folder has no size of its own, so its cell stays empty instead of showing 0.
        QCOMPARE(ColumnTexts(*list, 4), QStringList({QString()}));

        QVERIFY(model->entries[0].folder);
        QVERIFY(model->entries[0].includeSubFolders);
        QCOMPARE(model->entries[0].mask, QString("*.doc\n*.rtf\n*.txt"));
        QCOMPARE(model->entries[0].excludeWords, QString("old;backup"));

        folderDialogResult = QDialog::Rejected;
        // The dialog is filled in just as before but cancelled, so the one entry from the first
        // call is all there is.
        view->AddFolders();
        QCOMPARE(model->count(), 1);
    }

    // A folder job's masks do not make its row, nor the rows that share its
    // height, taller than a line.
    void aFolderRowIsOneLineTall() {
        view->AddFolders();
        addFiles({{"a.doc", 1}});
        list->resize(800, 300);
        // Row heights come from the layout, so the list must really be on screen before they are
        // measured.
        list->show();
        QVERIFY(QTest::qWaitForWindowExposed(list.get()));
        const int oneLine = list->fontMetrics().height();
        for (int row = 0; row < 2; ++row) {
            const int height = list->visualItemRect(list->topLevelItem(row)).height();
            // The stored text has three masks on three lines. Shown that way a row would be about
            // three lines tall, well over the limit of two; the margins around a single line still
            // fit below it.
            QVERIFY2(height >= oneLine && height < 2 * oneLine,
                     qPrintable(QString::number(height)));
        }
    }

    void checkUncheckDeleteTheSelection() {
        const QStringList files =
            addFiles({{"1.txt", 1}, {"2.txt", 2}, {"3.txt", 3}, {"4.txt", 4}});
        // Created after the files were added, so it records only the changes made from here on.
        QSignalSpy status(view.get(), &TJobListView::statusTextChanged);

        selectRows({1, 3});
        view->Uncheck();
        // All four start checked, and clearing rows 1 and 3 leaves two.
        QCOMPARE(status.takeLast().at(0).toString(), QString("Total 4 files, 2 checked"));
        QCOMPARE(model->checkedCount(), 2);
        QVERIFY(!model->entries[1].checked && !model->entries[3].checked);
        QCOMPARE(list->topLevelItem(1)->checkState(0), Qt::Unchecked);
        QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Checked);

        // A click on a check box writes through to the model.
        list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        QVERIFY(!model->entries[0].checked);
        // Clearing the box of row 0 as well leaves row 2 as the only checked one.
        QCOMPARE(view->StatusText(), QString("Total 4 files, 1 checked"));

        selectRows({0, 1});
        view->Check();
        // Rows 0 and 1 are checked again and row 2 still is, which makes three. Row 3 stays
        // unchecked.
        QCOMPARE(status.takeLast().at(0).toString(), QString("Total 4 files, 3 checked"));
        QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Checked);

        selectRows({0, 2});
        view->Delete();
        // Deleting rows 0 and 2 leaves "2.txt", which is checked, and "4.txt", which is not. The
        // rows must be removed by what they were before the deletion, although the second one
        // moves up when the first is gone.
        QCOMPARE(status.takeLast().at(0).toString(), QString("Total 2 files, 1 checked"));
        QCOMPARE(ColumnTexts(*list, 0), QStringList({files[1], files[3]}));
        QCOMPARE(Sources(*model), QStringList({files[1], files[3]}));
        QCOMPARE(list->topLevelItem(1)->checkState(0), Qt::Unchecked);
        QVERIFY(!model->entries[1].checked);
    }

    // A source whose name is not UTF-8 shows its bytes as "\xff"; the entry
    // keeps the name that finds the file.
    void namesThatAreNotUtf8ShowTheirBytes() {
        // The bytes 0xff and 0xfe cannot occur in UTF-8, so this name has no ordinary QString form
        // and is put together as raw bytes.
        const QByteArray raw = QFile::encodeName(root->path()) + "/bad\xff\xfe.doc";
        // The standard library takes the bytes as they are, so the file on disk gets exactly this
        // name.
        QVERIFY(std::filesystem::copy_file(SystemPath(writeFile("plain.doc", 1)),
                                           std::filesystem::path(raw.toStdString())));
        // The decoded form is the one the program keeps: AddJob() must find the file by it. The
        // list shows the escaped form, which is for reading only.
        const QString source = DecodeFileName(raw);
        QVERIFY(model->AddJob(true, source, "Same File Path", {}, {}, false).error.isEmpty());
        view->ReloadRows();
        QCOMPARE(ColumnTexts(*list, 0), QStringList{root->path() + "/bad\\xff\\xfe.doc"});
        QCOMPARE(Sources(*model), QStringList{source});
    }

    // Every change of the list's entries or check marks shows in the count.
    void statusTextFollowsEveryChange_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        // Each case starts from one entry, which is unchecked except in "box cleared". Two added
        // files therefore give 3 files with 2 checked, and the first entry is the one missing from
        // the count.
        QTest::newRow("files added") << "files" << "Total 3 files, 2 checked";
        QTest::newRow("folder added") << "folder" << "Total 2 files, 1 checked";
        QTest::newRow("paths dropped") << "drop" << "Total 3 files, 2 checked";
        QTest::newRow("box ticked") << "tick" << "Total 1 files, 1 checked";
        QTest::newRow("box cleared") << "untick" << "Total 1 files, 0 checked";
        QTest::newRow("model reloaded") << "reload" << "Total 2 files, 1 checked";
    }
    void statusTextFollowsEveryChange() {
        QFETCH(QString, change);
        QFETCH(QString, expected);
        model->AddJob(change != "tick", writeFile("0.doc", 1), "Same File Path", {}, {}, false);
        // Has the last word on the starting check mark, whatever AddJob() was given above. It
        // changes the model alone, so the rows are reloaded next to bring the widget into line
        // before the spy starts.
        model->entries[0].checked = change == "untick";
        view->ReloadRows();
        QSignalSpy status(view.get(), &TJobListView::statusTextChanged);
        if (change == "files")
            addFiles({{"a.doc", 1}, {"b.doc", 1}});
        else if (change == "folder")
            view->AddFolders();
        else if (change == "drop")
            view->AddDroppedPaths({writeFile("c.doc", 1), makeFolder("docs/c")});
        else if (change == "tick" || change == "untick")
            list->topLevelItem(0)->setCheckState(0, change == "tick" ? Qt::Checked : Qt::Unchecked);
        else if (change == "reload") {
            // Adding to the model does not go through the view. The new count is due when the rows
            // are reloaded.
            model->AddJob(true, writeFile("d.doc", 1), "Same File Path", {}, {}, false);
            view->ReloadRows();
        }
        QVERIFY(!status.isEmpty());
        QCOMPARE(status.last().first().toString(), expected);
        QCOMPARE(view->StatusText(), expected);
    }

    void doubleClickEditsTheRowDestination_data() {
        QTest::addColumn<int>("result");
        QTest::newRow("accepted") << int(QDialog::Accepted);
        QTest::newRow("cancelled") << int(QDialog::Rejected);
    }
    void doubleClickEditsTheRowDestination() {
        QFETCH(int, result);
        model->AddJob(true, writeFile("a.doc", 1), "Same File Path", {}, {}, false);
        model->AddJob(true, writeFile("b.doc", 1), "Same File Path", {}, {}, false);
        view->ReloadRows();
        destDialogResult = result;
        // Emits the widget's signal directly, with no mouse involved. The column is 2, not the
        // destination's own column 1, so a double click elsewhere in the row must open the dialog
        // as well.
        emit list->itemDoubleClicked(list->topLevelItem(1), 2);

        QCOMPARE(destDialogRuns, 1);
        // After a cancel the dialog still holds the typed folder, so the entry must keep its old
        // text and not take what the dialog has.
        const QString edited = result == QDialog::Accepted ? destSpec() : "Same File Path";
        QCOMPARE(model->entries[1].destinationSpec, edited);
        QCOMPARE(model->entries[0].destinationSpec, QString("Same File Path"));
        QCOMPARE(ColumnTexts(*list, 1), QStringList({"Same File Path", edited}));
    }

    void selectAllAndInvert() {
        addFiles({{"1.txt", 1}, {"2.txt", 2}, {"3.txt", 3}});
        selectRows({1});
        view->InvertSelection();
        // One of three rows was selected, so inverting leaves the other two.
        QCOMPARE(list->selectedItems().size(), 2);
        QVERIFY(!list->topLevelItem(1)->isSelected());
        QVERIFY(model->entries[0].selected && !model->entries[1].selected);
        view->SelectAll();
        QCOMPARE(list->selectedItems().size(), 3);
        QVERIFY(model->entries[1].selected);
    }

    void sortingToggles_data() {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QStringList>("names");
        // What SortDescending() must return after the clicks. It is the direction the next click
        // will use, not the one just applied: after one ascending sort it is true.
        QTest::addColumn<bool>("descendingNext");
        // Sizes: a.txt 100, B.txt 20, c.txt 3. Size sorts as text.
        QTest::newRow("size ascending") << QList<int>{4} << QStringList{"a", "B", "c"} << true;
        // As text "100" comes before "20" and "20" before "3", so ascending gives a, B, c although
        // a.txt is the largest. The second click turns that round.
        QTest::newRow("size descending") << QList<int>{4, 4} << QStringList{"c", "B", "a"} << false;
        QTest::newRow("the flag flips whatever the column")
            << QList<int>{4, 0} << QStringList{"c", "B", "a"} << false;
        QTest::newRow("third click ascends")
            << QList<int>{4, 4, 0} << QStringList{"a", "B", "c"} << true;
    }
    void sortingToggles() {
        QFETCH(QList<int>, clicks);
        QFETCH(QStringList, names);
        QFETCH(bool, descendingNext);
        // Added in reverse order, so an ascending sort has work to do. The last one added, a.txt,
        // is the selected and current row, and the checks at the end follow it to its new place.
        addFiles({{"c.txt", 3}, {"B.txt", 20}, {"a.txt", 100}});
        list->topLevelItem(0)->setCheckState(0, Qt::Unchecked); // c.txt
        // Emits the header's signal as a click on the column title would, once for each entry in
        // the list.
        for (int column : clicks)
            list->header()->sectionClicked(column);
        QCOMPARE(view->SortColumn(), clicks.last());
        QCOMPARE(view->SortDescending(), descendingNext);

        QStringList expected;
        for (const QString &name : names)
            expected << pathOf(name + ".txt");
        QCOMPARE(ColumnTexts(*list, 0), expected);
        QCOMPARE(Sources(*model), expected);
        // Check marks, selection and model travel with their rows.
        const int cRow = int(names.indexOf("c"));
        QCOMPARE(list->topLevelItem(cRow)->checkState(0), Qt::Unchecked);
        QVERIFY(!model->entries[cRow].checked);
        const int aRow = int(names.indexOf("a"));
        QVERIFY(list->topLevelItem(aRow)->isSelected());
        QVERIFY(model->entries[aRow].selected);
        QCOMPARE(list->currentItem(), list->topLevelItem(aRow));
    }

    void comparisonFoldsOnlyAsciiLetters_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("sign");
        QTest::newRow("case of a-z ignored") << "ABC"
                                             << "abc" << 0;
        QTest::newRow("digits as text") << "100"
                                        << "20" << -1;
        // Tells the direction of the folding. "B" (0x42) comes before "_" (0x5F), but "b" (0x62)
        // comes after it, so the result is negative only if letters are compared as capitals.
        QTest::newRow("letters as capitals before _") << "ab"
                                                      << "a_" << -1;
        // The letters are equal once case is ignored, and the shorter text then comes first.
        QTest::newRow("prefix first") << "a"
                                      << "A.txt" << -1;
        // U+00C9 comes before U+00E9. Folding these as well would make them equal and give 0.
        QTest::newRow("other letters by code")
            << QString::fromUtf8("É") << QString::fromUtf8("é") << -1;
    }
    void comparisonFoldsOnlyAsciiLetters() {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, sign);
        const int result = CompareJobTexts(left, right);
        // Reduces the result to -1, 0 or 1, since only its sign is part of what is expected.
        QCOMPARE((result > 0) - (result < 0), sign);
        // Swapping the arguments must give exactly the opposite number. A sort needs that symmetry
        // to give a consistent order.
        QCOMPARE(-CompareJobTexts(right, left) == result, true);
    }

    void dropAsksOncePerKind() {
        const QString file1 = writeFile("1.doc", 1);
        const QString file2 = writeFile("2.rtf", 2);
        const QString file3 = writeFile("3.txt", 3);
        const QString folder1 = makeFolder("docs/a");
        // The "~" that gets a file refused does not count for a folder: this one must be added.
        const QString folder2 = makeFolder("~drafts");
        // Files and folders alternate, so the test shows both that each dialog appears once for
        // all of its kind and that the entries keep the order of the drop.
        const QStringList paths = {file1, folder1, file2, folder2, file3};
        view->AddDroppedPaths(paths);

        QCOMPARE(destDialogRuns, 1);
        QCOMPARE(folderDialogRuns, 1);
        QCOMPARE(Sources(*model), paths);
        QCOMPARE(ColumnTexts(*list, 0), paths);
        // The filter of a drop is stored as typed.
        const QString folderText = "Convert(*.doc,*.rtf;*.txt)<-old;backup->";
        QCOMPARE(ColumnTexts(*list, 2), QStringList({"", folderText, "", folderText, ""}));
        QCOMPARE(ColumnTexts(*list, 1),
                 QStringList({destSpec(), folderDialog->DestinationSpec(), destSpec(),
                              folderDialog->DestinationSpec(), destSpec()}));
        QVERIFY(messages.isEmpty());
    }

    void cancelEndsTheDrop_data() {
        QTest::addColumn<bool>("cancelFolders");
        QTest::addColumn<int>("added");
        // The first file is added before the folder asks for its settings. Cancelling there ends
        // the drop, so "2.doc" is left out although the destination for files is already known.
        QTest::newRow("folder settings cancelled") << true << 1;
        // The first file already asks for the destination, so a cancel there adds nothing and the
        // folder dialog is never reached.
        QTest::newRow("destination cancelled") << false << 0;
    }
    void cancelEndsTheDrop() {
        QFETCH(bool, cancelFolders);
        QFETCH(int, added);
        (cancelFolders ? folderDialogResult : destDialogResult) = QDialog::Rejected;
        const QString file1 = writeFile("1.doc", 1);
        const QString picture = writeFile("z.png", 3);
        view->AddDroppedPaths({file1, makeFolder("docs/a"), writeFile("2.doc", 2), picture});
        QCOMPARE(model->count(), added);
        QCOMPARE(list->topLevelItemCount(), added);
        QCOMPARE(destDialogRuns, 1);
        QCOMPARE(folderDialogRuns, cancelFolders ? 1 : 0);
        // A refused file is told of even when its turn never came.
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages.first().contains(picture));
    }

    void refusedPathsInADrop() {
        const QString missing = pathOf("gone/report.doc");
        // The "~" file is passed over in silence, and the missing path is treated as a folder. So
        // the one dialog and the one message both belong to the missing path.
        view->AddDroppedPaths({writeFile("~$report.doc", 1), missing});
        QCOMPARE(model->count(), 0);
        QCOMPARE(list->topLevelItemCount(), 0);
        // A path that does not exist counts as a folder.
        QCOMPARE(folderDialogRuns, 1);
        QCOMPARE(messages, QStringList({QString("Error, \"%1\" is not exists!").arg(missing)}));
    }

    // Whatever the number of paths, what could not be added is told in one
    // message, a line each, after the paths that could were added.
    void pathsNotAddedAreToldTogether_data() {
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<int>("missing");
        QTest::newRow("dropped, one") << true << 1;
        // Large enough that a box for each path would be unusable; the result must still be a
        // single message.
        QTest::newRow("dropped, many") << true << 300;
        QTest::newRow("chosen, many") << false << 300;
    }
    void pathsNotAddedAreToldTogether() {
        QFETCH(bool, dropped);
        QFETCH(int, missing);
        // A good file stands at each end of the list, so paths that fail must not stop the ones
        // after them.
        QStringList paths{writeFile("1.doc", 1)};
        QStringList errors;
        for (int i = 0; i < missing; ++i) {
            paths << pathOf(QString("gone/%1.doc").arg(i));
            errors << QString("Error, \"%1\" is not exists!").arg(paths.last());
        }
        paths << writeFile("2.doc", 2);
        if (dropped) {
            view->AddDroppedPaths(paths);
        } else {
            chosenFiles = paths;
            view->AddFiles();
        }
        QCOMPARE(Sources(*model), QStringList({pathOf("1.doc"), pathOf("2.doc")}));
        // The message list has exactly one element, with the errors on separate lines in the order
        // of the paths.
        QCOMPARE(messages, QStringList{errors.join(u'\n')});
    }

    void droppedFolderIsTheDialogsSource() {
        const QString folder1 = makeFolder("docs/a");
        const QString folder2 = makeFolder("docs/b");
        view->AddDroppedPaths({writeFile("1.doc", 1), folder1, folder2});
        // The dialog opens once, showing the first folder. Its settings serve the second folder
        // too, but each entry keeps its own path as its source.
        QCOMPARE(shownSources, QStringList({folder1}));
        QCOMPARE(Sources(*model).mid(1), QStringList({folder1, folder2}));
    }

    void sourceEditedInTheDialogIsTaken() {
        const QString other = makeFolder("docs/other");
        // Changes the source before the usual filling. runDialog() then finds the field filled and
        // leaves it, so the entry must name the edited folder and not the dropped one.
        view->RunDialog = [&](QDialog &dialog) {
            SetField(dialog, "EditSourcePath", other);
            return runDialog(dialog);
        };
        view->AddDroppedPaths({makeFolder("docs/a")});
        QCOMPARE(Sources(*model), QStringList({other}));
    }

    void filesOfOtherKindsAreRefused_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("refused");
        QTest::newRow("picture only")
            << QStringList{"a.png"} << QStringList{} << QStringList{"a.png"};
        QTest::newRow("mixed, any case")
            << QStringList{"1.doc", "a.png", "2.DOCX", "b.pdf", "3.Rtf", "4.txt"}
            << QStringList{"1.doc", "2.DOCX", "3.Rtf", "4.txt"} << QStringList{"a.png", "b.pdf"};
        // The whole of the last suffix counts: "docm" only resembles a known kind, and "x.doc.bak"
        // ends in "bak".
        QTest::newRow("no suffix, near suffix")
            << QStringList{"README", "x.docm", "x.doc.bak"} << QStringList{}
            << QStringList{"README", "x.docm", "x.doc.bak"};
    }
    void filesOfOtherKindsAreRefused() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, added);
        QFETCH(QStringList, refused);
        QStringList paths;
        for (const QString &name : names)
            paths << writeFile(name, 1);
        view->AddDroppedPaths(paths);

        QStringList addedPaths;
        for (const QString &name : added)
            addedPaths << pathOf(name);
        QCOMPARE(Sources(*model), addedPaths);
        // When every file is refused there is nothing to convert, so the user must not be asked
        // for a destination.
        QCOMPARE(destDialogRuns, added.isEmpty() ? 0 : 1);
        QCOMPARE(messages.size(), 1);
        for (const QString &name : refused)
            QVERIFY2(messages.first().contains(pathOf(name)), qPrintable(messages.first()));
        // Accepted files must not be listed among the refused ones.
        for (const QString &path : addedPaths)
            QVERIFY2(!messages.first().contains(path), qPrintable(messages.first()));
    }

    // A refused name is one line of the message, whatever it holds.
    void refusedNameWithALineBreakStaysOneLine() {
        // A line break is legal in a Unix file name. Shown as it is, it would split one name into
        // two lines.
        const QString path = writeFile("two\nlines.png", 1);
        view->AddDroppedPaths({path});
        QCOMPARE(messages.size(), 1);
        const QStringList lines = messages.first().split(u'\n');
        // One line of introduction and one for the name. The break itself appears as a backslash
        // and an "n".
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.last(), pathOf("two\\nlines.png"));
    }

    void filesDroppedOnTheList() {
        const QString file = writeFile("1.doc", 1);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        QWidget *viewport = list->viewport();
        // A drop is preceded by an enter event that the target has to accept, so both are sent, in
        // that order, to the viewport.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &drop);
        QVERIFY(drop.isAccepted());
        // Waits for the entry instead of expecting it at once, so the view is free to do the work
        // after the drop event has returned.
        QTRY_COMPARE(model->count(), 1);
        QCOMPARE(ColumnTexts(*list, 0), QStringList({file}));

        // An address whose escapes are bytes that are not UTF-8 names the file of those bytes.
        const QByteArray raw = QFile::encodeName(root->path()) + "/bad\xff.doc";
        QVERIFY(
            std::filesystem::copy_file(SystemPath(file), std::filesystem::path(raw.toStdString())));
        QMimeData bytes;
        // The byte 0xff becomes "%FF" in the address, while the slashes are kept so that it still
        // reads as a path.
        bytes.setUrls({QUrl::fromEncoded("file://" + raw.toPercentEncoding("/"))});
        QDragEnterEvent enterBytes(QPoint(5, 5), Qt::CopyAction, &bytes, Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &enterBytes);
        QDropEvent dropBytes(QPointF(5, 5), Qt::CopyAction, &bytes, Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &dropBytes);
        QTRY_COMPARE(model->count(), 2);
        // The entry must hold the same decoded name as the bytes on disk give, or the file could
        // not be found later.
        QCOMPARE(Sources(*model).last(), DecodeFileName(raw));

        // Plain text carries no file address, so the list must turn the drag away as it enters.
        QMimeData text;
        text.setText("not a file");
        QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, {});
        QCoreApplication::sendEvent(viewport, &refused);
        QVERIFY(!refused.isAccepted());
    }
};

QTEST_MAIN(TestJobListView)
#include "test_joblistview.moc"
