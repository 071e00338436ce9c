/*
 * Drives the two destination dialogs, TFormSetDestPath and TFormSelectFolder, through their
 * widgets and checks what a user would get: the composed destination spec, the validation
 * messages, the pattern preview, the field history and the help memo. Controls are looked up by
 * object name, so those names are part of what the tests rely on. The clock, locale and message
 * hooks are replaced once for the whole run, which makes previews repeatable and turns message
 * boxes into entries of a list. That list is emptied before each test row. Folder browser and
 * catalog hooks are set inside the tests that need them and cleared there again.
 */
#include "gui/addfoldersdialog.h"
#include "gui/destinationdialog.h"
#include "gui/dialogsupport.h"
#include "jobs/destination.h"
#include "jobs/filelib.h"
#include "jobs/namepattern.h"
#include "support/catalog.h"
#include "support/messagebox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <memory>

namespace {

// The expected previews are worked out from this moment: mmddyy gives 081913 and hh-nn-ss gives
// 14-05-09.
const QDateTime fixedNow(QDate(2013, 8, 19), QTime(14, 5, 9, 123));
// The preview label puts "=" before its text; this wording stands there when the pattern is a
// plain "*".
const QString noPatternPreview = "=the file name without file extension";
const QString emptyDestMessage = "Destination File Path can not be empty!";
const QString emptySourceMessage = "Source File Path can not be empty!";

// Searches the whole widget tree by type and object name. A missing child ends the test program
// through qFatal, so callers use the result without a null check. The dialog keeps ownership.
template <class T> T *Child(QWidget *dialog, const char *name) {
    T *child = dialog->findChild<T *>(QString::fromLatin1(name));
    if (!child)
        qFatal("no child %s", name);
    return child;
}

// QVERIFY returns only from this helper: a window that is not exposed marks the test as failed,
// but the calling test runs on. Exposed does not mean active, so tests that depend on focus also
// wait for activation.
void ShowAndWait(QDialog &dialog) {
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
}

// Clicks near the left end, where check boxes and radio buttons take clicks.
void Click(QWidget *dialog, const char *name) {
    auto *button = Child<QAbstractButton>(dialog, name);
    // A button 200 pixels wide is clicked at x = 8, one 10 pixels wide at x = 5, so the point
    // stays inside narrow buttons too.
    const QPoint point(qMin(8, button->width() / 2), button->height() / 2);
    QTest::mouseClick(button, Qt::LeftButton, {}, point);
}

// Replaces the whole text of the editable box in one step, without key events and without adding
// an item to its list.
void SetPattern(QWidget *dialog, const QString &pattern) {
    Child<QComboBox>(dialog, "ComboBoxSpecialDestFileName")->setEditText(pattern);
}

QString PreviewText(QWidget *dialog) {
    return Child<QLabel>(dialog, "LabelSpecialDestFileName")->text();
}

// Chooses the destination of either dialog: the folder is typed into
// EditDestPath (a line edit or an editable combo box).
void ChooseSpecified(QWidget *dialog, const QString &folder) {
    // The click makes the choice explicit. With an empty folder the text set below may change
    // nothing, so it could not be relied on to switch the radio button.
    Click(dialog, "RadioButtonAppointedFilePath");
    // TFormSetDestPath has a line edit under this name and TFormSelectFolder a combo box, so the
    // lookup goes by type and must tolerate a null result here.
    if (auto *edit = dialog->findChild<QLineEdit *>("EditDestPath"))
        edit->setText(folder);
    else
        Child<QComboBox>(dialog, "EditDestPath")->setEditText(folder);
}

// Moving the focus here also takes it from the field that had it, which is how the tests "leave" a
// field. hasFocus needs an active window, and the check is retried because focus may arrive late.
void EnterField(QWidget *field) {
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
}

// Moves the mouse to a point where no control lies.
void MoveOverDialogSurface(QDialog &dialog) {
    const QPoint corner(2, 2);
    // Guards the premise of the move: if a layout change put a control at (2, 2), the mouse would
    // be over that control and the test would no longer prove anything about leaving the group.
    QVERIFY(!dialog.childAt(corner));
    QTest::mouseMove(&dialog, corner);
}

} // namespace

