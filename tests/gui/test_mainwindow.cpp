// The main window: its named menus, pages, lists, status bars and tool
// buttons; the option check marks written to "set.ini" at once and read back
// at the next start; the page chosen at start; the Edit commands on the job
// list; the log boxes; the tray start and minimise-to-tray; the help pages.

#include "app/profilefile.h"
#include "app/settings.h"
#include "app/settingsstore.h"
#include "gui/destinationdialog.h"
#include "gui/joblistview.h"
#include "gui/mainwindow.h"
#include "gui/watchdialog.h"
#include "gui/watchlistview.h"
#include "gui/windowbatch.h"
#include "support/appfolders.h"
#include "support/language.h"
#include "support/messagebox.h"
#include "tests/common/runtimefolder.h"
#include "tests/common/serviceprocess.h"
#include "tests/common/smalltmpfs.h"
#include "tests/gui/windowtesthome.h"
#include "watcher/watchlist.h"
#include "watcher/watchruntime.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

// Runs the real main window inside the test process, with file contents and messages as its main
// evidence. A test prepares files in the renewed data folder, builds a window with newForm,
// triggers actions or keys found by object name, and compares widgets, the objects behind Core()
// and what is on disk. Files must be written before the window is built, because it reads its
// settings and watches while starting. A restart is played by destroying one window and building
// the next on the same folder. Messages and opened addresses gather in two lists that init
// empties, so tests can count them exactly.
class TestMainWindow : public QObject {
    Q_OBJECT

  private:
    // Paths of test files are built from this folder. The tests count on Renew in init for a start
    // without the "set.ini" or "watcher.ini" of the row before: a left-over watch list, for
    // example, would open the window on the watcher page.
    TWindowTestHome home;
    // Filled by the callback given to home.Begin. It also takes what a window says while it is
    // being built, so a count of 1 after newForm means a message at start.
    QStringList messages;
    // Filled by the OpenUrl callback that newForm installs; a test that needs a failing or
    // succeeding desktop sets DesktopOpen instead and keeps its own list.
    QList<QUrl> openedUrls;

    // Puts the program name in front of the arguments, as on a command line, so "/min" is the
    // second entry. The caller owns the window, and letting the pointer go is a full shut-down: it
    // saves the watch list and stops the watches, as shutDownSavesTheListAndStopsTheWatches
    // checks.
    std::unique_ptr<TFormMain> newForm(const QStringList &arguments = {}) {
        auto form =
            std::make_unique<TFormMain>(QStringList{QStringLiteral("quillmark")} + arguments);
        // Replaced so that help pages, the log and the home page are recorded and no browser is
        // started. The lambda holds this, which outlives every window a test builds.
        form->OpenUrl = [this](const QUrl &url) { openedUrls << url; };
        return form;
    }

    // Searches the whole object tree for the type and the name together. A missing child gives
    // null, and as many callers use the result at once, the warning is what names the missing
    // child in the test output.
    template <typename T> static T *child(QObject &form, const char *name) {
        T *found = form.findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qWarning("missing child %s", name);
        return found;
    }

    static QAction *action(QObject &form, const char *name) { return child<QAction>(form, name); }

    // Opens "set.ini" anew on each call, so the answer comes from the file and not from a value
    // the window holds. The default "<missing>" keeps an absent key apart from an empty one or
    // "0".
    static QString settingsValue(const QString &key) {
        const TProfileFile file(DataFolder() + QStringLiteral("set.ini"));
        return file.readString(SettingsSection, key, QStringLiteral("<missing>"));
    }

    // Adds a job without going through the add-files dialog: the file is created, entered in the
    // job list unchecked, and the view is told to reload, since the list is changed behind its
    // back. Returns an empty path, with no job added, when the file cannot be created.
    QString addJobFile(TFormMain &form, const QString &name) {
        const QString path = home.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("text");
        file.close();
        form.Core().JobList.AddJob(false, path, QStringLiteral("Same File Path"), {}, {}, false);
        form.JobListView().ReloadRows();
        return path;
    }

    // Today's result log, as the first conversion of the day writes it.
    static void writeResultLog(TFormMain &form) {
        // The path is asked of the window's own log, so it is the very file that "View result log"
        // looks for. Its folder may not exist yet, hence mkpath.
        const QString path = form.Core().Log.GetLogFileName();
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        // QVERIFY needs a function returning void, and on failure it leaves only this helper: the
        // calling test is marked failed but runs on.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("09:05:03        successfully convert a.doc to a.htm\n");
    }

    // "watcher.ini" with a checked watch of folder "a" and an unchecked one of "b".
    void writeWatchList() {
        // Must run before newForm, which loads the file at start. Row 0 is "a" and row 1 is "b",
        // and the tests address the rows by these numbers.
        TWatchList list;
        for (const char *folder : {"a", "b"}) {
            QDir(home.path()).mkpath(folder);
            // The comparison gives true for "a" and false for "b", so with auto-start on only row
            // 0 runs and the statuses read "watching", "idle".
            list.AddWatchRow(*folder == 'a', home.filePath(folder), "Same File Path", "*.doc", {},
                             "No", "8=Html Files(*.htm;*.html)");
        }
        SaveWatchList(home.filePath("watcher.ini"), list);
    }

    // One text per row in list order. Column 5 is the "Status" column, as listColumns checks.
    static QStringList statuses(TFormMain &form) {
        QStringList texts;
        auto *list = child<QTreeWidget>(form, "ListViewWatcher");
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            texts << list->topLevelItem(row)->text(5);
        return texts;
    }

    // The watch page's line: why the window runs no watches, if it runs none.
    static QString watchPageLine(TFormMain &form) {
        // Looks only among the direct children of this status bar, so a label nested deeper under
        // the same name is not picked up by mistake.
        return child<QStatusBar>(form, "StatusBarWatchProcess")
            ->findChild<QLabel *>("Panel1", Qt::FindDirectChildrenOnly)
            ->text();
    }

    // Reads the watch list back from disk with its own TWatchList, independent of any window. Each
    // row becomes its folder name and a sign: a checked "/tmp/x/a" gives "a+", an unchecked one
    // "a-".
    static QStringList savedCheckMarks(const QString &file) {
        TWatchList loaded;
        LoadWatchList(file, loaded);
        QStringList marks;
        for (int row = 0; row < loaded.count(); ++row)
            marks << QFileInfo(loaded.WatchSourcePath(row)).fileName() +
                         (loaded.WatchChecked(row) ? "+" : "-");
        return marks;
    }

  private slots:
    // Runs once before all tests, while init and cleanup run around every data row.
    void initTestCase() {
        home.Begin([this](const QString &text) { messages << text; });
    }

    // A failed Renew fails the row here, before its test body can work on files left by another
    // row.
    void init() {
        QVERIFY(home.Renew());
        messages.clear();
        openedUrls.clear();
    }

    // helpPages switches a window to German, while the other tests compare English captions.
    // Resetting the language after each row keeps one row's choice from reaching the next.
    void cleanup() { SwitchLanguage({}); }

    void captionAndPages() {
        const auto form = newForm();
        QVERIFY(form->windowTitle().startsWith(QStringLiteral("Quillmark ")));
        // Together with the check above, this fixes that VersionText() brings its own leading
        // space, so it can be appended directly to the product name.
        QCOMPARE(form->windowTitle(), QStringLiteral("Quillmark") + VersionText());
        // The window has not been shown yet, so this is the size it gives itself while being
        // built.
        QCOMPARE(form->size(), QSize(927, 565));
        QVERIFY(child<QMenuBar>(*form, "MainMenu1"));

        auto *pages = child<QTabWidget>(*form, "PageControl1");
        QVERIFY(pages);
        QCOMPARE(pages->count(), 3);
        const QStringList names{"TabSheetManual", "TabSheetWatcher", "TabSheetUpdate"};
        const QStringList captions{"Manual Conversion", "Folder Watcher", "Product Update"};
        for (int i = 0; i < 3; ++i) {
            // The order matters beyond this test: others call setCurrentIndex(0) for the manual
            // page and setCurrentIndex(1) for the watcher page.
            QCOMPARE(pages->widget(i)->objectName(), names[i]);
            QCOMPARE(pages->tabText(i), captions[i]);
        }
        QVERIFY(pages->isTabVisible(0));
        QVERIFY(pages->isTabVisible(1));
        // The third page exists but its tab is hidden, which is the case
        // controlTabSkipsTheHiddenPage steps over.
        QVERIFY(!pages->isTabVisible(2));
    }

