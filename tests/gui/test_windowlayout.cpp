// The window as a new user meets it, in each shipped language: at its default
// size every tool button shows and the first status panel holds its text; a
// long status text never widens the window; the job list's tool buttons have
// hints, shown in the status bar too; a folder job's type is translated.

#include "gui/joblistview.h"
#include "gui/mainwindow.h"
#include "gui/windowbatch.h"
#include "gui/windowparts.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/language.h"
#include "support/messagebox.h"
#include "tests/gui/windowtesthome.h"

#include <QDir>
#include <QFile>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

namespace {

// The buttons of the tool bar's visible actions.
QList<QToolButton *> VisibleButtons(QToolBar *bar) {
    QList<QToolButton *> buttons;
    for (QAction *action : bar->actions()) {
        // An action's own visibility says nothing about room on the bar: a button that Qt moves
        // into the overflow menu is still returned here, so a caller can find it hidden.
        if (action->isVisible() && !action->isSeparator())
            buttons << qobject_cast<QToolButton *>(bar->widgetForAction(action));
    }
    return buttons;
}

// A change of size reaches the window through a few rounds of posted layout
// requests.
void SettleLayouts() {
    QTest::qWait(100);
}

} // namespace

// The home is shared by the tests and renewed before each, while each test builds its own window.
// The language is global, so init sets it and cleanup drops it.
class TestWindowLayout : public QObject {
    Q_OBJECT

    TWindowTestHome home;

    std::unique_ptr<TFormMain> newForm() {
        auto form = std::make_unique<TFormMain>(QStringList{"quillmark"});
        form->OpenUrl = [](const QUrl &) {};
        return form;
    }