// Each private slot is a test, apart from the setup and cleanup slots and those ending in _data,
// which supply rows to the test of the same name. QTest runs init before every row, so a message
// from one row cannot satisfy or spoil the next.
class TestDialogs : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // Previews depend on both the time and the locale, so both are pinned before a dialog is
        // built.
        SetNameClock([] { return fixedNow; });
        SetNameLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        // Texts are recorded in the order shown, which lets tests check both their number and
        // their sequence.
        SetMessageShower([this](const QString &text) { messages << text; });
    }
    void init() { messages.clear(); }
    void cleanupTestCase() {
        SetNameClock({});
        SetNameLocale(std::nullopt);
        SetMessageShower({});
        // Tests clear the browser themselves at their end, but a failed check returns early and
        // skips that, so it is cleared here as well.
        SetFolderBrowser({});
    }

    // Follows the choice both ways: typing switches to the specified path, and the radio buttons
    // then disable or enable the field and its browse button.
    void typingIntoDestFieldChoosesSpecifiedPath() {
        TFormSetDestPath dialog;
        ShowAndWait(dialog);
        auto *same = Child<QRadioButton>(&dialog, "RadioButtonSourceFilePath");
        auto *specified = Child<QRadioButton>(&dialog, "RadioButtonAppointedFilePath");
        auto *edit = Child<QLineEdit>(&dialog, "EditDestPath");
        auto *browse = Child<QToolButton>(&dialog, "BitBtnDestPath");
        QVERIFY(same->isChecked());
        QVERIFY(edit->isEnabled()); // enabled at start although "Same File Path" is on

        QTest::keyClicks(edit, "/out");
        QVERIFY(specified->isChecked());

        Click(&dialog, "RadioButtonSourceFilePath");
        QVERIFY(same->isChecked());
        QVERIFY(!edit->isEnabled());
        QVERIFY(!browse->isEnabled());
        // The field still holds "/out" here; the spec ignores it while the source path is chosen.
        QCOMPARE(dialog.DestinationSpec(), "Same File Path");

        Click(&dialog, "RadioButtonAppointedFilePath");
        QVERIFY(edit->isEnabled());
        QVERIFY(browse->isEnabled());
        // Disabling the field did not clear it, so the typed folder counts again.
        QCOMPARE(dialog.DestinationSpec(), "/out");
    }

    // A spec is the path part followed by "[Specified File]" and the pattern. The second part is
    // left out when the pattern, with leading blanks cut, is exactly "*".
    void composedSpec_data() {
        QTest::addColumn<bool>("specified");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("spec");
        QTest::newRow("same path") << false << ""
                                   << "*"
                                   << "Same File Path";
        QTest::newRow("folder") << true << "/out"
                                << "*"
                                << "/out";
        // "   *" is cut to "*", which adds nothing to the folder.
        QTest::newRow("blanks then star") << true << "/out"
                                          << "   *"
                                          << "/out";
        // Only leading blanks are cut. "* " therefore differs from "*" and is appended with its
        // blank.
        QTest::newRow("star then blank") << true << "/out"
                                         << "* "
                                         << "/out[Specified File]* ";
        QTest::newRow("leading blanks cut") << true << "/out"
                                            << "  mmddyy*"
                                            << "/out[Specified File]mmddyy*";
        // An empty folder is accepted as long as there is a real pattern; the spec then starts
        // straight with the tag.
        QTest::newRow("pattern only") << true << ""
                                      << "*mmddyy"
                                      << "[Specified File]*mmddyy";
        QTest::newRow("same path with pattern") << false << ""
                                                << "*_x"
                                                << "Same File Path[Specified File]*_x";
    }
    void composedSpec() {
        QFETCH(bool, specified);
        QFETCH(QString, folder);
        QFETCH(QString, pattern);
        QFETCH(QString, spec);
        TFormSetDestPath dialog;
        ShowAndWait(dialog);
        if (specified)
            ChooseSpecified(&dialog, folder);
        SetPattern(&dialog, pattern);
        QCOMPARE(dialog.DestinationSpec(), spec);
        // BitBtn3 accepts in this dialog, while in TFormSelectFolder the button of that name
        // cancels and BitBtn1 accepts.
        Click(&dialog, "BitBtn3");
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(messages.isEmpty());
    }

    // Each of these patterns adds nothing to the spec, so with an empty folder no destination is
    // left at all.
    void setDestPathRefusesEmptyDestination_data() {
        QTest::addColumn<QString>("pattern");
        QTest::newRow("star") << "*";
        QTest::newRow("empty") << "";
        QTest::newRow("blanks then star") << "   *";
    }
    void setDestPathRefusesEmptyDestination() {
        QFETCH(QString, pattern);
        TFormSetDestPath dialog;
        ShowAndWait(dialog);
        ChooseSpecified(&dialog, "");
        SetPattern(&dialog, pattern);
        Click(&dialog, "BitBtn3");
        QCOMPARE(messages, QStringList{emptyDestMessage});
        QVERIFY(dialog.isVisible());
        // Rejected is 0, which is also the result of a QDialog nobody has closed yet. The
        // visibility check above is what tells a refusal from a cancel.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // Source and destination are both empty here, which would bring two messages on BitBtn1;
    // cancelling closes the dialog without either.
    void cancelNeverValidates() {
        TFormSelectFolder dialog;
        ShowAndWait(dialog);
        ChooseSpecified(&dialog, "");
        Click(&dialog, "BitBtn3");
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(messages.isEmpty());
    }

    void sameTreeChoosesSpecifiedPath() {
        TFormSelectFolder dialog;
        ShowAndWait(dialog);
        Child<QComboBox>(&dialog, "EditSourcePath")->setEditText("/docs");
        auto *specified = Child<QRadioButton>(&dialog, "RadioButtonAppointedFilePath");
        QVERIFY(!specified->isChecked());
        Click(&dialog, "CheckBoxSameTree");
        QVERIFY(specified->isChecked());
        // With no folder typed, the tree tag stands alone as the spec.
        QCOMPARE(dialog.DestinationSpec(), "[With Same File Tree]");

        Click(&dialog, "BitBtn1");
        // The tree tag does not count as a destination. Only one message comes because the source
        // was filled in above.
        QCOMPARE(messages, QStringList{emptyDestMessage});
        QVERIFY(dialog.isVisible());

        // The radio buttons have no click actions here.
        Click(&dialog, "RadioButtonSourceFilePath");
        QVERIFY(Child<QComboBox>(&dialog, "EditDestPath")->isEnabled());
    }

    void selectFolderValidation_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("specified");
        QTest::addColumn<bool>("sameTree");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("shown");
        // One click reports both faults, the source first, so validation does not stop at the
        // first one.
        QTest::newRow("both faults, in order")
            << "" << true << false << "*" << QStringList{emptySourceMessage, emptyDestMessage};
        // An empty destination field is no fault here, because the specified path is not chosen.
        QTest::newRow("no source")
            << "" << false << false << "*" << QStringList{emptySourceMessage};
        QTest::newRow("same tree without folder")
            << "/docs" << true << true << "*" << QStringList{emptyDestMessage};
        // A real pattern makes up for the missing folder, also when the same tree is asked for.
        QTest::newRow("same tree with pattern")
            << "/docs" << true << true << "*mmddyy" << QStringList{};
        QTest::newRow("pattern without folder")
            << "/docs" << true << false << "mmddyy*" << QStringList{};
    }
    void selectFolderValidation() {
        QFETCH(QString, source);
        QFETCH(bool, specified);
        QFETCH(bool, sameTree);
        QFETCH(QString, pattern);
        QFETCH(QStringList, shown);
        TFormSelectFolder dialog;
        ShowAndWait(dialog);
        Child<QComboBox>(&dialog, "EditSourcePath")->setEditText(source);
        if (specified)
            ChooseSpecified(&dialog, "");
        // The state is set directly because a click would toggle it, and ticking the box by click
        // also chooses the specified path. Setting it last keeps it as the row demands.
        Child<QCheckBox>(&dialog, "CheckBoxSameTree")->setChecked(sameTree);
        SetPattern(&dialog, pattern);
        Click(&dialog, "BitBtn1");
        QCOMPARE(messages, shown);
        // No messages means the dialog was accepted and closed; any message means it stays open
        // with its result still at Rejected.
        QCOMPARE(dialog.isVisible(), !shown.isEmpty());
        QCOMPARE(dialog.result(), int(shown.isEmpty() ? QDialog::Accepted : QDialog::Rejected));
    }

    void validFillGivesTheResults() {
        TFormSelectFolder dialog;
        // The first entry becomes the current filter, as the check after showing confirms.
        dialog.SetFileTypes({"*.doc;*.docx;*.rtf;*.txt", "*.doc;*.docx", "*.rtf", "*.txt", "*.*"});
        ShowAndWait(dialog);
        QCOMPARE(dialog.FilterText(), "*.doc;*.docx;*.rtf;*.txt");
        QVERIFY(!dialog.IncludeSubFolders());

        Child<QComboBox>(&dialog, "EditSourcePath")->setEditText("/home/me/docs");
        // Indexes start at 0, so 2 picks "*.rtf" from the list given above.
        Child<QComboBox>(&dialog, "ComboBoxFileExt")->setCurrentIndex(2);
        Child<QComboBox>(&dialog, "ComboBoxExcludeWords")->setEditText("draft;*_old");
        Click(&dialog, "RadioButtonYesSub");
        ChooseSpecified(&dialog, "/srv/html");
        Click(&dialog, "CheckBoxSameTree");
        SetPattern(&dialog, "*mmddyy");
        Click(&dialog, "BitBtn1");

        QVERIFY(messages.isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.SourcePath(), "/home/me/docs");
        QCOMPARE(dialog.FilterText(), "*.rtf");
        QCOMPARE(dialog.ExcludeWords(), "draft;*_old");
        QVERIFY(dialog.IncludeSubFolders());
        // The parts come in a fixed order: tree tag, folder, file tag, pattern.
        QCOMPARE(dialog.DestinationSpec(), "[With Same File Tree]/srv/html[Specified File]*mmddyy");
    }

    void preview_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("preview");
        // August 19, 2013 gives 08, 19 and 13; the star is left in place for the file name.
        QTest::newRow("name pattern") << "mmddyy*"
                                      << "=081913*";
        QTest::newRow("star") << "*" << noPatternPreview;
        // An empty pattern is previewed as if it were "c". The expected text comes from the
        // formatter itself, so this row checks that fallback and not the wording of the date.
        QTest::newRow("empty shows c")
            << "" << u'=' + FormatNamePattern("c", fixedNow, NameLocale());
        // Quoted text is copied without its quotes and slashes are kept. mm is the month here,
        // while minutes are written nn.
        QTest::newRow("folders") << R"("dir1"/yyyy/mm/dd/*-hh-nn-ss)"
                                 << "=dir1/2013/08/19/*-14-05-09";
    }
    void preview() {
        QFETCH(QString, pattern);
        QFETCH(QString, preview);
        TFormSelectFolder dialog;
        // Moves the preview off its starting text first; otherwise the star row would pass even if
        // the label never changed.
        SetPattern(&dialog, "yyyy"); // the label follows every change
        SetPattern(&dialog, pattern);
        QCOMPARE(PreviewText(&dialog), preview);
    }

    void patternBoxOffersThePresets() {
        TFormSetDestPath dialog;
        auto *box = Child<QComboBox>(&dialog, "ComboBoxSpecialDestFileName");
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        QCOMPARE(items, NamePatternPresets());
        // The comparison above would hold for a preset list of any length, so the size and last
        // entry are pinned separately.
        QCOMPARE(items.size(), 7);
        QCOMPARE(items.last(), R"("dir1"/yyyy/mm/dd/*-hh-nn-ss)");
        QVERIFY(box->isEditable());
        QVERIFY(box->font().bold());
        QCOMPARE(box->currentText(), "*");
        QCOMPARE(PreviewText(&dialog), noPatternPreview);
    }

    // Accepting hides the dialog but keeps its state, and a second show without a language change
    // must not reset the pattern or its preview.
    void reopeningKeepsThePattern() {
        TFormSetDestPath dialog;
        ShowAndWait(dialog);
        SetPattern(&dialog, "mmddyy*");
        Click(&dialog, "BitBtn3");
        QVERIFY(!dialog.isVisible());
        ShowAndWait(dialog);
        QCOMPARE(Child<QComboBox>(&dialog, "ComboBoxSpecialDestFileName")->currentText(),
                 "mmddyy*");
        QCOMPARE(PreviewText(&dialog), "=081913*");
    }

    void languageChangeResetsTheTexts() {
        TFormSetDestPath dialog;
        ShowAndWait(dialog);
        ChooseSpecified(&dialog, "/out");
        SetPattern(&dialog, "mmddyy*");
        // Hidden before the change, because the new texts are taken up when the dialog is shown
        // again.
        dialog.hide();

        // Only one caption gets a translation; for other texts the lookup returns a null string.
        SetCatalogLookup([](const QString &english) {
            return english == "Same File Path" ? QString("Gleicher Pfad") : QString();
        });
        // Marks the catalog as changed. The dialog resets its texts at the next show after this,
        // and that reset also puts the pattern back to "*".
        BumpCatalogGeneration();
        ShowAndWait(dialog);
        // Cleared without another bump, so the later show in this test does not count as a
        // language change.
        SetCatalogLookup({});

        QCOMPARE(Child<QComboBox>(&dialog, "ComboBoxSpecialDestFileName")->currentText(), "*");
        QCOMPARE(PreviewText(&dialog), noPatternPreview);
        QCOMPARE(Child<QRadioButton>(&dialog, "RadioButtonSourceFilePath")->text(),
                 "Gleicher Pfad");
        QCOMPARE(Child<QLineEdit>(&dialog, "EditDestPath")->text(), "/out"); // not a caption

        // Without a change in between, showing again changes nothing.
        dialog.hide();
        SetPattern(&dialog, "*mmddyy");
        ShowAndWait(dialog);
        QCOMPARE(Child<QComboBox>(&dialog, "ComboBoxSpecialDestFileName")->currentText(),
                 "*mmddyy");
    }

    void focusGoesToSourcePathOnShow() {
        TFormSelectFolder dialog;
        ShowAndWait(dialog);
        // A widget has focus only in the active window, so activation must come before the focus
        // check.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTRY_VERIFY(Child<QComboBox>(&dialog, "EditSourcePath")->hasFocus());
    }

    void fieldHistory_data() {
        QTest::addColumn<QString>("field");
        QTest::newRow("source") << "EditSourcePath";
        QTest::newRow("exclude words") << "ComboBoxExcludeWords";
        QTest::newRow("destination") << "EditDestPath";
    }
    // Checks how an editable box gathers its history: a new text goes to the top of the list once
    // focus has left the field and returned, and a text already listed is not added twice.
    void fieldHistory() {
        QFETCH(QString, field);
        TFormSelectFolder dialog;
        ShowAndWait(dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto *box = dialog.findChild<QComboBox *>(field);
        auto *elsewhere = Child<QComboBox>(&dialog, "ComboBoxFileExt");
        // The list may hold entries from the start, so growth is measured against this count.
        const int before = box->count();

        box->setEditText("Draft");
        EnterField(elsewhere);
        EnterField(box);
        // A second round with unchanged text must not add "Draft" again.
        EnterField(elsewhere);
        EnterField(box);
        box->setEditText("draft"); // the same text, ignoring case
        EnterField(elsewhere);
        EnterField(box);
        // "draft" matches the entry "Draft", so the list grew by one in total. The entry keeps its
        // first spelling while the field keeps what was typed.
        QCOMPARE(box->count(), before + 1);
        QCOMPARE(box->itemText(0), "Draft");
        QCOMPARE(box->currentText(), "draft");

        box->setEditText("final");
        EnterField(elsewhere);
        EnterField(box);
        QCOMPARE(box->itemText(0), "final");
        QCOMPARE(box->itemText(1), "Draft");
    }

    // The batch list's destination dialogs alike: typing a folder or browsing
    // for one chooses "Specified File Path". (The watch dialog greys the field
    // while "Same File Path" is chosen.)
    void aDestinationFolderChoosesSpecifiedPath_data() {
        QTest::addColumn<QString>("dialogKind");
        QTest::addColumn<bool>("browse");
        // Two kinds and two ways of entry give four rows, named for example "sub-folders, typed".
        for (const char *kind : {"destination", "sub-folders"}) {
            QTest::newRow(qPrintable(QString("%1, typed").arg(kind))) << kind << false;
            QTest::newRow(qPrintable(QString("%1, browsed").arg(kind))) << kind << true;
        }
    }
    void aDestinationFolderChoosesSpecifiedPath() {
        QFETCH(QString, dialogKind);
        QFETCH(bool, browse);
        std::unique_ptr<QDialog> dialog;
        if (dialogKind == "destination")
            dialog = std::make_unique<TFormSetDestPath>();
        else
            dialog = std::make_unique<TFormSelectFolder>();
        ShowAndWait(*dialog);
        // A new dialog starts on "Same File Path" with the field open to typing.
        QVERIFY(Child<QRadioButton>(dialog.get(), "RadioButtonSourceFilePath")->isChecked());
        auto *specified = Child<QRadioButton>(dialog.get(), "RadioButtonAppointedFilePath");
        if (browse) {
            // Stands in for the folder dialog and answers at once with a fixed path.
            SetFolderBrowser([](QWidget *, const QString &) { return QString("/chosen"); });
            QTest::mouseClick(Child<QToolButton>(dialog.get(), "BitBtnDestPath"), Qt::LeftButton);
            SetFolderBrowser({});
        } else {
            QLineEdit *edit = dialog->findChild<QLineEdit *>("EditDestPath");
            // Keys must go to the line edit inside the combo box, since that is where its text is
            // typed.
            if (!edit)
                edit = Child<QComboBox>(dialog.get(), "EditDestPath")->lineEdit();
            QVERIFY(edit->isEnabled());
            QTest::keyClicks(edit, "/out");
        }
        QVERIFY(specified->isChecked());
    }

    void browseButtonPutsTheFolderIn_data() {
        QTest::addColumn<bool>("selectFolder");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::newRow("set dest path") << false << "BitBtnDestPath"
                                       << "EditDestPath";
        QTest::newRow("select folder dest") << true << "BitBtnDestPath"
                                            << "EditDestPath";
        QTest::newRow("select folder source") << true << "BitBtnSourcePath"
                                              << "EditSourcePath";
    }
    // Browses twice: the first answer must land in the field, and the second call shows that
    // browsing starts from the field's text and that an empty answer counts as cancel.
    void browseButtonPutsTheFolderIn() {
        QFETCH(bool, selectFolder);
        QFETCH(QString, button);
        QFETCH(QString, field);
        std::unique_ptr<QDialog> dialog;
        if (selectFolder)
            dialog = std::make_unique<TFormSelectFolder>();
        else
            dialog = std::make_unique<TFormSetDestPath>();
        ShowAndWait(*dialog);
        // Looks the field up by type on each call, since the rows cover both a line edit and combo
        // boxes.
        auto fieldText = [&] {
            if (auto *edit = dialog->findChild<QLineEdit *>(field))
                return edit->text();
            return dialog->findChild<QComboBox *>(field)->currentText();
        };
        auto *browse = dialog->findChild<QToolButton *>(button);
        QVERIFY(browse);
        QVERIFY(!browse->icon().isNull());

        QString startedAt;
        SetFolderBrowser([&](QWidget *, const QString &start) {
            startedAt = start;
            return QString("/chosen/folder");
        });
        QTest::mouseClick(browse, Qt::LeftButton);
        QCOMPARE(fieldText(), "/chosen/folder");

        // The returned null string plays a cancelled browser, while startedAt records where this
        // second call began.
        SetFolderBrowser([&](QWidget *, const QString &start) {
            startedAt = start;
            return QString();
        });
        QTest::mouseClick(browse, Qt::LeftButton);
        QCOMPARE(startedAt, "/chosen/folder");
        QCOMPARE(fieldText(), "/chosen/folder"); // cancel leaves the field alone
        SetFolderBrowser({});
    }

    void helpMemoStandsUnderThePatternBox_data() {
        QTest::addColumn<bool>("selectFolder");
        QTest::newRow("set dest path") << false;
        QTest::newRow("select folder") << true;
    }
    // The memo stays hidden until the mouse is over the pattern group and hides again when the
    // mouse leaves it.
    void helpMemoStandsUnderThePatternBox() {
        QFETCH(bool, selectFolder);
        std::unique_ptr<QDialog> dialog;
        if (selectFolder)
            dialog = std::make_unique<TFormSelectFolder>();
        else
            dialog = std::make_unique<TFormSetDestPath>();
        ShowAndWait(*dialog);
        auto *memo = Child<QPlainTextEdit>(dialog.get(), "MemoDestFileNameHelp");
        auto *group = Child<QGroupBox>(dialog.get(), "GroupBoxDestFile");
        auto *box = Child<QComboBox>(dialog.get(), "ComboBoxSpecialDestFileName");
        QVERIFY(!memo->isVisible());
        QVERIFY(memo->isReadOnly());

        // Aims 4 pixels inside the lower right corner, at the group's own edge and not at the
        // pattern box.
        QTest::mouseMove(group, QPoint(group->width() - 4, group->height() - 4));
        QTRY_VERIFY(memo->isVisible());
        QCOMPARE(memo->parentWidget(), group);
        QCOMPARE(memo->x(), box->x());
        QVERIFY(memo->y() > box->geometry().bottom());

        MoveOverDialogSurface(*dialog);
        // Retried, as the hiding may follow the mouse move with a delay.
        QTRY_VERIFY(!memo->isVisible());
    }

    void helpTextListsEverySpecifier() {
        TFormSetDestPath dialog;
        const QString help = Child<QPlainTextEdit>(&dialog, "MemoDestFileNameHelp")->toPlainText();
        QCOMPARE(help, DestFileNameHelpText());
        const QStringList lines = help.split(u'\n');
        QCOMPARE(lines.first(),
                 "You can use below formats to set the file name with date and time");
        QStringList specifiers;
        // The first seven lines are introduction. After them a line starting with a blank
        // continues the entry above, and any other line begins with its specifier, which section
        // cuts off at the first blank.
        for (const QString &line : lines.mid(7))
            if (!line.startsWith(u' '))
                specifiers << line.section(u' ', 0, 0);
        // Compares the full list, so a missing, added or reordered specifier in the help fails the
        // test.
        QCOMPARE(specifiers,
                 QStringList({"*",      "/",     "c",   "d",    "dd",   "ddd",  "dddd",  "ddddd",
                              "dddddd", "m",     "mm",  "mmm",  "mmmm", "yy",   "yyyy",  "h",
                              "hh",     "n",     "nn",  "s",    "ss",   "z",    "zzz",   "t",
                              "tt",     "am/pm", "a/p", "ampm", ":",    "'xx'", "\"xx\""}));
        // Keeps each help line within 72 characters.
        for (const QString &line : lines)
            QVERIFY2(line.size() <= 72, qPrintable(line));
        QVERIFY(help.contains("If the m specifier immediately follows an h or hh specifier"));
    }

  private:
    // Filled by the message hook set in initTestCase and emptied by init.
    QStringList messages;
};

// Supplies main with an application object. The moc output is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