    void controlTabSkipsTheHiddenPage_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << int(Qt::ControlModifier);
        // Qt reports Tab with Shift held as Key_Backtab, so the backward row sends that key and
        // not Key_Tab.
        QTest::newRow("Ctrl+Shift+Tab")
            << int(Qt::Key_Backtab) << int(Qt::ControlModifier | Qt::ShiftModifier);
    }
    // Both directions give the same sequence. Forward goes from page 0 to 1, then past the hidden
    // page 2 back to 0; backward goes from 0 past 2 to 1, then to 0. Four presses cover the
    // wrap-around twice.
    void controlTabSkipsTheHiddenPage() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        const auto form = newForm();
        form->show();
        // Without an active window QApplication::focusWidget() has nothing to return, and setFocus
        // below would not take effect yet.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        auto *pages = child<QTabWidget>(*form, "PageControl1");
        auto *list = child<QTreeWidget>(*form, "ListViewManual");
        list->setFocus();
        QStringList visited;
        for (int press = 0; press < 4; ++press) {
            // Looked up again for each press, because changing the page moves the focus to another
            // widget. The tab widget stands in when nothing has the focus.
            QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : pages;
            QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            visited << pages->currentWidget()->objectName();
        }
        QCOMPARE(visited, QStringList({"TabSheetWatcher", "TabSheetManual", "TabSheetWatcher",
                                       "TabSheetManual"}));
    }

    // One row per menu entry. Entries marked false must still exist in their menu with the given
    // text and key; they are only not shown.
    void menuItems_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QKeySequence>("key");
        QTest::addColumn<bool>("visible");
        const auto row = [](const char *menu, const char *name, const char *text, QKeySequence key,
                            bool visible) {
            // The object name doubles as the row's tag, so a failing row names its action. An
            // empty key sequence in the table demands that the entry has no shortcut at all.
            QTest::newRow(name) << menu << name << text << key << visible;
        };
        row("File1", "Viwlog1", "&View result log", {}, true);
        row("File1", "Exit1", "&Exit", QKeySequence(Qt::ALT | Qt::Key_F4), true);
        row("Edit1", "SelectAll1", "Select &All", QKeySequence(Qt::CTRL | Qt::Key_A), true);
        row("Edit1", "InvertSelection1", "&Invert Selection", {}, true);
        row("Edit1", "Check1", "&Check", QKeySequence(Qt::Key_F5), true);
        row("Edit1", "Uncheck1", "&Uncheck", QKeySequence(Qt::Key_F6), true);
        row("Edit1", "Delete1", "&Delete", QKeySequence(Qt::Key_Delete), true);
        row("Manual1", "AddFiles1", "&Add Files", QKeySequence(Qt::Key_F2), true);
        row("Manual1", "AddFolders1", "Add &Folders", QKeySequence(Qt::Key_F3), true);
        row("Manual1", "Convert1", "&Convert", QKeySequence(Qt::Key_F4), true);
        row("Manual1", "Set1", "&Set Destination", QKeySequence(Qt::Key_F8), true);
        row("Manual1", "Mergeallhtmlpagestoonepage1", "&Merge all html pages to one page", {},
            false);
        row("Watch1", "AddWatch1", "&Add Watch", QKeySequence(Qt::CTRL | Qt::Key_F1), true);
        row("Watch1", "EditWatch1", "&Edit Watch", QKeySequence(Qt::CTRL | Qt::Key_F2), true);
        row("Watch1", "StartWatch1", "&Start Watch", QKeySequence(Qt::CTRL | Qt::Key_F5), true);
        row("Watch1", "StopWatch1", "S&top Watch", QKeySequence(Qt::CTRL | Qt::Key_F6), true);
        row("Option1", "CreateLogFile1", "Create &Log File", {}, true);
        row("Option1", "Createthexxxxfilesdir1", "Create the xxxx.files &Dir", {}, true);
        row("Option1", "MinimizedasaTray1", "&Minimized as a TrayIcon when run",
            QKeySequence(Qt::CTRL | Qt::Key_F8), true);
        row("Option1", "AutoRunAtStartup", "Auto &Run At System Startup",
            QKeySequence(Qt::CTRL | Qt::Key_F9), true);
        row("Option1", "AutoStart1", "Auto &Start Watch When Run",
            QKeySequence(Qt::CTRL | Qt::Key_F10), true);
        row("Option1", "DeleteSourceFileAfterConversion1", "Delete Source &Files After Conversion",
            QKeySequence(Qt::CTRL | Qt::Key_F11), true);
        row("Option1", "AddtoRightPopupMenu1", "Add to Right &Popup Menu", {}, false);
        row("Option1", "AutoCheckUpdateInformation1", "Auto Check &Update Information",
            QKeySequence(Qt::CTRL | Qt::Key_F7), false);
        row("Help1", "Contents1", "&Contents", QKeySequence(Qt::Key_F1), true);
        row("Help1", "HowtouseCommandLine1", "How to use Command&Line", {}, true);
        row("Help1", "GotoProductHomePage1", "&Goto Product Home Page", {}, true);
        row("Help1", "About1", "&About", {}, true);
    }

    // What is typed as the open password is what the next batch opens
    // protected documents with.
    void openPasswordFieldFeedsTheBatch() {
        const auto form = newForm();
        auto *field = form->findChild<QLineEdit *>("EditOpenPassword");
        QVERIFY(field);
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        field->setText("Geheim 1");
        // Compared directly after setText, with no event processing in between, so the field has
        // to pass its text on synchronously.
        QCOMPARE(form->Core().Batch.OpenPassword, QString("Geheim 1"));
        field->clear();
        // Clearing must reach the batch too, or the next run would go on using the password typed
        // before.
        QCOMPARE(form->Core().Batch.OpenPassword, QString());
    }

    void menuItems() {
        QFETCH(QString, menu);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QKeySequence, key);
        QFETCH(bool, visible);
        const auto form = newForm();
        auto *menuWidget = form->findChild<QMenu *>(menu);
        QVERIFY(menuWidget);
        // Finding the menu by name only proves that it exists somewhere under the window; this
        // proves that it hangs in the menu bar.
        QVERIFY(form->menuBar()->actions().contains(menuWidget->menuAction()));
        auto *item = form->findChild<QAction *>(name);
        QVERIFY(item);
        // For the same reason the action must be in this menu's own list, not merely be a child of
        // the window.
        QVERIFY(menuWidget->actions().contains(item));
        QCOMPARE(item->text(), text);
        QCOMPARE(item->shortcut(), key);
        QCOMPARE(item->isVisible(), visible);
    }

    void menuTitlesAndLanguageMenu() {
        const auto form = newForm();
        QStringList titles;
        // The titles are read from the menu bar in order, so an added, missing or moved menu fails
        // the comparison. The language menu is not among them and is looked up by name below.
        for (QAction *menu : form->menuBar()->actions())
            titles << menu->text();
        QCOMPARE(titles, QStringList({"&File", "&Edit", "&Manual", "&Watch", "&Option", "&Help"}));
        // The catalogue built with the program adds German to English.
        auto *languages = child<QMenu>(*form, "ChangeGUILanguage1");
        QVERIFY(languages);
        QVERIFY(languages->menuAction()->isVisible());
        QStringList items;
        // Packs caption, language code and check mark into one string: the English entry, in use
        // at the start, gives "&English=en*", the unchecked German one "&Deutsch=de".
        for (QAction *item : languages->actions())
            items << item->text() + "=" + item->data().toString() + (item->isChecked() ? "*" : "");
        QCOMPARE(items, QStringList({"&English=en*", "&Deutsch=de"}));
    }

    void listColumns_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("captions");
        QTest::newRow("ListViewManual")
            << "ListViewManual" << QStringList{"Source File", "Convert to", "Sub-Folder",
                                               "Type",        "Size",       "Modify Time"};
        QTest::newRow("ListViewWatcher")
            << "ListViewWatcher" << QStringList{"Source Path", "Convert to",         "File Filter",
                                                "Sub-Folder",  "Destination Format", "Status"};
    }

    void listColumns() {
        QFETCH(QString, name);
        QFETCH(QStringList, captions);
        const auto form = newForm();
        auto *list = form->findChild<QTreeWidget *>(name);
        QVERIFY(list);
        // Checked before the loop, which reads exactly six header texts. The row order of the
        // captions is the column index, and statuses() relies on "Status" being the last one, 5.
        QCOMPARE(list->columnCount(), 6);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(list->headerItem()->text(i), captions[i]);
        // Neither list may have rows when the data folder has no watch list and no file was added.
        QCOMPARE(list->topLevelItemCount(), 0);
    }

    void statusBars_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("firstWidth");
        QTest::newRow("StatusBarProcess") << "StatusBarProcess"
                                          << "TabSheetManual" << 180;
        QTest::newRow("StatusBarWatchProcess") << "StatusBarWatchProcess"
                                               << "TabSheetWatcher" << 200;
    }

    void statusBars() {
        QFETCH(QString, name);
        QFETCH(QString, page);
        QFETCH(int, firstWidth);
        const auto form = newForm();
        auto *bar = form->findChild<QStatusBar *>(name);
        QVERIFY(bar);
        // Each page has its own status bar, and this ties the bar to the page the row names.
        QVERIFY(form->findChild<QWidget *>(page)->isAncestorOf(bar));
        QCOMPARE(StatusPanel(bar, 0)->width(), firstWidth);
        // The second panel is checked for null before its text is read. It must start empty, as it
        // does in convertWithNoCheckedRowStartsNothing after a run that did not begin.
        QVERIFY(StatusPanel(bar, 1));
        QVERIFY(StatusPanel(bar, 1)->text().isEmpty());
    }

    void jobCountInStatusBar() {
        const auto form = newForm();
        // The label is fetched once and read after each step, so the window has to update this
        // same label and may not replace it.
        QLabel *panel = StatusPanel(child<QStatusBar>(*form, "StatusBarProcess"), 0);
        QCOMPARE(panel->text(), QStringLiteral("Total 0 files, 0 checked"));
        addJobFile(*form, QStringLiteral("a.doc"));
        QCOMPARE(panel->text(), QStringLiteral("Total 1 files, 0 checked"));
        // The test itself selects no row first, yet the single row is expected to be checked
        // afterwards.
        form->findChild<QAction *>("ToolButtonCheckAction")->trigger();
        QCOMPARE(panel->text(), QStringLiteral("Total 1 files, 1 checked"));
        // Changes the tick in the list widget itself, as a click on the box does, without any
        // command. The count must follow such a change too and drop back to 0.
        child<QTreeWidget>(*form, "ListViewManual")->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        QCOMPARE(panel->text(), QStringLiteral("Total 1 files, 0 checked"));
    }

    // The two cases reach the same answer by different ways: no rows at all, and rows that exist
    // but carry no tick.
    void convertWithNoCheckedRowStartsNothing_data() {
        QTest::addColumn<int>("uncheckedRows");
        QTest::newRow("empty list") << 0;
        QTest::newRow("only unchecked rows") << 2;
    }
    void convertWithNoCheckedRowStartsNothing() {
        QFETCH(int, uncheckedRows);
        const auto form = newForm();
        for (int row = 0; row < uncheckedRows; ++row)
            addJobFile(*form, QStringLiteral("%1.doc").arg(row));
        action(*form, "Convert1")->trigger();
        // Comparing the whole list demands this one message and no second one.
        QCOMPARE(messages, QStringList({"No row is checked: there is nothing to convert."}));
        QVERIFY(!form->Core().Batch.RunningOfficeVersion());
        QVERIFY(StatusPanel(child<QStatusBar>(*form, "StatusBarProcess"), 1)->text().isEmpty());
        // The refusal must not count as a conversion error, because the lines of ErrorList are
        // what the error report mail sends.
        QVERIFY(form->Core().Log.ErrorList.isEmpty());
    }

    void toolButtons_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("visible");
        // visible defaults to true, so only the one hidden button, "ToolButtonSet", has to say
        // otherwise.
        const auto row = [](const char *name, const char *text, bool visible = true) {
            QTest::newRow(name) << name << text << visible;
        };
        row("ToolButtonAddFiles", "Add Files");
        row("ToolButtonAddFolders", "Add Folders");
        row("ToolButtonConvert", "Convert");
        row("ToolButtonCheck", "Check");
        row("ToolButtonUncheck", "Uncheck");
        row("ToolButtonClear", "Delete");
        row("ToolButtonSet", "Set", false);
        row("ToolButtonHelp", "Help");
        row("ToolButtonExit", "Exit");
        row("ToolButtonClearLogs", "Clear Logs");
        row("ToolButtonSendErrorEmail", "Report Conversion Errors");
        row("ToolButtonAddWatch", "Add Watch");
        row("ToolButtonEditWatch", "Edit Watch");
        row("ToolButtonStartWatch", "Start Watch");
        row("ToolButtonStopWatch", "Stop Watch");
        row("ToolButtonWatchCheck", "Check");
        row("ToolButtonWatchUncheck", "Uncheck");
        row("ToolButtonWatchClear", "Delete");
        // The watcher page repeats captions of the manual page, so its buttons need object names
        // of their own for a search by name to tell them apart. "ToolButton1", for instance,
        // clears the log box of page 1.
        row("ToolButton8", "Help");
        row("ToolButton1", "Clear Logs");
        row("ToolButton2", "Report Conversion Errors");
    }

    void toolButtons() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, visible);
        const auto form = newForm();
        // isVisible() is true only when the widget and all its parents are shown, so the window
        // must be on screen before the comparison below.
        form->show();
        auto *pages = child<QTabWidget>(*form, "PageControl1");
        auto *button = form->findChild<QToolButton *>(name);
        QVERIFY(button);
        // Brings up the page that holds the button, since widgets on a tab that is not current
        // count as invisible. Only pages 0 and 1 are tried, as the third has no visible tab.
        for (int i = 0; i < 2; ++i) {
            if (pages->widget(i)->isAncestorOf(button))
                pages->setCurrentIndex(i);
        }
        QCOMPARE(button->text(), text);
        QVERIFY(!button->icon().isNull());
        QCOMPARE(button->isVisible(), visible);
    }

    void hiddenPanelsAndFields_data() {
        QTest::addColumn<QString>("name");
        for (const char *name :
             {"PanelRunPlugin", "CheckBoxRunPluginMacro", "CheckBoxPluginSave", "PanelSheetRange",
              "RadioButtonSheetRange_AppointedSheet", "SpinEditSheetRange_AppointedSheet",
              "PanelPageRange", "RadioButtonPageRange_PagesFromTo", "SpinEditPageRange_PageFrom",
              "SpinEditPageRange_PageTo", "PanelTextDelimited", "ComboBoxTextDelimited",
              "PanelDestFormat", "ComboBoxDestFormat"})
            QTest::newRow(name) << name;
    }

    void hiddenPanelsAndFields() {
        QFETCH(QString, name);
        const auto form = newForm();
        // Shown first because in an unshown window every widget reports itself invisible, and the
        // check below would then hold for any of them.
        form->show();
        auto *widget = form->findChild<QWidget *>(name);
        QVERIFY(widget);
        QVERIFY(!widget->isVisible());
    }

    void passwordFieldAndLogBoxes() {
        const auto form = newForm();
        form->show();
        QVERIFY(child<QWidget>(*form, "PanelOpenPassword")->isVisible());
        QCOMPARE(child<QLineEdit>(*form, "EditOpenPassword")->echoMode(), QLineEdit::Password);
        for (const char *name : {"MemoManualLog", "MemoWatchLog"})
            QVERIFY(child<QPlainTextEdit>(*form, name)->isReadOnly());
        // The box is filled although its panel is hidden, so code that reads its entries still
        // finds them.
        QCOMPARE(child<QComboBox>(*form, "ComboBoxTextDelimited")->count(), 7);
        // One destination format: selected, its panel hidden.
        auto *formats = child<QComboBox>(*form, "ComboBoxDestFormat");
        QCOMPARE(formats->count(), 1);
        QCOMPARE(formats->currentIndex(), 0);
        // What is stored is the number in front of the format text, as in "8=Html
        // Files(*.htm;*.html)", and not the index in the box, which is 0. Building the window is
        // enough to have it written.
        QCOMPARE(settingsValue(KeyManualDestFormat), QStringLiteral("8"));
    }

    // The twin is the second action for the same option, found in the tray menu; it is left empty
    // where an option has only one action. The delete option is run from both sides, so each
    // action is shown to update the other.
    void optionWrittenAtOnceAndReadAtNextStart_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("twin");
        QTest::newRow("delete sources")
            << "DeleteSourceFileAfterConversion1" << KeyDeleteSourceAfterConversion
            << "DeleteSourceFileAfterConversion2";
        QTest::newRow("delete sources, tray twin")
            << "DeleteSourceFileAfterConversion2" << KeyDeleteSourceAfterConversion
            << "DeleteSourceFileAfterConversion1";
        QTest::newRow("auto-start watches")
            << "AutoStart1" << KeyAutoStartWatch << "AutoStartwhenRun1";
        QTest::newRow("log files") << "CreateLogFile1" << KeyCreateLogFile << "";
        QTest::newRow("files dir") << "Createthexxxxfilesdir1" << KeyCreateFilesDir << "";
        QTest::newRow("tray start") << "MinimizedasaTray1" << KeyMinimizedToTray << "";
        QTest::newRow("update check") << "AutoCheckUpdateInformation1" << KeyAutoCheckUpdate << "";
    }

    void optionWrittenAtOnceAndReadAtNextStart() {
        QFETCH(QString, item);
        QFETCH(QString, key);
        QFETCH(QString, twin);
        // Declared outside the block, because the second window is compared with the state the
        // first one had.
        bool before = false;
        {
            // The block ends the first window before the next one is built, which makes the second
            // a real restart that can know the option only from "set.ini".
            const auto form = newForm();
            QAction *option = form->findChild<QAction *>(item);
            QVERIFY(option);
            QVERIFY(option->isCheckable());
            // Taken from the window and not fixed here, so the test works for options that start
            // on as well as off. One that starts on goes from "1" to "0".
            before = option->isChecked();
            // Holds before anything was triggered: a first start has already written the option
            // with its default.
            QCOMPARE(settingsValue(key), QString::number(int(before)));
            option->trigger();
            QCOMPARE(option->isChecked(), !before);
            // On disk at once, before the program ends.
            QCOMPARE(settingsValue(key), QString::number(int(!before)));
            // Both actions must agree without a restart, or the two menus would show different
            // states for one setting.
            if (!twin.isEmpty())
                QCOMPARE(action(*form, qPrintable(twin))->isChecked(), !before);
            form->Core().Log.OnLine = nullptr;
        }
        const auto next = newForm();
        QCOMPARE(action(*next, qPrintable(item))->isChecked(), !before);
        if (!twin.isEmpty())
            QCOMPARE(action(*next, qPrintable(twin))->isChecked(), !before);
    }

    // Options changed on a full data folder: they hold for the window, set.ini
    // stays as it was, and one message says so, however many keys (the
    // options, and the layout at the end) could not be written.
    void optionsOnAFullDataFolderAreShownOnce() {
        TSmallTmpfs disk;
        QString why;
        // Mounting a file system depends on what the machine permits, so a refusal skips the test
        // with its reason instead of failing it.
        if (!disk.Mount(why))
            QSKIP(qPrintable(why));
        // From here on new windows keep their files on the small disk, not in home.
        qputenv("QUILLMARK_HOME", QFile::encodeName(disk.Path()));
        // The temporary window lives until the end of this statement, so its files are complete
        // before they are read as the baseline.
        newForm()->FormDestroy(); // set.ini and watcher.ini as a first start leaves them
        QFile file(disk.FilePath("set.ini"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        file.close();
        // Filled only after the first start, so that "set.ini" exists and it is the rewriting that
        // runs out of space.
        QVERIFY2(disk.Fill(why), qPrintable(why));
        // Drops whatever the preparing start said, since exactly one message is expected below.
        messages.clear();
        {
            const auto form = newForm();
            for (const char *item : {"CreateLogFile1", "Createthexxxxfilesdir1", "AutoStart1"})
                action(*form, item)->trigger();
            // The three options were on by default, so each trigger turned one off. The new values
            // must hold in memory although none of them reached the disk.
            QVERIFY(!form->Core().Log.CreateLogFile);
            QVERIFY(!form->Core().Batch.CreateFilesDir);
            QVERIFY(!action(*form, "AutoStartwhenRun1")->isChecked());
            // Called inside the block on purpose: shutting down tries to store the layout, which
            // fails as well and must not add a second message.
            form->FormDestroy();
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Byte for byte the content saved earlier, so a failed write may neither empty the file
        // nor leave half of it.
        QCOMPARE(file.readAll(), stored);
        QVERIFY2(messages.size() == 1, qPrintable(messages.join("\n")));
        QVERIFY2(messages.first().contains(disk.FilePath("set.ini") + " cannot be written"),
                 qPrintable(messages.first()));
        QVERIFY2(messages.first().contains("No space left on device"),
                 qPrintable(messages.first()));
        // Points new windows back at the ordinary test folder.
        qputenv("QUILLMARK_HOME", QFile::encodeName(home.path()));
    }

    void autoRunWritesAndRemovesTheStartupEntry() {
        const QString entry = home.filePath("config/autostart/quillmark.desktop");
        {
            const auto form = newForm();
            action(*form, "AutoRunAtStartup")->trigger();
            QVERIFY(QFile::exists(entry));
            // Removed by hand, so that an entry found after the next start can only have been
            // written by that start.
            QFile::remove(entry);
        }
        // Written again at the next start while the option is on.
        const auto form = newForm();
        // Reads the tray menu's action for the option, although the menu bar's action was the one
        // triggered.
        QVERIFY(action(*form, "AutoRunAtStartup1")->isChecked());
        QVERIFY(QFile::exists(entry));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The path is quoted so that spaces in it do not split the command. Under test the running
        // program is the test binary, hence applicationFilePath().
        QVERIFY(file.readAll().contains(
            "Exec=\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\""));
        file.close();
        action(*form, "AutoRunAtStartup")->trigger();
        // Turning the option off deletes the entry at once, not at the next start.
        QVERIFY(!QFile::exists(entry));
    }

    void optionsReachTheRun() {
        const auto form = newForm();
        // Fixes two defaults before anything is toggled: log files on, deleting sources off.
        // Triggering each option once must therefore turn the log off and the deletion on.
        QVERIFY(form->Core().Log.CreateLogFile);
        QVERIFY(!form->Core().Batch.DeleteSourceAfterConversion);
        action(*form, "CreateLogFile1")->trigger();
        action(*form, "DeleteSourceFileAfterConversion1")->trigger();
        action(*form, "Createthexxxxfilesdir1")->trigger();
        QVERIFY(!form->Core().Log.CreateLogFile);
        QVERIFY(form->Core().Batch.DeleteSourceAfterConversion);
        // The value tested is the one the batch itself reads; the check mark alone would not show
        // that a run follows the option.
        QVERIFY(!form->Core().Batch.CreateFilesDir);
    }

    // Both menus must ask, and both answers matter: "no" has to undo the tick that the click has
    // already put on the action.
    void deletingSourcesIsConfirmedAndShown_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("answer");
        QTest::newRow("yes") << "DeleteSourceFileAfterConversion1" << true;
        QTest::newRow("no") << "DeleteSourceFileAfterConversion1" << false;
        QTest::newRow("tray twin, yes") << "DeleteSourceFileAfterConversion2" << true;
        QTest::newRow("tray twin, no") << "DeleteSourceFileAfterConversion2" << false;
    }

    void deletingSourcesIsConfirmedAndShown() {
        QFETCH(QString, item);
        QFETCH(bool, answer);
        const auto form = newForm();
        form->show();
        QStringList questions;
        // Records the question and gives the row's answer, so no dialog blocks the test. The
        // recorded list later shows how often was asked.
        form->AskConfirm = [&](const QString &question) {
            questions << question;
            return answer;
        };
        // Gives one flag per status bar, manual page first. A panel counts as shown only if it
        // also carries the expected text.
        const auto panelsShown = [&form] {
            QList<bool> shown;
            for (const char *bar : {"StatusBarProcess", "StatusBarWatchProcess"}) {
                auto *panel =
                    child<QStatusBar>(*form, bar)
                        ->findChild<QLabel *>("PanelDeleteSources", Qt::FindDirectChildrenOnly);
                // An empty list differs from the two expected values, so a missing panel fails the
                // comparison instead of being dereferenced.
                if (!panel)
                    return QList<bool>();
                // isHidden() asks about the panel's own state. isVisible() would be false for the
                // bar on the page that is not current, even with its panel switched on.
                shown << (!panel->isHidden() &&
                          panel->text() == "Sources are deleted after conversion");
            }
            return shown;
        };
        QCOMPARE(panelsShown(), QList<bool>({false, false}));

        action(*form, qPrintable(item))->trigger();

        QCOMPARE(questions, QStringList({"Delete every source file once its page was written? "
                                         "The deleted files cannot be restored."}));
        // From here on every place that shows or uses the option must match the answer: the batch,
        // "set.ini" as "1" or "0", both actions and both panels. After a "no" all of them stay
        // off.
        QCOMPARE(form->Core().Batch.DeleteSourceAfterConversion, answer);
        QCOMPARE(settingsValue(KeyDeleteSourceAfterConversion), QString::number(int(answer)));
        QCOMPARE(action(*form, "DeleteSourceFileAfterConversion1")->isChecked(), answer);
        QCOMPARE(action(*form, "DeleteSourceFileAfterConversion2")->isChecked(), answer);
        QCOMPARE(panelsShown(), QList<bool>({answer, answer}));
        if (!answer)
            return;
        // Turning it off again asks nothing and hides the panels.
        action(*form, qPrintable(item))->trigger();
        // Still the one question from before: only the step that can destroy files needs a
        // confirmation.
        QCOMPARE(questions.size(), 1);
        QVERIFY(!form->Core().Batch.DeleteSourceAfterConversion);
        QCOMPARE(panelsShown(), QList<bool>({false, false}));
    }

    void deletingSourcesShownAtTheNextStart() {
        {
            const auto form = newForm();
            // Agrees to the question, since a refusal would leave nothing for the next start to
            // show.
            form->AskConfirm = [](const QString &) { return true; };
            action(*form, "DeleteSourceFileAfterConversion1")->trigger();
            form->Core().Log.OnLine = nullptr;
        }
        const auto next = newForm();
        next->show();
        auto *panel =
            child<QStatusBar>(*next, "StatusBarProcess")->findChild<QLabel *>("PanelDeleteSources");
        // isVisible() can be used here because the window is shown and, without watches, starts on
        // the manual page, whose bar this is.
        QVERIFY(panel && panel->isVisible());
    }

    void picturesOptionHintSaysThePagesLoseThem() {
        const auto form = newForm();
        // Turning this option off loses the pictures in the pages, so the hint must say so before
        // the user picks it.
        QVERIFY2(action(*form, "Createthexxxxfilesdir1")->statusTip().contains("no pictures"),
                 qPrintable(action(*form, "Createthexxxxfilesdir1")->statusTip()));
    }

    void closingWhileIdleAsksNothing() {
        const auto form = newForm();
        form->show();
        int asked = 0;
        // Answers no, so if an idle window did ask, it would be likely to stay open as well as
        // raise the count.
        form->AskConfirm = [&](const QString &) {
            ++asked;
            return false;
        };
        QVERIFY(form->close());
        QCOMPARE(asked, 0);
        QVERIFY(!form->isVisible());
    }

    void startsOnManualPageWithoutWatches() {
        const auto form = newForm();
        auto *pages = child<QTabWidget>(*form, "PageControl1");
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("TabSheetManual"));
        // ManualPageActive must agree with the tab widget, as other tests use it to tell which
        // list the Edit commands act on.
        QVERIFY(form->ManualPageActive());
    }

    // Row "b" is unchecked and therefore idle in both cases; only the checked "a" depends on the
    // option.
    void watchListLoadedAndStartedAtStart_data() {
        QTest::addColumn<bool>("autoStart");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("auto start") << true << QStringList{"watching", "idle"};
        QTest::newRow("no auto start") << false << QStringList{"idle", "idle"};
    }

    void watchListLoadedAndStartedAtStart() {
        QFETCH(bool, autoStart);
        QFETCH(QStringList, expected);
        writeWatchList();
        // Auto-start is on by default, so one trigger turns it off. The temporary window is gone
        // at the end of the statement, and the next one finds the option in "set.ini".
        if (!autoStart)
            action(*newForm(), "AutoStart1")->trigger();
        const auto form = newForm();
        QCOMPARE(statuses(*form), expected);
        // The page depends on the list having rows, not on a watch running: the expectation is the
        // same with auto-start off.
        QCOMPARE(child<QTabWidget>(*form, "PageControl1")->currentWidget()->objectName(),
                 QStringLiteral("TabSheetWatcher"));
    }

    // A watch service holds the data folder: the window starts no watch, at
    // start or by its command, and says why; its batch list still converts.
    void aRunningServiceKeepsTheWatches() {
        writeWatchList();
        // The test plays the service by taking its lock file itself. O_CLOEXEC keeps the
        // descriptor, and with it the lock, from passing to a program started meanwhile.
        const int lock = ::open(QFile::encodeName(home.filePath("watch-service.lock")),
                                O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // flock belongs to the open file and not to the process, so a window that opens the same
        // path in this process still meets the lock. LOCK_NB makes a lock already held fail at
        // once instead of hanging the test.
        QVERIFY(lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0);
        const auto form = newForm();
        QCOMPARE(statuses(*form), QStringList({"idle", "idle"}));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains("watch service"), qPrintable(messages.first()));
        // The message can be dismissed, so the page keeps the same reason in view.
        QCOMPARE(watchPageLine(*form), messages.first());
        action(*form, "StartWatch1")->trigger();
        QCOMPARE(statuses(*form), QStringList({"idle", "idle"}));
        // Asking by command is answered each time, which makes the second message after the one at
        // start.
        QCOMPARE(messages.size(), 2);

        ::close(lock);
        // Closing the descriptor released the lock. The command tries again on its own, so the
        // same window can take over without a restart.
        action(*form, "StartWatch1")->trigger();
        QCOMPARE(statuses(*form), QStringList({"watching", "idle"}));
    }

    // The watch service of the data folder runs its watches when the window
    // starts: the window runs none, says so, and its page shows the
    // service's figures; once the service has ended, Start Watch runs them.
    void aWindowBesideTheWatchServiceRunsNone() {
        writeWatchList();
        TRuntimeFolder runtimeFolder;
        QVERIFY(runtimeFolder.Make());
        // The runtime folder's parent serves as scratch space for the service, with the "tmp"
        // folder made before the process starts.
        const QString scratch = QFileInfo(runtimeFolder.Path()).path();
        QVERIFY(QDir(scratch).mkpath("tmp"));
        QProcess service;
        // Declared after the process object and so destroyed before it, also when a failed check
        // leaves the test early.
        KillOnExit guard{service};
        service.setProcessEnvironment(ProgramEnvironment(home.path(), scratch));
        QString out;
        // Output can arrive in pieces, so it is collected and the whole text is searched. The
        // signal is delivered while the QTRY macros below process events.
        connect(&service, &QProcess::readyReadStandardOutput, this,
                [&] { out += QString::fromLocal8Bit(service.readAllStandardOutput()); });
        service.start(QStringLiteral(QUILLMARK_BUILD_DIR "/quillmark"), {"--watch"});
        // The window may be built only once the service has announced itself; a window that came
        // first would take the watches itself.
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("watch service started"), 30000);

        const auto form = newForm();
        QCOMPARE(statuses(*form), QStringList({"idle", "idle"}));
        // Naming the process id lets the user find the service that holds the folder.
        const QString named = QString("The watch service (pid %1)").arg(service.processId());
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains(named), qPrintable(messages.first()));
        // Polled, because the service's figures may come later than the window's start. It counts
        // 1 watch although the file has two rows, as "b" is unchecked.
        QTRY_VERIFY2(watchPageLine(*form).startsWith(messages.first()) &&
                         watchPageLine(*form).contains(
                             "The service: 1 watch(es), 0 queued, 0 converted, 0 failed."),
                     qPrintable(watchPageLine(*form)));

        QVERIFY(TerminateService(service));
        // The page notices the end of the service by itself; no command is given in between.
        QTRY_VERIFY2(watchPageLine(*form).contains("Start Watch runs them in this window"),
                     qPrintable(watchPageLine(*form)));
        action(*form, "StartWatch1")->trigger();
        QCOMPARE(statuses(*form), QStringList({"watching", "idle"}));
        // Still only the message from the start: the end of the service is told on the page alone,
        // and a Start Watch that succeeds says nothing.
        QCOMPARE(messages.size(), 1);
    }

    // Two windows on one data folder: the second runs none of the watches the
    // first runs, at start or by its commands, and its page names the first;
    // once the first has closed, Start Watch runs them in the second.
    void aSecondWindowRunsNoneOfTheWatches() {
        writeWatchList();
        // Both windows live in the test process, so the other window's id is the test's own.
        const QString firstWindow =
            QString("another Quillmark window (pid %1)").arg(QCoreApplication::applicationPid());
        // Not const like the others, because the first window is closed by reset() in the middle
        // of the test.
        auto first = newForm();
        QCOMPARE(statuses(*first), QStringList({"watching", "idle"}));
        // An empty line means this window runs the watches itself and has no reason to give.
        QCOMPARE(watchPageLine(*first), QString());
        QVERIFY(messages.isEmpty());

        const auto second = newForm();
        QCOMPARE(statuses(*second), QStringList({"idle", "idle"}));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains(firstWindow), qPrintable(messages.first()));
        QVERIFY2(watchPageLine(*second).contains(firstWindow), qPrintable(watchPageLine(*second)));
        action(*second, "StartWatch1")->trigger();
        QCOMPARE(statuses(*second), QStringList({"idle", "idle"}));
        QCOMPARE(messages.size(), 2);

        // Stopped watches stay with the first window until it closes.
        auto *list = child<QTreeWidget>(*first, "ListViewWatcher");
        // Stop Watch works on the selected rows, so all are selected to leave nothing running in
        // the first window.
        list->selectAll();
        action(*first, "StopWatch1")->trigger();
        QCOMPARE(statuses(*first), QStringList({"idle", "idle"}));
        action(*second, "StartWatch1")->trigger();
        // The watches belong to the window that took them, not to whichever has one running. If
        // stopping were enough to lose them, the second window would now show "watching".
        QCOMPARE(statuses(*second), QStringList({"idle", "idle"}));

        // Destroying the first window gives the watches up; the second only notices some time
        // later, hence the polling.
        first.reset();
        QTRY_VERIFY2(watchPageLine(*second).contains("Start Watch runs them in this window"),
                     qPrintable(watchPageLine(*second)));
        action(*second, "StartWatch1")->trigger();
        QCOMPARE(statuses(*second), QStringList({"watching", "idle"}));
        QCOMPARE(watchPageLine(*second), QString());
        // One message at the start and one for each of the two refused Start commands. The last,
        // successful one adds none.
        QCOMPARE(messages.size(), 3);
    }

    // The same two commands exist as three separate action pairs, and each pair has to reach the
    // watches.
    void watchCommandsReachTheWatches_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("stop");
        QTest::newRow("menu") << "StartWatch1"
                              << "StopWatch1";
        QTest::newRow("tool bar") << "ToolButtonStartWatchAction"
                                  << "ToolButtonStopWatchAction";
        QTest::newRow("tray menu") << "StartWatch2"
                                   << "StopWatch2";
    }

    void watchCommandsReachTheWatches() {
        QFETCH(QString, start);
        QFETCH(QString, stop);
        writeWatchList();
        // Turns auto-start off for the next window, so that a watch found running can only come
        // from the command under test.
        action(*newForm(), "AutoStart1")->trigger();
        const auto form = newForm();
        action(*form, qPrintable(start))->trigger();
        QCOMPARE(statuses(*form), QStringList({"watching", "idle"}));
        auto *list = child<QTreeWidget>(*form, "ListViewWatcher");
        list->clearSelection();
        // Start needed no selection from the test, but Stop acts on the chosen rows, so exactly
        // the running one is selected.
        list->topLevelItem(0)->setSelected(true);
        action(*form, qPrintable(stop))->trigger();
        QCOMPARE(statuses(*form), QStringList({"idle", "idle"}));
    }

    // A row of watcher.ini that cannot run is left out of the window's list
    // with an error line in its log; the other rows load.
    void rowThatCannotRunIsLoggedAndLeftOut() {
        writeWatchList();
        QFile file(home.filePath("watcher.ini"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        // The record count has to grow with the appended record, so that the file announces three
        // rows.
        bytes.replace("record count2=2", "record count2=3");
        // One field per line with CRLF ends: checked, source, destination, filter, sub-folders,
        // format. Only the last one is wrong: "HTML" lacks the number that "8=Html
        // Files(*.htm;*.html)" starts with.
        bytes += "1\r\n" + home.filePath("a").toUtf8() + "\r\n/out\r\n*.doc\r\nNo\r\nHTML\r\n";
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        const auto form = newForm();
        QCOMPARE(form->WatchList().count(), 2);
        QCOMPARE(form->Core().Log.ErrorList,
                 QStringList{"Error, " + home.filePath("watcher.ini") +
                             " row 3: the destination format \"HTML\" is not one of the formats "
                             "(8=Html Files(*.htm;*.html)); the row is skipped"});
    }

    void editKeysActOnTheWatchListOnTheWatcherPage() {
        writeWatchList();
        const auto form = newForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // Makes sure the keys below are meant for the watch list; the loaded watches have opened
        // the watcher page.
        QVERIFY(!form->ManualPageActive());
        const QString file = home.filePath("watcher.ini");
        auto *list = child<QTreeWidget>(*form, "ListViewWatcher");
        list->clearSelection();
        list->topLevelItem(1)->setSelected(true);

        // The key goes to the window, not to the list, so it works as the menu's shortcut, which
        // needs an active window. Only "b" is selected; "a" was ticked before, giving "a+", "b+".
        QTest::keyClick(form.get(), Qt::Key_F5);
        QCOMPARE(savedCheckMarks(file), QStringList({"a+", "b+"}));
        QTest::keyClick(form.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(form.get(), Qt::Key_F6);
        // Select All must have taken both rows, because F6 has cleared both ticks. The result is
        // read from disk, so each command saves at once.
        QCOMPARE(savedCheckMarks(file), QStringList({"a-", "b-"}));
        list->clearSelection();
        list->topLevelItem(0)->setSelected(true);
        action(*form, "Delete1")->trigger();
        QCOMPARE(savedCheckMarks(file), QStringList({"b-"}));
        QCOMPARE(list->topLevelItemCount(), 1);
    }

    // With watches in the list, a double click on a job edits that job only.
    void doubleClickOnAJobLeavesTheWatchesAlone() {
        writeWatchList();
        const auto form = newForm();
        addJobFile(*form, QStringLiteral("a.doc"));
        int destDialogRuns = 0;
        form->JobListView().RunDialog = [&](QDialog &dialog) {
            // Compares addresses, so the count rises only if the dialog being run is the window's
            // destination dialog.
            destDialogRuns += &dialog == &form->FormSetDestPath();
            return int(QDialog::Rejected);
        };
        int watchDialogRuns = 0;
        form->WatchListView().RunDialog = [&](QDialog &) {
            ++watchDialogRuns;
            return int(QDialog::Rejected);
        };
        auto *list = child<QTreeWidget>(*form, "ListViewManual");
        // The signal is emitted directly, which reaches the same handlers as a real double click
        // without depending on where the row is drawn.
        emit list->itemDoubleClicked(list->topLevelItem(0), 0);
        QCOMPARE(destDialogRuns, 1);
        QCOMPARE(watchDialogRuns, 0);
        QVERIFY(messages.isEmpty());
    }

    void shutDownSavesTheListAndStopsTheWatches() {
        writeWatchList();
        // QPointer turns null when its object is deleted, which is how the end of the monitor can
        // be seen after the window is gone.
        QPointer<QObject> monitor;
        {
            const auto form = newForm();
            monitor = form->WatchList().WatchMonitor(0);
            // Without this check, a monitor that never existed would pass the null test at the
            // end.
            QVERIFY(monitor);
            // A check box toggled in the list reaches the file at shut-down.
            child<QTreeWidget>(*form, "ListViewWatcher")
                ->topLevelItem(1)
                ->setCheckState(0, Qt::Checked);
            // Unlike the Check command, ticking the box in the list is not written at once: the
            // file still says "b-".
            QCOMPARE(savedCheckMarks(home.filePath("watcher.ini")), QStringList({"a+", "b-"}));
        }
        QVERIFY(!monitor);
        // Shutting down has saved the tick, so "b-" has become "b+".
        QCOMPARE(savedCheckMarks(home.filePath("watcher.ini")), QStringList({"a+", "b+"}));
    }

    // Add Watch from the tray menu, before the window was ever shown, offers
    // the formats of the window.
    void addWatchFromTheTrayBeforeTheWindowWasShown() {
        const auto form = newForm({"/min"});
        QVERIFY(!form->isVisible());
        // Taken from the window's own format box, because the new watch is expected to offer the
        // same text.
        const QString format = child<QComboBox>(*form, "ComboBoxDestFormat")->currentText();
        QVERIFY(!format.isEmpty());
        QDir(home.path()).mkpath("new");
        form->WatchListView().RunDialog = [&](QDialog &dialog) {
            // RunDialog hands over only a QDialog. The cast relies on Add Watch running the watch
            // dialog and nothing else through this callback.
            auto &watchDialog = static_cast<TFormSetWatch &>(dialog);
            watchDialog.SetSourcePath(home.filePath("new"));
            watchDialog.SetDestinationSpec("Same File Path");
            return int(QDialog::Accepted);
        };
        action(*form, "AddWatch2")->trigger();
        QCOMPARE(form->WatchList().count(), 1);
        QCOMPARE(form->WatchList().WatchDestFormat(0), format);
        // The test sets only source and destination, so this filter is the one the dialog starts
        // with.
        QCOMPARE(form->WatchList().WatchFilterField(0), QString("*.doc;*.docx;*.rtf;*.txt"));
        // A new watch runs straight after the dialog is accepted, without a Start Watch.
        QCOMPARE(statuses(*form), QStringList({"watching"}));
    }

    void trayFollowsTheWatchStatus() {
        writeWatchList();
        const auto form = newForm();
        TWatchList &list = form->WatchList();
        // The status is set by hand, so no conversion has to run and "/x/a.doc" need not exist.
        // The tray learns of it through the ListViewWatcherChange call that follows.
        list.SetWatchStatus(0, {TWatchState::Converting, "/x/a.doc"});
        form->WatchRuntime().ListViewWatcherChange(0);
        QVERIFY(form->TrayAnimating());
        QCOMPARE(form->TrayHint(), "converting /x/a.doc, Quillmark" + VersionText());
        list.SetWatchStatus(0, {TWatchState::Watching, {}});
        form->WatchRuntime().ListViewWatcherChange(0);
        // Animation belongs to converting only; a watch that merely waits must leave the icon
        // still.
        QVERIFY(!form->TrayAnimating());
        QCOMPARE(form->TrayHint(), "watching, Quillmark" + VersionText());
    }

    void checkAndUncheckKeysActOnTheManualPage() {
        const auto form = newForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        addJobFile(*form, QStringLiteral("a.doc"));
        addJobFile(*form, QStringLiteral("b.doc"));
        QCOMPARE(form->Core().JobList.checkedCount(), 0);
        auto *list = child<QTreeWidget>(*form, "ListViewManual");
        list->clearSelection();
        // Selects the second row only, so the check below can tell "the selected row" from "every
        // row".
        list->topLevelItem(1)->setSelected(true);

        QTest::keyClick(form.get(), Qt::Key_F5);
        QVERIFY(!form->Core().JobList.entries[0].checked);
        QVERIFY(form->Core().JobList.entries[1].checked);
        // The job list and the widget are separate, so both are compared after the key.
        QCOMPARE(list->topLevelItem(1)->checkState(0), Qt::Checked);

        // On the watcher page the job list is left alone.
        child<QTabWidget>(*form, "PageControl1")->setCurrentIndex(1);
        // The same key with the watcher page in front: if it still reached the job list, the tick
        // set above would be lost.
        QTest::keyClick(form.get(), Qt::Key_F6);
        QVERIFY(form->Core().JobList.entries[1].checked);

        child<QTabWidget>(*form, "PageControl1")->setCurrentIndex(0);
        QTest::keyClick(form.get(), Qt::Key_F6);
        QVERIFY(!form->Core().JobList.entries[1].checked);
    }

    void logLinesGoToTheActivePage() {
        const auto form = newForm();
        auto *pages = child<QTabWidget>(*form, "PageControl1");
        auto *manualLog = child<QPlainTextEdit>(*form, "MemoManualLog");
        auto *watchLog = child<QPlainTextEdit>(*form, "MemoWatchLog");
        // A new window without watches is on the manual page, so the first line belongs in the
        // manual box.
        form->Core().Log.AddLogLine(QStringLiteral("first"));
        pages->setCurrentIndex(1);
        form->Core().Log.AddLogLine(QStringLiteral("second"));
        form->Core().Log.AddErrorLog(QStringLiteral("Error, third"));
        QCOMPARE(manualLog->toPlainText(), QStringLiteral("first"));
        QCOMPARE(watchLog->toPlainText().split(u'\n').size(), 2);
        QVERIFY(watchLog->toPlainText().startsWith(QStringLiteral("second\n")));
        // An error line is shown with something in front of its text, unlike a plain line, so only
        // the start and the end of the box are compared.
        QVERIFY(watchLog->toPlainText().endsWith(QStringLiteral("   Error, third")));
    }

    // A window left running shows, and holds, the latest lines only.
    void logBoxesKeepTheLatestLines() {
        const auto form = newForm();
        auto *manualLog = child<QPlainTextEdit>(*form, "MemoManualLog");
        const int count = TConversionLog::KeptLineCount + 5;
        for (int line = 1; line <= count; ++line)
            form->Core().Log.AddLogLine(QString("line %1").arg(line));
        QCOMPARE(manualLog->blockCount(), TConversionLog::KeptLineCount);
        QCOMPARE(manualLog->document()->firstBlock().text(), QString("line 6"));
        QCOMPARE(manualLog->document()->lastBlock().text(), QString("line %1").arg(count));
        // The log object itself has the same limit, otherwise its memory would go on growing
        // behind the trimmed box.
        QCOMPARE(form->Core().Log.LogLines.size(), TConversionLog::KeptLineCount);
    }

    void clearLogsEmptiesOnlyTheActiveBox_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("button");
        QTest::newRow("manual") << 0 << "ToolButtonClearLogs";
        QTest::newRow("watcher") << 1 << "ToolButton1";
    }

    void clearLogsEmptiesOnlyTheActiveBox() {
        QFETCH(int, page);
        QFETCH(QString, button);
        const auto form = newForm();
        form->show();
        auto *pages = child<QTabWidget>(*form, "PageControl1");
        auto *manualLog = child<QPlainTextEdit>(*form, "MemoManualLog");
        auto *watchLog = child<QPlainTextEdit>(*form, "MemoWatchLog");
        pages->setCurrentIndex(0);
        form->Core().Log.AddLogLine(QStringLiteral("manual line"));
        pages->setCurrentIndex(1);
        form->Core().Log.AddLogLine(QStringLiteral("watch line"));

        // The button sits on the page it clears, so that page has to be in front before a mouse
        // click can reach it.
        pages->setCurrentIndex(page);
        QTest::mouseClick(form->findChild<QToolButton *>(button), Qt::LeftButton);
        // For page 0 the manual box must be empty and the other not; for page 1 it is the other
        // way round.
        QCOMPARE(manualLog->toPlainText().isEmpty(), page == 0);
        QCOMPARE(watchLog->toPlainText().isEmpty(), page == 1);
        // The lines themselves stay.
        QCOMPARE(form->Core().Log.LogLines.size(), 2);
    }

    // No program to open a link with: the address is shown as an error, to be
    // copied; an address that opens says nothing.
    void linksTheDesktopCannotOpenAreShown_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("address");
        // "{log}" stands for the log file's path, which can be filled in only once the window
        // exists.
        QTest::newRow("result log") << "Viwlog1" << "{log}";
        QTest::newRow("home page") << "GotoProductHomePage1"
                                   << "https://www.velmora.example/quillmark/";
    }
    void linksTheDesktopCannotOpenAreShown() {
        QFETCH(QString, command);
        QFETCH(QString, address);
        // Not built with newForm: its OpenUrl would take the address, and DesktopOpen below would
        // not be asked.
        const auto form = std::make_unique<TFormMain>(QStringList{QStringLiteral("quillmark")});
        address.replace("{log}", form->Core().Log.GetLogFileName());
        // Without the file the command would say that no log exists and would not try to open
        // anything.
        writeResultLog(*form);
        QList<QUrl> tried;
        form->DesktopOpen = [&](const QUrl &url) {
            tried << url;
            return false;
        };
        messages.clear();
        action(*form, qPrintable(command))->trigger();
        // One attempt and one message: a refusal by the desktop is reported without trying again.
        QCOMPARE(tried.size(), 1);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains(address), qPrintable(messages.first()));
        form->DesktopOpen = [](const QUrl &) { return true; };
        action(*form, qPrintable(command))->trigger();
        QCOMPARE(messages.size(), 1);
    }

    // A set.ini that cannot be written (a folder in its place): the window
    // starts, options and the language still change; one message says the
    // file cannot be used, however many keys fail.
    void anUnwritableSettingsFileStopsNothing() {
        // A folder in the file's place makes writing fail whatever the user's rights are, where a
        // read-only file would not hinder root.
        QVERIFY(QDir(home.path()).mkpath("set.ini"));
        const auto form = newForm();
        QVERIFY(form->TrayIconActive());
        QAction *logFile = action(*form, "CreateLogFile1");
        const bool before = logFile->isChecked();
        logFile->trigger();
        QCOMPARE(logFile->isChecked(), !before);
        // Covers the start and the trigger together: both fail to write, but only one message may
        // come of it.
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().startsWith("Error, " + home.filePath("set.ini") + " cannot be "),
                 qPrintable(messages.first()));
        // The window must leave the folder where it is and not replace it to get its file.
        QVERIFY(QFileInfo(home.filePath("set.ini")).isDir());
    }

    // A logout (SIGHUP) or a kill (SIGTERM) closes the window as Exit does:
    // the watches stop in order instead of the process simply ending.
    void stopSignalsCloseTheWindow_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void stopSignalsCloseTheWindow() {
        QFETCH(int, signalNumber);
        writeWatchList();
        const auto form = newForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The first watch must be running before the signal is raised, or the idle state
        // afterwards would prove nothing.
        QCOMPARE(statuses(*form), QStringList({"watching", "idle"}));
        ::raise(signalNumber);
        // The signal hits the test process itself, which goes on only because the window handles
        // it; the default action would end the process. Closing happens later from the event loop,
        // so it is polled.
        QTRY_VERIFY(!form->isVisible());
        QCOMPARE(statuses(*form), QStringList({"idle", "idle"}));
        // Shutting down again by hand after the signal has closed the window must still return 0.
        QCOMPARE(form->FormDestroy(), 0);
    }

    void trayStart_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("minimizedOption");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("no arguments") << QStringList{} << false << false;
        QTest::newRow("/min") << QStringList{"/min"} << false << true;
        QTest::newRow("tray option") << QStringList{} << true << true;
        QTest::newRow("/min twice") << QStringList{"/min", "/min"} << false << true;
    }

    void trayStart() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, minimizedOption);
        QFETCH(bool, hidden);
        // Needs a window of its own, closed at the end of the block, since the tray option is
        // meant to act at the next start.
        if (minimizedOption) {
            const auto first = newForm();
            action(*first, "MinimizedasaTray1")->trigger();
        }
        const auto form = newForm(arguments);
        QVERIFY(form->TrayIconActive());
        QCOMPARE(form->TrayHint(), QStringLiteral("Idle, Quillmark") + VersionText());
        QCOMPARE(form->StartHidden(), hidden);
        // Building the window does not show it, whatever the row. Whether the caller should show
        // it is told by StartHidden() alone.
        QVERIFY(!form->isVisible());
        // Created and shown whether or not a notification area exists yet.
        QVERIFY(form->findChild<QSystemTrayIcon *>("TrayIcon")->isVisible());
    }

    // Without a notification area to show the icon, minimising never hides
    // the window: it stays reachable from the task bar.
    void minimizeKeepsTheWindowWithoutATray() {
        // The test holds only where no notification area exists, so it states that condition
        // first.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        const auto form = newForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        action(*form, "Minimize1")->trigger();
        // Gives a hide that comes late, through the event loop, time to happen before the window
        // is checked.
        QTest::qWait(50);
        QVERIFY(form->isVisible());
        action(*form, "Restore1")->trigger();
        QVERIFY(form->isVisible());
        QVERIFY(!form->isMinimized());
    }

    void trayMenu() {
        const auto form = newForm();
        auto *menu = child<QMenu>(*form, "PopupMenuWatch");
        QVERIFY(menu);
        QStringList visibleItems;
        // Separators are left out because only named entries are compared, and their order counts.
        for (QAction *item : menu->actions()) {
            if (item->isVisible() && !item->isSeparator())
                visibleItems << item->objectName();
        }
        QCOMPARE(visibleItems, QStringList({"Restore1", "Minimize1", "AddWatch2", "Exit2"}));
        // These entries are hidden but still belong to the menu, and they stay usable through
        // their actions, as watchCommandsReachTheWatches does with "StartWatch2".
        for (const char *hidden : {"StartWatch2", "StopWatch2", "DeleteSourceFileAfterConversion2",
                                   "AutoStartwhenRun1", "AutoRunAtStartup1"})
            QVERIFY2(menu->actions().contains(action(*form, hidden)), hidden);
    }

    void helpPages_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("Contents") << ""
                                  << "Contents1"
                                  << "help.htm"
                                  << "";
        QTest::newRow("How to use CommandLine") << ""
                                                << "HowtouseCommandLine1"
                                                << "help.htm"
                                                << "Faq";
        QTest::newRow("Contents in German") << "de"
                                            << "Contents1"
                                            << "help.de.htm"
                                            << "";
        QTest::newRow("How to use CommandLine in German") << "de"
                                                          << "HowtouseCommandLine1"
                                                          << "help.de.htm"
                                                          << "Faq";
    }

    void helpPages() {
        QFETCH(QString, language);
        QFETCH(QString, item);
        QFETCH(QString, page);
        QFETCH(QString, fragment);
        const auto form = newForm();
        // Switched after the window was built, so the command must choose the page by the language
        // in force when it is triggered.
        if (!language.isEmpty())
            form->SetGuiLanguage(language);
        form->findChild<QAction *>(item)->trigger();
        QCOMPARE(openedUrls.size(), 1);
        QVERIFY(openedUrls[0].isLocalFile());
        QCOMPARE(openedUrls[0].toLocalFile(), ResourcePath(page));
        QVERIFY(QFile::exists(openedUrls[0].toLocalFile()));
        // Compared separately, as toLocalFile() gives only the path and would not show a missing
        // or wrong fragment.
        QCOMPARE(openedUrls[0].fragment(), fragment);
    }

    // helpPages checks only the address; this makes sure that "#Faq" has a target in the page, for
    // a browser would otherwise just open it at the top.
    void helpPageHasTheCommandLineSection() {
        QFile help(ResourcePath(QStringLiteral("help.htm")));
        QVERIFY(help.open(QIODevice::ReadOnly));
        QVERIFY(help.readAll().contains("id=\"Faq\""));
    }

    void viewResultLogHomePageAndAbout() {
        const auto form = newForm();
        // The log has to exist for the command to open it; viewResultLogBeforeAnyConversion covers
        // the other case.
        writeResultLog(*form);
        action(*form, "Viwlog1")->trigger();
        action(*form, "GotoProductHomePage1")->trigger();
        QCOMPARE(openedUrls.size(), 2);
        QCOMPARE(openedUrls[0], QUrl::fromLocalFile(form->Core().Log.GetLogFileName()));
        QCOMPARE(openedUrls[1], QUrl(TSettings().HomePage));
        action(*form, "About1")->trigger();
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].startsWith(QStringLiteral("Quillmark") + VersionText()));
        QVERIFY(messages[0].contains(TSettings().HomePage));
    }

    // Before the day's first conversion there is no log to open: it says so.
    void viewResultLogBeforeAnyConversion() {
        const auto form = newForm();
        QVERIFY(!QFile::exists(form->Core().Log.GetLogFileName()));
        action(*form, "Viwlog1")->trigger();
        QCOMPARE(openedUrls, QList<QUrl>());
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith("No result log exists yet"), qPrintable(messages[0]));
    }

    // Addresses set.ini gives: another home page is opened, an empty value
    // takes its entries out.
    void linkEntriesFollowSetIni_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("shown");
        const QStringList reports{"ToolButtonSendErrorEmailAction", "ToolButton2Action"};
        QTest::newRow("home page set") << KeyHomePage << "https://quillmark.example.org/"
                                       << QStringList{"GotoProductHomePage1"} << true;
        QTest::newRow("home page empty")
            << KeyHomePage << "" << QStringList{"GotoProductHomePage1"} << false;
        // A value of one blank counts as empty as well, and both report buttons must go.
        QTest::newRow("support address empty") << KeySupportEmail << " " << reports << false;
        QTest::newRow("support address set")
            << KeySupportEmail << "help@example.org" << reports << true;
    }
    void linkEntriesFollowSetIni() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QStringList, entries);
        QFETCH(bool, shown);
        TProfileFile file(DataFolder() + QStringLiteral("set.ini"));
        // Written before the window is built, since the entries are set up from the file at start.
        QVERIFY(file.writeString(SettingsSection, key, value));
        const auto form = newForm();
        for (const QString &entry : entries)
            QCOMPARE(action(*form, qPrintable(entry))->isVisible(), shown);
        if (key == KeyHomePage && shown) {
            action(*form, "GotoProductHomePage1")->trigger();
            QCOMPARE(openedUrls, QList<QUrl>{QUrl(value)});
        }
        action(*form, "About1")->trigger();
        QCOMPARE(messages.size(), 1);
        // A default TSettings carries the built-in home page. The About text must lose it when
        // "set.ini" names another page or none, and keep it when only the support address was
        // changed.
        QCOMPARE(messages[0].contains(TSettings().HomePage), key != KeyHomePage);
    }

    void reportConversionErrorsOpensAMail_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("storedAddress");
        QTest::addColumn<QString>("address");
        // With an empty stored address nothing is written to "set.ini", so the built-in address
        // has to be used.
        QTest::newRow("manual page, default address") << "ToolButtonSendErrorEmailAction"
                                                      << ""
                                                      << "support@velmora.example";
        QTest::newRow("watcher page, stored address") << "ToolButton2Action"
                                                      << "help@example.org"
                                                      << "help@example.org";
    }

    void reportConversionErrorsOpensAMail() {
        QFETCH(QString, button);
        QFETCH(QString, storedAddress);
        QFETCH(QString, address);
        if (!storedAddress.isEmpty()) {
            TProfileFile file(DataFolder() + QStringLiteral("set.ini"));
            QVERIFY(file.writeString(SettingsSection, KeySupportEmail, storedAddress));
        }
        const auto form = newForm();
        QList<QUrl> mails;
        // The mail goes through DesktopOpen, which reports success here, so no message may follow.
        form->DesktopOpen = [&](const QUrl &url) {
            mails << url;
            return true;
        };
        form->Core().Log.AddErrorLog("Error, a.doc: damaged");
        action(*form, qPrintable(button))->trigger();
        QCOMPARE(mails.size(), 1);
        QCOMPARE(messages, QStringList());
        // Compared in encoded form, because that is what a mail program receives: "%20" is a
        // blank, "%2C" a comma, and "%0D%0A" the CRLF that ends a line of the body.
        const QByteArray mail = mails[0].toEncoded();
        QVERIFY2(mail.startsWith("mailto:" + address.toLatin1() +
                                 "?Subject=Conversion%20Error%2C%20please%20help%21&Body="),
                 mail.constData());
        QVERIFY(mail.contains("Product%20Name%20%3A%20Quillmark%20"));
        QVERIFY(mail.contains("OS%20%3A%20"));
        // No office has run in this process: no Office line.
        QVERIFY(!mail.contains("Office%20Version"));
        // The error lines close the body, each ended by CRLF, so the single error added above must
        // be the very end of the address.
        QVERIFY(mail.endsWith("Error%20Logs%20%3A%20%0D%0AError%2C%20a.doc%3A%20damaged%0D%0A"));
    }

    // No mail program: the report is shown as plain text, to be copied.
    void reportWithoutAMailProgramShowsTheText() {
        const auto form = newForm();
        form->DesktopOpen = [](const QUrl &) { return false; };
        // The blank in the file name is deliberate: if the encoded mail were shown instead of
        // plain text, it would appear as "a%20b.doc" and fail the last check.
        form->Core().Log.AddErrorLog("Error, a b.doc: damaged");
        action(*form, "ToolButtonSendErrorEmailAction")->trigger();
        QCOMPARE(messages.size(), 1);
        const QString text = messages[0];
        QVERIFY2(text.contains("support@velmora.example"), qPrintable(text));
        QVERIFY(text.contains("Subject: Conversion Error, please help!"));
        QVERIFY(text.contains("\nError, a b.doc: damaged"));
        QVERIFY(!text.contains("mailto:"));
        QVERIFY(!text.contains("%20"));
    }
};

// Supplies main() with a QApplication, which widgets need. The include after it is required
// because a class with Q_OBJECT declared in a .cpp file has its generated code in a .moc file of
// its own.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