    // Creates empty files on disk and checked jobs for them: a count of 3 gives "report 0.doc" to
    // "report 2.doc". QVERIFY returns from the enclosing function without a value, which is why
    // this helper is void.
    void addFileJobs(TFormMain &form, int count) {
        for (int i = 0; i < count; ++i) {
            QFile file(home.filePath(QString("report %1.doc").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            form.Core().JobList.AddJob(true, file.fileName(), "Same File Path", {}, {}, false);
        }
        form.JobListView().ReloadRows();
        // Any command of the list shows the count again.
        form.findChild<QAction *>("ToolButtonCheckAction")->trigger();
    }

  private slots:
    void initTestCase() {
        home.Begin([](const QString &) {});
    }
    void init() {
        QVERIFY(home.Renew());
        SwitchLanguage("en");
    }
    void cleanup() { SwitchLanguage({}); }

    void nothingIsHiddenAtTheDefaultSize_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("switched");
        QTest::newRow("English") << "en" << false;
        QTest::newRow("German from the start") << "de" << false;
        QTest::newRow("German after a switch") << "de" << true;
    }

    void nothingIsHiddenAtTheDefaultSize() {
        QFETCH(QString, language);
        QFETCH(bool, switched);
        if (!switched)
            SwitchLanguage(language);
        const auto form = newForm();
        if (switched)
            form->SetGuiLanguage(language);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        addFileJobs(*form, 3);
        QCOMPARE(form->size(), QSize(927, 565));

        auto *pages = form->findChild<QTabWidget *>("PageControl1");
        const QList<QPair<const char *, const char *>> pageBars{
            {"TabSheetManual", "StatusBarProcess"}, {"TabSheetWatcher", "StatusBarWatchProcess"}};
        for (const auto &[pageName, statusBarName] : pageBars) {
            auto *page = form->findChild<QWidget *>(pageName);
            // Widgets on a page that isn't current count as invisible, so the page must be in
            // front before its buttons are checked.
            pages->setCurrentWidget(page);
            SettleLayouts();
            const QList<QToolBar *> bars = page->findChildren<QToolBar *>();
            QCOMPARE(bars.size(), 2); // the page's and its log box's
            for (QToolBar *bar : bars) {
                for (QToolButton *button : VisibleButtons(bar))
                    QVERIFY2(button->isVisible(), qPrintable(button->objectName()));
            }
            QLabel *first = StatusPanel(form->findChild<QStatusBar *>(statusBarName), 0);
            // Compares the pixel width of the text with the room inside the label; a wider text
            // would be cut even though text() still returns it whole.
            QVERIFY2(first->fontMetrics().horizontalAdvance(first->text()) <=
                         first->contentsRect().width(),
                     qPrintable(first->text()));
        }
        // Three jobs were added, each checked, hence 3 and 3. The expected text comes from MsgF,
        // so the comparison isn't tied to the English wording.
        QCOMPARE(StatusPanel(form->findChild<QStatusBar *>("StatusBarProcess"), 0)->text(),
                 MsgF("Total %d files, %d checked", {"3", "3"}));
    }

    // A batch run shows each file's path in panel 1: elided in the middle,
    // and the window keeps its size.
    void aLongStatusTextNeverWidensTheWindow() {
        const auto form = newForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QSize size = form->size();
        // The minimum is kept as well as the size: a label that asks for the full width of its
        // text raises the minimum, and the window would grow from that.
        const QSize minimum = form->minimumSizeHint();
        // 26 characters times 40 for the folders, 11 before them and 12 after make 1063, far more
        // than a window 927 pixels wide can show.
        const QString text =
            "converting " + QString("/a folder with a long name").repeated(40) + "/report.docx";
        form->Core().Batch.OnStatus(text);
        SettleLayouts();

        QCOMPARE(form->size(), size);
        QCOMPARE(form->minimumSizeHint(), minimum);
        auto *panel = qobject_cast<TStatusTextPanel *>(
            StatusPanel(form->findChild<QStatusBar *>("StatusBarProcess"), 1));
        QVERIFY(panel);
        QCOMPARE(panel->text(), text);
        // text() keeps the whole status while ShownText() gives what fits. The ellipsis (U+2026)
        // has to fall between the two ends, so the step and the file name both stay readable.
        const QString shown = panel->ShownText();
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY(shown.startsWith("converting /a folder"));
        QVERIFY(shown.endsWith("/report.docx"));
        QVERIFY(panel->fontMetrics().horizontalAdvance(shown) <= panel->contentsRect().width());
    }

    void jobListButtonsHaveHintsInEveryLanguage() {
        const auto form = newForm();
        const QList<QToolButton *> buttons =
            VisibleButtons(form->findChild<QToolBar *>("ToolBar2"));
        // The fixed count also keeps the loops below from passing on an empty list.
        QCOMPARE(buttons.size(), 9);
        QStringList english;
        for (QToolButton *button : buttons) {
            QVERIFY2(!button->statusTip().isEmpty(), qPrintable(button->objectName()));
            QCOMPARE(button->toolTip(), button->statusTip());
            english << button->statusTip();
        }
        form->SetGuiLanguage("de");
        // The switch keeps the same button objects, so the pointers gathered before it still hold
        // and index i pairs a button with its English hint. A German hint spelled like the English
        // one would fail.
        for (int i = 0; i < buttons.size(); ++i) {
            QCOMPARE(buttons[i]->toolTip(), buttons[i]->statusTip());
            QVERIFY2(buttons[i]->statusTip() != english[i], qPrintable(english[i]));
        }
    }

    // Resting on a button shows its hint in the page's status bar; leaving
    // it brings the status text back.
    void aStatusTipTakesThePanelWhileItLasts() {
        const auto form = newForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        auto *panel = qobject_cast<TStatusTextPanel *>(
            StatusPanel(form->findChild<QStatusBar *>("StatusBarProcess"), 1));
        QVERIFY(panel);
        panel->setText("3 files converted");
        auto *button = form->findChild<QToolButton *>("ToolButtonConvert");
        // The event Qt sends on hovering is sent by hand, without moving a mouse. A status tip
        // event that a widget doesn't handle goes on to its parent, which is how it gets from the
        // button to the window.
        QStatusTipEvent enter(button->statusTip());
        QCoreApplication::sendEvent(button, &enter);
        QCOMPARE(panel->ShownText(), button->statusTip());
        QStatusTipEvent leave{QString()};
        QCoreApplication::sendEvent(button, &leave);
        QCOMPARE(panel->ShownText(), QString("3 files converted"));
    }

    void aFolderJobsTypeIsTranslated() {
        SwitchLanguage("de");
        const auto form = newForm();
        QVERIFY(
            form->Core().JobList.AddJob(true, home.path(), "Same File Path", "*.doc", {}, true));
        form->JobListView().ReloadRows();
        QCOMPARE(form->findChild<QTreeWidget *>("ListViewManual")->topLevelItem(0)->text(3),
                 QString("Ordner"));
    }
};

// QTEST_MAIN supplies main() with a QApplication, which widgets need. The .moc include has to stay
// after the class, since the code that moc generates refers to it.
QTEST_MAIN(TestWindowLayout)
#include "test_windowlayout.moc"
