/*
 * Drives TFormSetWatch through child widgets looked up by object name, then compares its getters,
 * its composed destination text and its widget states with expected values. A fixed clock and a US
 * English locale make date previews repeatable, while a replaced message shower collects texts in
 * a shared list instead of showing them. Tests that click or move focus show the dialog first,
 * because those steps need an exposed, active window. The same destination text is checked in both
 * directions: composed from the widgets, and set into them and composed again.
 */
#include "gui/watchdialog.h"
#include "jobs/filelib.h"
#include "jobs/namepattern.h"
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

namespace {

// The single time that name previews see. Its date gives 08, 19 and 13 for month, day and short
// year, which patternPreviewAndHelp relies on.
const QDateTime fixedNow(QDate(2013, 8, 19), QTime(14, 5, 9, 123));
// These three texts are compared whole, so a changed word in the dialog's wording must be changed
// here too.
const QString emptyDestMessage = "Destination File Path can not be empty!";
const QString emptySourceMessage = "Source File Path can not be empty!";
const QString lineBreakMessage = "A folder whose name holds a line break cannot be watched: rename "
                                 "it or watch the folder above it.";
// Order matters: the first entry is the filter expected in a new dialog, and validFillIsAccepted
// picks "*.rtf" by index 2.
const QStringList fileTypes{"*.doc;*.docx;*.rtf;*.txt", "*.doc;*.docx", "*.rtf", "*.txt", "*.*"};
// Tests pick these by position too: index 1 is the text format and index 2 the PDF one.
const QStringList destFormats{"HTML (*.htm)", "Text (*.txt)", "PDF (*.pdf)"};

// Finds a child by type and object name and ends the whole test program when there is none, so
// callers use the result without a null check. The dialog keeps ownership; the pointer must not
// outlive it.
template <class T> T *Child(QWidget *dialog, const char *name) {
    T *child = dialog->findChild<T *>(QString::fromLatin1(name));
    if (!child)
        qFatal("no child %s", name);
    return child;
}

QComboBox *Box(QWidget *dialog, const char *name) {
    return Child<QComboBox>(dialog, name);
}

// Looks the child up as QAbstractButton, so one helper serves both radio buttons and check boxes.
bool IsOn(QWidget *dialog, const char *name) {
    return Child<QAbstractButton>(dialog, name)->isChecked();
}

// QVERIFY returns from this helper alone: a window that is not exposed in time marks the test
// failed, but the caller's next lines still run.
void ShowAndWait(QDialog &dialog) {
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
}

// Clicks near the left end, where check boxes and radio buttons take clicks.
void Click(QWidget *dialog, const char *name) {
    auto *button = Child<QAbstractButton>(dialog, name);
    // Half the width caps the offset, so the point stays inside a narrow button: 200 pixels wide
    // gives x 8, 10 pixels wide gives x 5.
    const QPoint point(qMin(8, button->width() / 2), button->height() / 2);
    QTest::mouseClick(button, Qt::LeftButton, {}, point);
}

// Gives a field the keyboard focus and polls until it has it. The window must be active and the
// field enabled, or the wait runs out and the test is marked failed.
void EnterField(QWidget *field) {
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
}

} // namespace

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name plus
// "_data" for its rows, so the two must be renamed together.
class TestSetWatchForm : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        SetNameClock([] { return fixedNow; });
        SetNameLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        // The lambda holds this object's address, so cleanupTestCase has to take it out again
        // while the object still exists.
        SetMessageShower([this](const QString &text) { messages << text; });
    }
    // Runs before each test function and each data row, so a message shown in one row cannot count
    // in the next.
    void init() { messages.clear(); }
    // Puts back all the replaced hooks. The folder browser is included because
    // browseButtonsFillTheirBoxes returns early on a failed check, before its own reset.
    void cleanupTestCase() {
        SetNameClock({});
        SetNameLocale(std::nullopt);
        SetMessageShower({});
        SetFolderBrowser({});
    }

    void startsWithTheDescribedState() {
        TFormSetWatch dialog;
        dialog.SetFileTypes(fileTypes);
        ShowAndWait(dialog);
        // Polled rather than checked once, since focus arrives with window activation, which can
        // come after exposure.
        QTRY_VERIFY(Box(&dialog, "EditSourcePath")->hasFocus());
        QCOMPARE(dialog.FilterText(), fileTypes.first());
        QVERIFY(IsOn(&dialog, "RadioButtonNoSub"));
        QVERIFY(IsOn(&dialog, "RadioButtonSourceFilePath"));
        QVERIFY(!IsOn(&dialog, "CheckBoxSameTree"));
        QVERIFY(!Box(&dialog, "ComboBoxDestFormat")->isEditable());
        QCOMPARE(Box(&dialog, "ComboBoxSpecialDestFileName")->currentText(), "*");
        QCOMPARE(Child<QLabel>(&dialog, "LabelSpecialDestFileName")->text(),
                 "=the file name without file extension");
        QCOMPARE(Box(&dialog, "ComboBoxSpecialDestFileName")->count(), 7);
        // The pattern "*" stands for the plain source name and so adds no "[Specified File]" part.
        QCOMPARE(dialog.ComposeDestinationSpec(), "Same File Path");
    }

    void validFillIsAccepted() {
        TFormSetWatch dialog;
        dialog.SetFileTypes(fileTypes);
        dialog.SetDestFormats(destFormats, 0);
        ShowAndWait(dialog);
        QTest::keyClicks(Box(&dialog, "EditSourcePath")->lineEdit(), "/watch/In");
        Box(&dialog, "ComboBoxFileFilter")->setCurrentIndex(2);
        QTest::keyClicks(Box(&dialog, "ComboBoxExcludeWords")->lineEdit(), "draft;*_?_*.xls");
        Click(&dialog, "RadioButtonYesSub");
        Box(&dialog, "ComboBoxDestFormat")->setCurrentIndex(1);
        // The specified path is chosen before the tree box and the folder are touched:
        // destinationControlsFollowTheChoice expects both to be disabled under the source path
        // choice, and a disabled widget ignores clicks and keys.
        Click(&dialog, "RadioButtonAppointedFilePath");
        Click(&dialog, "CheckBoxSameTree");
        QTest::keyClicks(Box(&dialog, "EditDestPath")->lineEdit(), "/out");
        Box(&dialog, "ComboBoxSpecialDestFileName")->setEditText("mmddyy*");

        Click(&dialog, "BitBtnOk");
        QVERIFY(messages.isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.SourcePath(), "/watch/In");
        QCOMPARE(dialog.FilterText(), "*.rtf");
        QCOMPARE(dialog.ExcludeWords(), "draft;*_?_*.xls");
        QCOMPARE(dialog.GetSubFolderText(), "Yes");
        QCOMPARE(dialog.GetDestFormat(), "Text (*.txt)");
        // The parts join without separators: tree marker, folder, file marker, pattern.
        QCOMPARE(dialog.ComposeDestinationSpec(),
                 "[With Same File Tree]/out[Specified File]mmddyy*");
    }

    void composedSpec_data() {
        QTest::addColumn<bool>("specified");
        QTest::addColumn<bool>("sameTree");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("spec");
        QTest::newRow("same path") << false << false << ""
                                   << "*"
                                   << "Same File Path";
        QTest::newRow("folder") << true << false << "/out"
                                << "*"
                                << "/out";
        QTest::newRow("pattern only") << true << false << ""
                                      << "mmddyy*"
                                      << "[Specified File]mmddyy*";
        // The tree marker counts as a destination by itself, so OK accepts an empty folder here,
        // unlike the "no destination" row of validationRefuses.
        QTest::newRow("tree marker alone") << true << true << ""
                                           << "*"
                                           << "[With Same File Tree]";
        QTest::newRow("leading blanks cut") << true << false << "/out"
                                            << "  *mmddyy"
                                            << "/out[Specified File]*mmddyy";
        // A pattern of blanks is cut down to nothing and then adds no marker, just like "*".
        QTest::newRow("blanks only") << true << false << "/out"
                                     << "   "
                                     << "/out";
        QTest::newRow("same path with pattern") << false << false << ""
                                                << "*_x"
                                                << "Same File Path[Specified File]*_x";
    }
    // Every one of these is accepted: the folder may be left to the source file.
    void composedSpec() {
        QFETCH(bool, specified);
        QFETCH(bool, sameTree);
        QFETCH(QString, folder);
        QFETCH(QString, pattern);
        QFETCH(QString, spec);
        TFormSetWatch dialog;
        ShowAndWait(dialog);
        // An empty source would be refused on OK, whatever the destination says.
        dialog.SetSourcePath("/watch");
        // Rows for the source path leave the folder field alone, because changing its text
        // switches the choice to the specified path.
        if (specified) {
            Click(&dialog, "RadioButtonAppointedFilePath");
            Box(&dialog, "EditDestPath")->setEditText(folder);
        }
        if (sameTree)
            Click(&dialog, "CheckBoxSameTree");
        Box(&dialog, "ComboBoxSpecialDestFileName")->setEditText(pattern);
        QCOMPARE(dialog.ComposeDestinationSpec(), spec);
        Click(&dialog, "BitBtnOk");
        QVERIFY(messages.isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void setDestinationSpec_data() {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<bool>("samePath");
        QTest::addColumn<bool>("sameTree");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("pattern");
        // The dialog starts each row with the same tree ticked and folder "/old".
        QTest::newRow("same path keeps folder and tree")
            << "Same File Path" << true << true << "/old"
            << "*";
        QTest::newRow("folder") << "/out" << false << false << "/out"
                                << "*";
        QTest::newRow("same tree and folder")
            << "[With Same File Tree]/out" << false << true << "/out"
            << "*";
        QTest::newRow("folder and pattern")
            << "/out[Specified File]mmddyy*" << false << false << "/out"
            << "mmddyy*";
        QTest::newRow("same path and pattern")
            << "Same File Path[Specified File]*_x" << true << true << "/old"
            << "*_x";
        QTest::newRow("same tree, folder and pattern")
            << R"([With Same File Tree]/out[Specified File]"dir1"\yyyy\mm\dd\*-hh-nn-ss)" << false
            << true << "/out"
            << R"("dir1"\yyyy\mm\dd\*-hh-nn-ss)";
        // Text with nothing before the file marker still selects the specified path and empties
        // the folder, so "/old" must be gone.
        QTest::newRow("pattern only") << "[Specified File]*mmddyy" << false << false << ""
                                      << "*mmddyy";
    }
    void setDestinationSpec() {
        QFETCH(QString, spec);
        QFETCH(bool, samePath);
        QFETCH(bool, sameTree);
        QFETCH(QString, folder);
        QFETCH(QString, pattern);
        TFormSetWatch dialog;
        ShowAndWait(dialog);
        // Starts from values unlike those in the rows, so that leftovers show. A spec without a
        // file marker, for example, must turn the pattern "mmddyyyy*" back into "*".
        Click(&dialog, "RadioButtonAppointedFilePath");
        Click(&dialog, "CheckBoxSameTree");
        Box(&dialog, "EditDestPath")->setEditText("/old");
        Box(&dialog, "ComboBoxSpecialDestFileName")->setEditText("mmddyyyy*");

        dialog.SetDestinationSpec(spec);
        QCOMPARE(IsOn(&dialog, "RadioButtonSourceFilePath"), samePath);
        QCOMPARE(IsOn(&dialog, "RadioButtonAppointedFilePath"), !samePath);
        QCOMPARE(IsOn(&dialog, "CheckBoxSameTree"), sameTree);
        QCOMPARE(Box(&dialog, "EditDestPath")->isEnabled(), !samePath);
        QCOMPARE(Box(&dialog, "EditDestPath")->currentText(), folder);
        QCOMPARE(Box(&dialog, "ComboBoxSpecialDestFileName")->currentText(), pattern);
        // The round trip must give the same text. In the same path rows the tree box stays ticked
        // and "/old" stays in the field, yet neither may appear in the composed text.
        QCOMPARE(dialog.ComposeDestinationSpec(), spec);
    }

    void validationRefuses_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no source") << ""
                                   << "*" << QStringList{emptySourceMessage};
        QTest::newRow("no destination") << "/watch"
                                        << "*" << QStringList{emptyDestMessage};
        QTest::newRow("blank pattern") << "/watch"
                                       << "  " << QStringList{emptyDestMessage};
        // One press of OK reports both problems, source first; the list comparison checks that
        // order.
        QTest::newRow("both") << ""
                              << "*" << QStringList{emptySourceMessage, emptyDestMessage};
        QTest::newRow("line break in the folder")
            << "/watch/a\n/b"
            << "*" << QStringList{lineBreakMessage};
        // A carriage return counts as a line break just as the newline in the row above does, and
        // the pattern is checked as well as the source folder.
        QTest::newRow("line break in the name pattern")
            << "/watch"
            << "a\rb" << QStringList{lineBreakMessage};
    }
    void validationRefuses() {
        QFETCH(QString, source);
        QFETCH(QString, pattern);
        QFETCH(QStringList, expected);
        TFormSetWatch dialog;
        ShowAndWait(dialog);
        dialog.SetSourcePath(source);
        // The expected messages decide the setup: rows that expect the destination message get the
        // specified path with an empty folder, and the others stay on the source path, which needs
        // no folder.
        if (expected.contains(emptyDestMessage)) {
            Click(&dialog, "RadioButtonAppointedFilePath");
            Box(&dialog, "EditDestPath")->setEditText("");
        }
        Box(&dialog, "ComboBoxSpecialDestFileName")->setEditText(pattern);
        Click(&dialog, "BitBtnOk");
        QCOMPARE(messages, expected);
        // Rejected is also the result of a dialog that has not been closed, so visibility is what
        // tells a refusal from a cancel.
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // Source and folder are both empty here, a state in which OK would show two messages; Cancel
    // must close without any.
    void cancelNeverValidates() {
        TFormSetWatch dialog;
        ShowAndWait(dialog);
        Click(&dialog, "RadioButtonAppointedFilePath");
        Click(&dialog, "BitBtnCancel");
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(messages.isEmpty());
    }

    void destinationControlsFollowTheChoice() {
        TFormSetWatch dialog;
        ShowAndWait(dialog);
        auto *folder = Box(&dialog, "EditDestPath");
        auto *tree = Child<QCheckBox>(&dialog, "CheckBoxSameTree");
        auto *browse = Child<QToolButton>(&dialog, "BitBtnDestPath");
        Click(&dialog, "RadioButtonAppointedFilePath");
        QVERIFY(folder->isEnabled() && tree->isEnabled() && browse->isEnabled());
        Click(&dialog, "RadioButtonSourceFilePath");
        QVERIFY(!folder->isEnabled() && !tree->isEnabled() && !browse->isEnabled());

        // Setting text from code works on a disabled box, and the change itself must select the
        // specified path and enable its controls.
        folder->setEditText("/out");
        QVERIFY(IsOn(&dialog, "RadioButtonAppointedFilePath"));
        QVERIFY(folder->isEnabled() && tree->isEnabled() && browse->isEnabled());
    }

    void subFolderText_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("shown");
        QTest::newRow("No") << "No"
                            << "No";
        QTest::newRow("Yes") << "Yes"
                             << "Yes";
        QTest::newRow("anything else") << "maybe"
                                       << "Yes";
    }
    void subFolderText() {
        QFETCH(QString, given);
        QFETCH(QString, shown);
        TFormSetWatch dialog;
        ShowAndWait(dialog);
        QCOMPARE(dialog.GetSubFolderText(), "No");
        Click(&dialog, "RadioButtonYesSub");
        QCOMPARE(dialog.GetSubFolderText(), "Yes");
        Click(&dialog, "RadioButtonNoSub");
        QCOMPARE(dialog.GetSubFolderText(), "No");
        // Starts from "No", so the "maybe" row proves that text other than "No" switches
        // subfolders on rather than being ignored.
        dialog.SetSubFolderText(given);
        QCOMPARE(dialog.GetSubFolderText(), shown);
        QCOMPARE(IsOn(&dialog, "RadioButtonYesSub"), shown == "Yes");
    }

    void destFormat_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("index");
        QTest::newRow("in the list") << "PDF (*.pdf)" << 2;
        QTest::newRow("not in the list") << "Word (*.doc)" << -1;
        QTest::newRow("differs in case") << "pdf (*.pdf)" << -1;
    }
    void destFormat() {
        QFETCH(QString, format);
        QFETCH(int, index);
        TFormSetWatch dialog;
        // Starts on index 1, which no row expects, so each row has to change the selection.
        dialog.SetDestFormats(destFormats, 1);
        QCOMPARE(dialog.GetDestFormat(), "Text (*.txt)");
        dialog.SetDestFormat(format);
        QCOMPARE(Box(&dialog, "ComboBoxDestFormat")->currentIndex(), index);
        // A format missing from the list clears the selection and reads back as empty text instead
        // of keeping the former choice. Matching heeds case, so "pdf (*.pdf)" is not found.
        QCOMPARE(dialog.GetDestFormat(), index >= 0 ? format : QString());
    }

    void fieldHistoryAddsOnce_data() {
        QTest::addColumn<QString>("box");
        QTest::newRow("source") << "EditSourcePath";
        QTest::newRow("filter") << "ComboBoxFileFilter";
        QTest::newRow("exclude") << "ComboBoxExcludeWords";
        QTest::newRow("destination folder") << "EditDestPath";
    }
    void fieldHistoryAddsOnce() {
        QFETCH(QString, box);
        TFormSetWatch dialog;
        dialog.SetFileTypes(fileTypes);
        ShowAndWait(dialog);
        // The destination folder box can take focus only while enabled, so the specified path is
        // chosen for all rows.
        Click(&dialog, "RadioButtonAppointedFilePath");
        auto *field = Box(&dialog, box.toLatin1().constData());
        auto *other = Box(&dialog, "ComboBoxSpecialDestFileName");
        // Counts are compared with this start value because the filter box already holds the file
        // types.
        const int before = field->count();
        // Focus goes elsewhere first, so that coming back is a real focus change; the typed text
        // is expected in the list after that return.
        EnterField(other);
        field->setEditText("Typed Value");
        EnterField(field);
        QCOMPARE(field->count(), before + 1);
        QCOMPARE(field->itemText(0), "Typed Value");
        EnterField(other);
        field->setEditText("typed value");
        EnterField(field);
        // "typed value" differs from the stored entry in case alone and counts as a duplicate: the
        // list does not grow, but the field keeps the text as typed.
        QCOMPARE(field->count(), before + 1);
        QCOMPARE(field->currentText(), "typed value");
    }

    void browseButtonsFillTheirBoxes() {
        TFormSetWatch dialog;
        ShowAndWait(dialog);
        QString startedAt;
        // Stands in for the folder picker: it records the folder the dialog asks to start from and
        // answers at once. It refers to a local variable, so it is taken out before the test ends.
        SetFolderBrowser([&](QWidget *, const QString &start) {
            startedAt = start;
            return QStringLiteral("/picked");
        });
        dialog.SetSourcePath("/start");
        Click(&dialog, "BitBtnSourcePath");
        QCOMPARE(startedAt, "/start");
        QCOMPARE(dialog.SourcePath(), "/picked");

        Click(&dialog, "RadioButtonAppointedFilePath");
        Click(&dialog, "BitBtnDestPath");
        QCOMPARE(Box(&dialog, "EditDestPath")->currentText(), "/picked");

        // An empty answer means that no folder was picked, and the field must keep its former
        // text.
        SetFolderBrowser([](QWidget *, const QString &) { return QString(); });
        Click(&dialog, "BitBtnDestPath");
        QCOMPARE(Box(&dialog, "EditDestPath")->currentText(), "/picked");
        SetFolderBrowser({});
    }

    void patternPreviewAndHelp() {
        TFormSetWatch dialog;
        ShowAndWait(dialog);
        auto *pattern = Box(&dialog, "ComboBoxSpecialDestFileName");
        auto *preview = Child<QLabel>(&dialog, "LabelSpecialDestFileName");
        pattern->setEditText("mmddyy*");
        // With the fixed date, mm, dd and yy become 08, 19 and 13; the star stays, and "=" leads
        // the preview.
        QCOMPARE(preview->text(), "=081913*");
        pattern->setEditText("*");
        QCOMPARE(preview->text(), "=the file name without file extension");

        auto *group = Child<QGroupBox>(&dialog, "GroupBoxDestFile");
        auto *memo = Child<QPlainTextEdit>(&dialog, "MemoDestFileNameHelp");
        QVERIFY(!memo->isVisible());
        QVERIFY(memo->toPlainText().startsWith(
            "You can use below formats to set the file name with date and time"));
        // Four pixels in from the bottom right corner, to meet the group's own frame rather than
        // one of its controls.
        QTest::mouseMove(group, QPoint(group->width() - 4, group->height() - 4));
        QTRY_VERIFY(memo->isVisible());
        QCOMPARE(memo->parentWidget(), group);
        QCOMPARE(memo->x(), pattern->x());
        // bottom() is the last pixel row of the pattern box, so a greater y puts the help below it
        // without overlap.
        QVERIFY(memo->y() > pattern->geometry().bottom());

        const QPoint corner(2, 2);
        // Makes sure the point is bare dialog, so that the move really leaves the group and does
        // not land on a control.
        QVERIFY(!dialog.childAt(corner));
        QTest::mouseMove(&dialog, corner);
        QTRY_VERIFY(!memo->isVisible());
    }

  private:
    // Texts caught by the message shower, in the order shown.
    QStringList messages;
};

// Supplies main with a QApplication, which widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestSetWatchForm)
#include "test_watchdialog.moc"
