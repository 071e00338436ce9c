// The name-pattern help panel of the three destination dialogs: it shows
// while the mouse moves over the pattern group, covers no other control,
// takes no click or key meant for another control, and goes as soon as the
// mouse leaves the group.

#include "support/messagebox.h"
#include "tests/gui/patterndialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <memory>

namespace {

QRect RectIn(const QWidget *dialog, const QWidget *widget) {
    return QRect(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
}

bool IsInside(const QWidget *widget, const QWidget *ancestor) {
    return widget == ancestor || ancestor->isAncestorOf(widget);
}

// One of the dialogs, shown and active, with its pattern group and panel.
struct TPatternDialog {
    std::unique_ptr<QDialog> dialog;
    QGroupBox *group = nullptr;
    QPlainTextEdit *panel = nullptr;
    QRadioButton *specified = nullptr;

    explicit TPatternDialog(const QString &kind) : dialog(NewDialog(kind)) {
        group = Child<QGroupBox>(dialog.get(), "GroupBoxDestFile");
        panel = Child<QPlainTextEdit>(dialog.get(), "MemoDestFileNameHelp");
        specified = Child<QRadioButton>(dialog.get(), "RadioButtonAppointedFilePath");
        dialog->show();
        dialog->activateWindow();
    }

    // Moves the mouse over the frame of the pattern group, near its bottom
    // right corner, where no control of the group lies.
    void HoverGroupFrame() {
        QTest::mouseMove(dialog.get(), group->mapTo(dialog.get(), QPoint(group->width() - 3,
                                                                         group->height() - 3)));
    }

    QPoint SpecifiedCentre() const { return RectIn(dialog.get(), specified).center(); }

    // Every other visible control: not the panel, nothing in it, nothing it is in.
    QList<QWidget *> OtherControls() const {
        QList<QWidget *> controls;
        for (QWidget *widget : dialog->findChildren<QWidget *>())
            if (widget->isVisible() && widget->window() == dialog.get() &&
                !IsInside(widget, panel) && !widget->isAncestorOf(panel))
                controls << widget;
        return controls;
    }

    bool Covered(const QWidget *widget) const {
        return panel->isVisible() &&
               RectIn(dialog.get(), panel).intersects(RectIn(dialog.get(), widget));
    }
};

} // namespace

class TestPatternPanel : public QObject {
    Q_OBJECT

    static void addDialogRows() {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"set dest path", "add folders", "add watch"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

  private slots:
    void initTestCase() {
        SetMessageShower([](const QString &) {});
    }
    void cleanupTestCase() { SetMessageShower({}); }

    void panelCoversNoOtherControl_data() { addDialogRows(); }
    void panelCoversNoOtherControl() {
        QFETCH(QString, kind);
        TPatternDialog d(kind);
        QVERIFY(QTest::qWaitForWindowExposed(d.dialog.get()));
        QVERIFY(!d.panel->isVisible());
        d.HoverGroupFrame();
        QTRY_VERIFY(d.panel->isVisible());
        QVERIFY(d.panel->height() > 0);
        QVERIFY(d.dialog->rect().contains(RectIn(d.dialog.get(), d.panel)));
        for (QWidget *control : d.OtherControls())
            QVERIFY2(!d.Covered(control),
                     qPrintable(control->objectName() + " " + control->metaObject()->className()));
    }

    // Leaving onto a control, onto the bare dialog, or out of the window.
    void panelHidesWhenTheMouseLeavesTheGroup_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("leaveTo");
        for (const char *kind : {"set dest path", "add folders", "add watch"})
            for (const char *leaveTo : {"specified file path", "dialog corner", "outside"})
                QTest::addRow("%s, %s", kind, leaveTo)
                    << QString::fromLatin1(kind) << QString::fromLatin1(leaveTo);
    }
    void panelHidesWhenTheMouseLeavesTheGroup() {
        QFETCH(QString, kind);
        QFETCH(QString, leaveTo);
        TPatternDialog d(kind);
        QVERIFY(QTest::qWaitForWindowExposed(d.dialog.get()));
        d.HoverGroupFrame();
        QTRY_VERIFY(d.panel->isVisible());
        if (leaveTo == "specified file path") {
            QTest::mouseMove(d.dialog.get(), d.SpecifiedCentre());
        } else if (leaveTo == "dialog corner") {
            QTest::mouseMove(d.dialog.get(), QPoint(2, 2));
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(d.group, &leave);
        }
        QVERIFY(!d.panel->isVisible());
    }

    // The click goes to the radio button and the folder typed next into the
    // destination field, as if the panel had never been there.
    void clickOnSpecifiedFilePathChoosesIt_data() { addDialogRows(); }
    void clickOnSpecifiedFilePathChoosesIt() {
        QFETCH(QString, kind);
        TPatternDialog d(kind);
        QVERIFY(QTest::qWaitForWindowActive(d.dialog.get()));
        d.HoverGroupFrame();
        QTRY_VERIFY(d.panel->isVisible());
        const QPoint centre = d.SpecifiedCentre();
        QWidget *target = d.dialog->childAt(centre);
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(d.dialog.get(), centre));
        QVERIFY(d.specified->isChecked());
        QTest::keyClicks(QApplication::focusWidget(), "/tmp/out");
        QCOMPARE(DestFieldText(d.dialog.get()), "/tmp/out");
    }

    // Tab from every control in turn while the panel shows.
    void tabNeverLandsOnAHiddenOrCoveredControl_data() { addDialogRows(); }
    void tabNeverLandsOnAHiddenOrCoveredControl() {
        QFETCH(QString, kind);
        TPatternDialog d(kind);
        QVERIFY(QTest::qWaitForWindowActive(d.dialog.get()));
        d.HoverGroupFrame();
        QTRY_VERIFY(d.panel->isVisible());
        const int controls = d.dialog->findChildren<QWidget *>().size();
        for (int step = 0; step < controls; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            QVERIFY(focus);
            const QString name = focus->objectName() + " " + focus->metaObject()->className();
            QVERIFY2(focus->isVisible(), qPrintable(name));
            QVERIFY2(!IsInside(focus, d.panel), qPrintable(name));
            QVERIFY2(!d.Covered(focus), qPrintable(name));
        }
        QVERIFY(d.panel->isVisible());
    }

    // A dialog shown again under a pointer resting over its pattern group
    // shows no panel, even when the pointer's place is reported as a move;
    // moving it over the group does.
    void noPanelWhenOpeningUnderThePointer_data() { addDialogRows(); }
    void noPanelWhenOpeningUnderThePointer() {
        QFETCH(QString, kind);
        TPatternDialog d(kind);
        QVERIFY(QTest::qWaitForWindowExposed(d.dialog.get()));
        const QPoint inGroup = d.group->mapToGlobal(d.group->rect().center());
        d.dialog->hide();
        QCursor::setPos(inGroup);
        d.dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.dialog.get()));
        QCOMPARE(d.group->mapToGlobal(d.group->rect().center()), inGroup);
        QCursor::setPos(inGroup);
        QTest::qWait(50);
        QVERIFY(!d.panel->isVisible());
        QTest::mouseMove(d.dialog.get(), d.dialog->mapFromGlobal(inGroup + QPoint(5, 0)));
        QTRY_VERIFY(d.panel->isVisible());
    }
};

QTEST_MAIN(TestPatternPanel)
#include "test_patternpanel.moc"
