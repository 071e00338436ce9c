/*
 * Builds the main window around one core object and connects menus, tool buttons, the tray icon,
 * both lists and the log boxes to it. The constructor sets up link opening and the dialogs, then
 * FormCreate builds the widgets, the job list, the batch and the watches, and loads the settings
 * last, because loading them calls back into those parts. Option commands only write to the
 * settings store; its change signal brings the new values back to the check marks. Commands shared
 * by both lists go by the page in front. Closing goes through closeEvent, which puts it off during
 * a run, and the saving is done in FormDestroy, which the destructor calls.
 */
#include "gui/mainwindow.h"

#include "app/settingsstore.h"
#include "app/windowchannel.h"
#include "gui/addfoldersdialog.h"
#include "gui/destinationdialog.h"
#include "gui/joblistview.h"
#include "gui/watchdialog.h"
#include "gui/watchlistview.h"
#include "gui/watchownerline.h"
#include "gui/windowbatch.h"
#include "gui/windowparts.h"
#include "jobs/filelib.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/errorreport.h"
#include "support/language.h"
#include "support/linkopener.h"
#include "support/messagebox.h"
#include "support/stopsignals.h"
#include "watcher/watchruntime.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>

#include <csignal>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The size a window gets before a stored layout is applied, so it is what a first start shows.
constexpr int DesignWidth = 927;
constexpr int DesignHeight = 565;

// A language's name in that language ("Deutsch"), so that its readers find it
// whatever language the window shows.
QString OwnLanguageName(const QString &code) {
    const QLocale locale(code);
    // The locale calls English "American English": the table's names are
    // English already.
    QString name =
        locale.language() == QLocale::English ? LanguageName(code) : locale.nativeLanguageName();
    // Stands in when the locale has no native name for the code. The table may not know the code
    // either, so the name can still be empty here, and the next step must not touch its first
    // character then.
    if (name.isEmpty())
        name = LanguageName(code);
    // Some languages write their own name in lower case: "français" becomes "Français", so that
    // the menu looks even.
    if (!name.isEmpty())
        name[0] = name.at(0).toUpper();
    return name;
}

// Each language item shows its own name, its access key the first letter that
// no item before it took.
void SetLanguageItemTexts(const QList<QAction *> &items) {
    // Holds the letters already used as access keys, in upper case. After "Deutsch" has taken D,
    // "Dansk" skips its D, takes A and is shown as "D&ansk".
    QString taken;
    for (QAction *item : items) {
        const QString name = OwnLanguageName(item->data().toString());
        qsizetype at = 0;
        while (at < name.size() &&
               (!name.at(at).isLetter() || taken.contains(name.at(at).toUpper())))
            ++at;
        // Every letter of the name is taken, or it has none: the item is shown without an access
        // key. Texts are built from the plain name each time, so calling this again after more
        // items were added leaves no old ampersands behind.
        if (at == name.size()) {
            item->setText(name);
            continue;
        }
        taken += name.at(at).toUpper();
        item->setText(name.left(at) + u'&' + name.mid(at));
    }
}

} // namespace

QString VersionText() {
    // The compiler pads a one-digit day in __DATE__ with a second space, which simplified()
    // reduces to one.
    return QStringLiteral(" 1.0 (build %1)").arg(QStringLiteral(__DATE__).simplified());
}

// The core is made before the body runs, since everything below works on it. The dialogs have to
// exist before FormCreate, which hands two of them to the job list by reference.
TFormMain::TFormMain(const QStringList &arguments, QWidget *parent)
    : QMainWindow(parent), core(std::make_unique<TAppCore>(arguments)) {
    // Without a screen no browser could show it.
    DesktopOpen = [this](const QUrl &url) {
        const TOpenAttempt attempt = HasDisplay() ? OpenLink(url) : TOpenAttempt();
        // DesktopOpen answers only yes or no, so the programs it tried are left in this member for
        // the message OpenUrl may have to show.
        openersTried = attempt.tried;
        return attempt.opened;
    };
    OpenUrl = [this](const QUrl &url) {
        // Emptied first, so that the message cannot name programs tried for an earlier link if
        // DesktopOpen is set to a function that does not fill the list.
        openersTried.clear();
        if (DesktopOpen(url))
            return;
        // No browser or mail program is set up: the address, to copy by hand.
        const QString address = url.isLocalFile() ? url.toLocalFile() : url.toString();
        QString message = MsgF("The desktop has no program to open %s", {address});
        if (!openersTried.isEmpty())
            message += u'\n' + MsgF("Tried: %s", {openersTried.join(QStringLiteral(", "))});
        ShowErrorMessage(message);
    };
    formSetDestPath = new TFormSetDestPath(this);
    formSelectFolder = new TFormSelectFolder(this);
    formSetWatch = new TFormSetWatch(this);
    FormCreate();
}

TFormMain::~TFormMain() {
    // The callback holds this window and writes into its log boxes. It is cut before anything is
    // taken down, so lines logged while FormDestroy stops the watches no longer reach the boxes.
    core->Log.OnLine = nullptr;
    FormDestroy();
    // They hold the core, which goes before the window's children do.
    delete watchOwnerLine;
    watchListView.reset();
    watchRuntime.reset();
    delete windowBatch;
    delete jobListView;
}

QStringList TFormMain::FileTypeList() {
    return OfferedFileMasks();
}

// The order matters. The pages create the list widgets that the job list view needs, the batch
// needs the progress and status bars, and BindStop needs both the batch and the finished tool bar.
// The "sources are deleted" panels must exist before the settings are loaded, because that load
// decides whether they are seen.
void TFormMain::FormCreate() {
    setObjectName(QStringLiteral("FormMain"));
    BuildMenus();
    PageControl1 = new TPageControl(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->addTab(BuildManualPage(), QString());
    PageControl1->addTab(BuildWatcherPage(), QString());
    PageControl1->addTab(BuildUpdatePage(), QString());
    translation.TabText(PageControl1, 0, "Manual Conversion");
    translation.TabText(PageControl1, 1, "Folder Watcher");
    translation.TabText(PageControl1, 2, "Product Update");
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheetUpdate), false);
    setCentralWidget(PageControl1);
    BuildTrayIcon();

    jobListView =
        new TJobListView(ListViewManual, core->JobList, *formSetDestPath, *formSelectFolder, this);
    QLabel *totalPanel = StatusPanel(StatusBarProcess, 0);
    totalPanel->setText(jobListView->StatusText());
    connect(jobListView, &TJobListView::statusTextChanged, totalPanel, &QLabel::setText);
    BindJobListCommands();
    windowBatch = new TWindowBatch(*core, ProgressBarProcess, StatusBarProcess, this);
    BindStop();
    windowBatch->ViewLog = [this] { Viwlog1Click(); };
    // The same "Confirm" box with Yes and No as the stop question.
    AskConfirm = windowBatch->AskStop;
    BindLog();
    SetUpWatches();
    AddDeleteSourcesPanels();

    setWindowTitle(ProductName + VersionText());
    StatusPanel(StatusBarProcess, 1)->clear();
    PanelOpenPassword->show();
    // An automation start gets the widgets and their connections but no settings load, signal
    // handling, sizing or stored layout. RestoreLayout is therefore not reached either, and it is
    // what permits SaveLayout to write.
    if (core->AutomationStart)
        return;
    // A logout or a kill ends the window as its Exit command does, so that the
    // logs and the watch list are saved.
    auto *stopSignals = new TStopSignals({SIGTERM, SIGHUP}, this);
    connect(stopSignals, &TStopSignals::received, this, &QWidget::close);
    LoadFormatsAndSettings();
    watchOwnerLine->Refresh();
    // Window mode: "/min" or the tray option starts without the window.
    startHidden = core->ConversionParamCount == 0 &&
                  (core->Arguments.size() > 1 || core->Settings.Values().MinimizedToTray);

    // Size and place are set before RestoreLayout, which overrides them when a stored geometry can
    // be used and otherwise leaves them standing.
    resize(DesignWidth, DesignHeight);
    // Puts the middle of the window on the middle of the free screen area. For an area of 1920 by
    // 1080 at 0,0 the centre is 959,539 and the window's own is 463,282, so it moves to 496,257.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    RestoreLayout();
}

// Size, place, list columns and the list-to-log lines as the last run left
// them; what is missing or broken keeps the design layout.
void TFormMain::RestoreLayout() {
    const TSettingsStore &settings = core->Settings;
    restoreGeometry(settings.ReadLayout(KeyWindowGeometry));
    restoreState(settings.ReadLayout(KeyWindowState));
    ListViewManual->header()->restoreState(settings.ReadLayout(KeyManualListColumns));
    ListViewWatcher->header()->restoreState(settings.ReadLayout(KeyWatchListColumns));
    SplitterManual->restoreState(settings.ReadLayout(KeyManualSplitter));
    SplitterWatcher->restoreState(settings.ReadLayout(KeyWatchSplitter));
    // From now on the window shows the user's layout and SaveLayout may store it. A window that
    // never got this far would overwrite the stored layout with the design one.
    layoutRestored = true;
}

void TFormMain::SaveLayout() {
    // Both steps of this guard count: nothing is written before RestoreLayout has run, and the
    // flag is cleared below so that a second FormDestroy does not write the layout again.
    if (!layoutRestored)
        return;
    layoutRestored = false;
    TSettingsStore &settings = core->Settings;
    settings.WriteLayout(KeyWindowGeometry, saveGeometry());
    settings.WriteLayout(KeyWindowState, saveState());
    settings.WriteLayout(KeyManualListColumns, ListViewManual->header()->saveState());
    settings.WriteLayout(KeyWatchListColumns, ListViewWatcher->header()->saveState());
    settings.WriteLayout(KeyManualSplitter, SplitterManual->saveState());
    settings.WriteLayout(KeyWatchSplitter, SplitterWatcher->saveState());
}

// The action starts with an empty text because the translation table sets it, now and after each
// change of language. The object name is what findChild looks for elsewhere in the class, so it
// must not change on its own. A null slot leaves the action unconnected here.
QAction *TFormMain::AddMenuAction(QMenu *menu, const char *name, const char *text,
                                  const QKeySequence &key, void (TFormMain::*slot)()) {
    QAction *action = menu->addAction(QString());
    translation.Text(action, text);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(key);
    if (slot)
        connect(action, &QAction::triggered, this, slot);
    return action;
}

QAction *TFormMain::AddOptionAction(QMenu *menu, const char *name, const char *text,
                                    const QKeySequence &key, void (TFormMain::*slot)()) {
    QAction *action = AddMenuAction(menu, name, text, key, slot);
    // Qt flips the mark of a checkable action before its slot runs. The option slots therefore go
    // by the stored setting and not by the mark.
    action->setCheckable(true);
    return action;
}

// A "Conversion Logs" group: its tool bar (Clear Logs, and Report Conversion
// Errors, which the error report fills in later) and its log box.
QGroupBox *TFormMain::NewLogGroup(const LogGroupNames &names, QPlainTextEdit *&memo,
                                  QWidget *parent) {
    auto *group = new QGroupBox(parent);
    translation.Title(group, "Conversion Logs");
    group->setObjectName(QLatin1String(names.group));
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->setSpacing(2);
    QToolBar *bar = NewToolBar(names.toolBar, group, false);
    AddToolButton(bar, names.clearButton, "Clear Logs",
                  ThemeIcon("edit-clear", QStyle::SP_DialogResetButton),
                  &TFormMain::ToolButtonClearLogsClick);
    QAction *report = AddToolButton(bar, names.reportButton, "Report Conversion Errors",
                                    ThemeIcon("mail-send", QStyle::SP_MessageBoxWarning),
                                    &TFormMain::ToolButtonSendErrorEmailClick);
    // The tip is set on the button, which exists only once the action is in the bar, so this has
    // to follow AddToolButton.
    translation.ToolTip(bar->widgetForAction(report),
                        "Report the conversion errors to the product support team and get help");
    layout->addWidget(bar);
    // The box is handed back through the reference, so that one function can build a log group for
    // whichever member the caller passes.
    memo = NewLogBox(names.memo, names.horizontalScrollBar, group);
    layout->addWidget(memo);
    return group;
}

// Two objects get names: the button takes the plain one and its action the same with "Action"
// added. BindStop looks up both "ToolButtonStop", to let presses on it through, and
// "ToolButtonStopAction", to enable it.
QAction *TFormMain::AddToolButton(QToolBar *bar, const char *name, const char *text,
                                  const QIcon &icon, void (TFormMain::*slot)()) {
    QAction *action = bar->addAction(icon, QString());
    translation.Text(action, text);
    action->setObjectName(QString::fromLatin1(name) + QStringLiteral("Action"));
    if (slot)
        connect(action, &QAction::triggered, this, slot);
    bar->widgetForAction(action)->setObjectName(QString::fromLatin1(name));
    return action;
}

void TFormMain::BuildMenus() {
    QMenuBar *MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // A menu is created untitled and registered with the translation table, like the actions, so
    // that its title follows the language.
    const auto newMenu = [&](const char *name, const char *title) {
        QMenu *menu = MainMenu1->addMenu(QString());
        translation.Title(menu, title);
        menu->setObjectName(QString::fromLatin1(name));
        return menu;
    };

    QMenu *file = newMenu("File1", "&File");
    AddMenuAction(file, "Viwlog1", "&View result log", {}, &TFormMain::Viwlog1Click);
    file->addSeparator();
    // setShortcuts replaces the key given in the call, so Alt+F4 is repeated in the list; with
    // Ctrl+Q alone there it would be lost.
    AddMenuAction(file, "Exit1", "&Exit", QKeySequence(Qt::ALT | Qt::Key_F4),
                  &TFormMain::ToolButtonExitClick)
        ->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_F4), QKeySequence(Qt::CTRL | Qt::Key_Q)});

    QMenu *edit = newMenu("Edit1", "&Edit");
    AddMenuAction(edit, "SelectAll1", "Select &All", QKeySequence(Qt::CTRL | Qt::Key_A),
                  &TFormMain::SelectAllClick);
    AddMenuAction(edit, "InvertSelection1", "&Invert Selection", {},
                  &TFormMain::InvertSelectionClick);
    edit->addSeparator();
    AddMenuAction(edit, "Check1", "&Check", QKeySequence(Qt::Key_F5), &TFormMain::CheckClick);
    AddMenuAction(edit, "Uncheck1", "&Uncheck", QKeySequence(Qt::Key_F6), &TFormMain::UncheckClick);
    AddMenuAction(edit, "Delete1", "&Delete", QKeySequence(Qt::Key_Delete),
                  &TFormMain::DeleteClick);

    QMenu *manual = newMenu("Manual1", "&Manual");
    AddMenuAction(manual, "AddFiles1", "&Add Files", QKeySequence(Qt::Key_F2), nullptr);
    AddMenuAction(manual, "AddFolders1", "Add &Folders", QKeySequence(Qt::Key_F3), nullptr);
    AddMenuAction(manual, "Convert1", "&Convert", QKeySequence(Qt::Key_F4),
                  &TFormMain::ToolButtonConvertClick);
    AddMenuAction(manual, "Set1", "&Set Destination", QKeySequence(Qt::Key_F8), nullptr);
    AddMenuAction(manual, "Mergeallhtmlpagestoonepage1", "&Merge all html pages to one page", {},
                  nullptr)
        ->setVisible(false);

    QMenu *watch = newMenu("Watch1", "&Watch");
    AddMenuAction(watch, "AddWatch1", "&Add Watch", QKeySequence(Qt::CTRL | Qt::Key_F1), nullptr);
    AddMenuAction(watch, "EditWatch1", "&Edit Watch", QKeySequence(Qt::CTRL | Qt::Key_F2), nullptr);
    AddMenuAction(watch, "StartWatch1", "&Start Watch", QKeySequence(Qt::CTRL | Qt::Key_F5),
                  nullptr);
    AddMenuAction(watch, "StopWatch1", "S&top Watch", QKeySequence(Qt::CTRL | Qt::Key_F6), nullptr);

    QMenu *option = newMenu("Option1", "&Option");
    ChangeGUILanguage1 = option->addMenu(QString());
    translation.Title(ChangeGUILanguage1, "Change &GUI Language");
    ChangeGUILanguage1->setObjectName(QStringLiteral("ChangeGUILanguage1"));
    LanguageItems = new QActionGroup(this);
    // English needs no catalogue, so its item is made here and checked as the starting state. The
    // group is exclusive by default: when BuildLanguageMenu checks another item, this one loses
    // its mark.
    QAction *english = AddLanguageItem(QStringLiteral("en"));
    english->setObjectName(QStringLiteral("English1"));
    english->setChecked(true);
    SetLanguageItemTexts(LanguageItems->actions());
    // Hidden while it offers fewer than two languages.
    ChangeGUILanguage1->menuAction()->setVisible(false);
    CreateLogFile1 = AddOptionAction(option, "CreateLogFile1", "Create &Log File", {},
                                     &TFormMain::CreateLogFile1Click);
    Createthexxxxfilesdir1 =
        AddOptionAction(option, "Createthexxxxfilesdir1", "Create the xxxx.files &Dir", {},
                        &TFormMain::Createthexxxxfilesdir1Click);
    Createthexxxxfilesdir1->setVisible(false); // shown by the settings' load
    // The item's text is registered already; this adds its status tip, which needs a setter of its
    // own. The function captures the action itself, as the pointer stays the same for the window's
    // life.
    translation.Add(
        Createthexxxxfilesdir1,
        QString::fromUtf8(N_("Write a document's pictures into a folder beside "
                             "its page; turned off, the pages have no pictures")),
        [action = Createthexxxxfilesdir1](const QString &text) { action->setStatusTip(text); });
    option->addSeparator();
    MinimizedasaTray1 =
        AddOptionAction(option, "MinimizedasaTray1", "&Minimized as a TrayIcon when run",
                        QKeySequence(Qt::CTRL | Qt::Key_F8), &TFormMain::MinimizedasaTray1Click);
    AutoRunAtStartup =
        AddOptionAction(option, "AutoRunAtStartup", "Auto &Run At System Startup",
                        QKeySequence(Qt::CTRL | Qt::Key_F9), &TFormMain::AutoRunAtStartupClick);
    AutoStart1 = AddOptionAction(option, "AutoStart1", "Auto &Start Watch When Run",
                                 QKeySequence(Qt::CTRL | Qt::Key_F10), &TFormMain::AutoStart1Click);
    DeleteSourceFileAfterConversion1 = AddOptionAction(
        option, "DeleteSourceFileAfterConversion1", "Delete Source &Files After Conversion",
        QKeySequence(Qt::CTRL | Qt::Key_F11), &TFormMain::DeleteSourceFileAfterConversion1Click);
    AddtoRightPopupMenu1 =
        AddOptionAction(option, "AddtoRightPopupMenu1", "Add to Right &Popup Menu", {}, nullptr);
    AddtoRightPopupMenu1->setVisible(false);
    AutoCheckUpdateInformation1 = AddOptionAction(
        option, "AutoCheckUpdateInformation1", "Auto Check &Update Information",
        QKeySequence(Qt::CTRL | Qt::Key_F7), &TFormMain::AutoCheckUpdateInformation1Click);
    AutoCheckUpdateInformation1->setVisible(false);

    QMenu *help = newMenu("Help1", "&Help");
    AddMenuAction(help, "Contents1", "&Contents", QKeySequence(Qt::Key_F1),
                  &TFormMain::ToolButtonHelpClick);
    AddMenuAction(help, "HowtouseCommandLine1", "How to use Command&Line", {},
                  &TFormMain::HowtouseCommandLine1Click);
    AddMenuAction(help, "GotoProductHomePage1", "&Goto Product Home Page", {},
                  &TFormMain::GotoProductHomePage1Click);
    help->addSeparator();
    AddMenuAction(help, "About1", "&About", {}, &TFormMain::About1Click);
}

// The update page is never shown; its tab stays hidden.
QWidget *TFormMain::BuildUpdatePage() {
    TabSheetUpdate = new QWidget(this);
    TabSheetUpdate->setObjectName(QStringLiteral("TabSheetUpdate"));
    auto *page = new QVBoxLayout(TabSheetUpdate);
    QToolBar *bar = NewToolBar("ToolBarUpdate", TabSheetUpdate, true);
    AddToolButton(bar, "ToolButtonUpdateExit", "Exit",
                  ThemeIcon("application-exit", QStyle::SP_DialogCloseButton),
                  &TFormMain::ToolButtonExitClick);
    page->addWidget(bar);
    page->addStretch(1);
    return TabSheetUpdate;
}

void TFormMain::BuildTrayIcon() {
    const QIcon icon = ThemeIcon("text-html", QStyle::SP_FileDialogContentsView);
    setWindowIcon(icon);
    // The order counts: entry 1 is the plain window icon, the one AnimateTrayIcon goes back to
    // when the animation stops.
    WatchImages = {ThemeIcon("view-refresh", QStyle::SP_BrowserReload), icon,
                   ThemeIcon("document-save", QStyle::SP_DialogSaveButton)};
    TrayAnimationTimer = new QTimer(this);
    TrayAnimationTimer->setInterval(300);
    connect(TrayAnimationTimer, &QTimer::timeout, this, [this] {
        // Runs through the images and starts again: with three of them the frames go 0, 1, 2, 0,
        // and at 300 ms each a full turn takes 900 ms.
        trayFrame = (trayFrame + 1) % int(WatchImages.size());
        TrayIcon->setIcon(WatchImages.at(trayFrame));
    });
    PopupMenuWatch = new QMenu(this);
    PopupMenuWatch->setObjectName(QStringLiteral("PopupMenuWatch"));
    AddMenuAction(PopupMenuWatch, "Restore1", "&Restore", {}, &TFormMain::Restore1Click);
    AddMenuAction(PopupMenuWatch, "Minimize1", "Mi&nimize", {}, &TFormMain::Minimize1Click);
    PopupMenuWatch->addSeparator();
    AddMenuAction(PopupMenuWatch, "AddWatch2", "&Add Watch", {}, nullptr);
    AddMenuAction(PopupMenuWatch, "StartWatch2", "&Start Watch", {}, nullptr)->setVisible(false);
    AddMenuAction(PopupMenuWatch, "StopWatch2", "S&top Watch", {}, nullptr)->setVisible(false);
    // This item and the two after it are twins of Option menu items and use the same slots.
    // RefreshOptionChecks keeps each pair's marks equal, even while the twins are hidden.
    DeleteSourceFileAfterConversion2 = AddOptionAction(
        PopupMenuWatch, "DeleteSourceFileAfterConversion2", "&Delete Source File After Conversion",
        {}, &TFormMain::DeleteSourceFileAfterConversion1Click);
    AutoStartwhenRun1 =
        AddOptionAction(PopupMenuWatch, "AutoStartwhenRun1", "Auto Start &Watch When Run", {},
                        &TFormMain::AutoStart1Click);
    AutoRunAtStartup1 =
        AddOptionAction(PopupMenuWatch, "AutoRunAtStartup1", "Auto Run At System Start&up", {},
                        &TFormMain::AutoRunAtStartupClick);
    for (QAction *twin : {DeleteSourceFileAfterConversion2, AutoStartwhenRun1, AutoRunAtStartup1})
        twin->setVisible(false);
    PopupMenuWatch->addSeparator();
    AddMenuAction(PopupMenuWatch, "Exit2", "E&xit", {}, &TFormMain::Exit2Click);

    TrayIcon = new QSystemTrayIcon(icon, this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setContextMenu(PopupMenuWatch);
    // The idle hint is set only for a plain window start; with conversion parameters on the
    // command line the icon gets no hint here.
    if (core->TrayIconActive && core->ConversionParamCount == 0)
        TrayIcon->setToolTip(Msg("Idle, ") + ProductName + VersionText());
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // The right button opens the tray menu.
                if (reason != QSystemTrayIcon::Context)
                    Restore1Click();
            });
    // Shown even before a notification area exists: it docks when one comes
    // (a panel started after the program at login).
    if (core->TrayIconActive)
        TrayIcon->show();
}

QString TFormMain::TrayHint() const {
    return TrayIcon->toolTip();
}

bool TFormMain::TrayAnimating() const {
    return TrayAnimationTimer->isActive();
}

// Calls that ask for the present state do nothing. Starting a running QTimer begins its interval
// anew, so repeated calls less than 300 ms apart would otherwise hold the icon on one frame.
void TFormMain::AnimateTrayIcon(bool animate) {
    if (animate && !TrayAnimationTimer->isActive()) {
        TrayAnimationTimer->start();
    } else if (!animate && TrayAnimationTimer->isActive()) {
        TrayAnimationTimer->stop();
        trayFrame = 1;
        TrayIcon->setIcon(WatchImages.at(trayFrame));
    }
}

void TFormMain::BindLog() {
    // The box is chosen when a line arrives, by the page in front at that moment and not by the
    // part that wrote the line. A run started on the manual page logs into the other box once the
    // user changes pages.
    core->Log.OnLine = [this](const QString &line, bool isError) {
        AppendLogLine(ManualPageActive() ? MemoManualLog : MemoWatchLog, line, isError);
    };
}

bool TFormMain::ManualPageActive() const {
    return PageControl1->currentWidget() == TabSheetManual;
}

// The signal connections and both callbacks are in place before LoadSettings, so that whatever the
// load reports finds a receiver. The language menu comes first, because SetGuiLanguage checks the
// item of the stored language. SetGuiLanguage also uses the job list and the watch list, which
// FormCreate has made by now.
void TFormMain::LoadFormatsAndSettings() {
    BuildLanguageMenu();
    Createthexxxxfilesdir1->setVisible(true);
    TSettingsStore &settings = core->Settings;
    connect(&settings, &TSettingsStore::changed, this, &TFormMain::RefreshOptionChecks);
    connect(&settings, &TSettingsStore::changed, this, &TFormMain::ShowConfiguredLinks);
    settings.OnLanguage = [this](const QString &code) { SetGuiLanguage(code); };
    settings.StartWatches = [this] { ToolButtonStartWatchClick(); };
    settings.LoadSettings();
    // Called directly as well as through the signal, so that the marks and links are right even if
    // the load reported no change.
    RefreshOptionChecks();
    ShowConfiguredLinks();

    // Emptied before it is filled, so the entries match the core's format list one for one and in
    // the same order.
    ComboBoxDestFormat->clear();
    for (const TFormatNode &format : core->FormatList)
        ComboBoxDestFormat->addItem(format.DisplayText);
    ComboBoxDestFormat->setCurrentIndex(0);
    // Called by hand, so that the first format takes effect without the user choosing it.
    ComboBoxDestFormatClick(0);
    // With fewer than two formats there is nothing to choose, and the whole panel is hidden.
    PanelDestFormat->setVisible(ComboBoxDestFormat->count() >= 2);
    // Also for a window that starts hidden: Add Watch in the tray menu comes
    // before the window was ever shown.
    FillWatchDialogLists();
    ChoosePage();
}

// The menu check marks and their tray twins follow the settings; the core
// applies them to the run.
void TFormMain::RefreshOptionChecks() {
    // setChecked does not emit triggered, the signal the option slots are connected to. Setting
    // the marks here therefore writes nothing back to the settings, and the change signal cannot
    // run in a circle.
    const TSettings &settings = core->Settings.Values();
    DeleteSourceFileAfterConversion1->setChecked(settings.DeleteSourceAfterConversion);
    DeleteSourceFileAfterConversion2->setChecked(DeleteSourceFileAfterConversion1->isChecked());
    for (QLabel *panel : DeleteSourcesPanels)
        panel->setVisible(settings.DeleteSourceAfterConversion);
    AutoStart1->setChecked(settings.AutoStartWatch);
    AutoStartwhenRun1->setChecked(AutoStart1->isChecked());
    AutoRunAtStartup->setChecked(settings.AutoRunAtStartup);
    AutoRunAtStartup1->setChecked(AutoRunAtStartup->isChecked());
    CreateLogFile1->setChecked(settings.CreateLogFile);
    Createthexxxxfilesdir1->setChecked(settings.CreateFilesDir);
    MinimizedasaTray1->setChecked(settings.MinimizedToTray);
    AutoCheckUpdateInformation1->setChecked(settings.AutoCheckUpdate);
    AddtoRightPopupMenu1->setChecked(settings.AddToRightPopupMenu);
    // The stored number may lie outside the list. With four entries 0 to 3 select one, while -1
    // and 4 both give -1, which shows no choice.
    const int delimiter = settings.TextDelimitFormat;
    ComboBoxTextDelimited->setCurrentIndex(
        delimiter >= 0 && delimiter < ComboBoxTextDelimited->count() ? delimiter : -1);
}

// The home page and the error report are offered only where set.ini gives an
// address for them.
void TFormMain::ShowConfiguredLinks() {
    const TSettings &settings = core->Settings.Values();
    // The actions are found by object name and used directly, so the names here must match those
    // given when the menus and tool bars were built, and both must exist before this runs.
    findChild<QAction *>(QStringLiteral("GotoProductHomePage1"))
        ->setVisible(!settings.HomePage.isEmpty());
    for (const char *report : {"ToolButtonSendErrorEmailAction", "ToolButton2Action"})
        findChild<QAction *>(QLatin1String(report))->setVisible(!settings.SupportEmail.isEmpty());
}

// Deleting sources cannot be undone: while it is on, both pages say so.
void TFormMain::AddDeleteSourcesPanels() {
    // A permanent widget is not covered by the bar's passing messages. The panels start hidden and
    // are kept in a list, through which RefreshOptionChecks shows or hides them together.
    for (QStatusBar *bar : {StatusBarProcess, StatusBarWatchProcess}) {
        auto *panel = new QLabel(bar);
        panel->setObjectName(QStringLiteral("PanelDeleteSources"));
        translation.Text(panel, "Sources are deleted after conversion");
        bar->addPermanentWidget(panel);
        panel->hide();
        DeleteSourcesPanels << panel;
    }
}

void TFormMain::ChoosePage() {
    // A start with at least one watch opens on the watcher page, any other on the manual one.
    PageControl1->setCurrentWidget(ListViewWatcher->topLevelItemCount() > 0 ? TabSheetWatcher
                                                                            : TabSheetManual);
}

// The watch list is saved, then every watch stops; files still queued are
// not converted.
bool TFormMain::ListenForAddedFiles(QString &error) {
    // The channel is created on the first call and kept. A call while it is listening succeeds at
    // once and leaves the error text alone; after a failed attempt the next call tries again on
    // the same channel.
    if (!addChannel) {
        addChannel = new TWindowChannel(this);
        // Queued, so that AddHandedPaths runs from the event loop after the channel has finished
        // emitting. It can open modal dialogs, which would otherwise hold up the channel in the
        // middle of its work.
        connect(addChannel, &TWindowChannel::pathsAdded, this, &TFormMain::AddHandedPaths,
                Qt::QueuedConnection);
    }
    return addChannel->IsListening() || addChannel->Listen(DataFolder(), error);
}

bool TFormMain::ListensForAddedFiles() const {
    return addChannel && addChannel->IsListening();
}

// Nothing to add: a second start of the window brings this one forward, on
// the page it shows.
void TFormMain::AddHandedPaths(const QStringList &paths) {
    BringToFront(!paths.isEmpty());
    // Adding can open a dialog, whose own event loop may deliver the next hand-over before this
    // one is done. That call only queues its paths and returns. If B arrives while the dialog for
    // A is open, the loop below takes B after A, so two dialogs never stand over each other.
    pendingAdds << paths;
    if (addingHandedPaths)
        return;
    addingHandedPaths = true;
    while (!pendingAdds.isEmpty())
        jobListView->AddDroppedPaths(pendingAdds.takeFirst());
    addingHandedPaths = false;
}

// Shown, not minimised, raised and active, on the batch list when asked; a
// maximised window stays maximised.
void TFormMain::BringToFront(bool toBatchList) {
    if (toBatchList)
        PageControl1->setCurrentWidget(TabSheetManual);
    // Only the minimised bit is taken away; calling showNormal here would also undo a maximised
    // window.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// May be called more than once: the channel pointer is cleared, and the layout, the language and
// the watches each have a flag that lets their part run a single time. The core's own shut-down is
// called each time and gives the result.
int TFormMain::FormDestroy() {
    // Files handed over from now on open a window of their own.
    delete addChannel;
    addChannel = nullptr;
    SaveLayout();
    if (!languageStored) {
        // Set before the attempt, so that a settings file that cannot be written is not tried
        // again.
        languageStored = true;
        try {
            SetGuiLanguage(CheckedLanguageCode());
        } catch (const std::exception &) {
            // A settings file that cannot be written does not stop the shut-down.
        }
    }
    // The list is saved while the watches are still as the user left them. The queue is dropped
    // last, when they have been stopped and should add nothing more to it.
    if (!watchesShutDown && watchRuntime) {
        watchesShutDown = true;
        watchRuntime->SaveList();
        watchRuntime->StopAllWatches();
        watchRuntime->DropQueue();
    }
    return core->FormDestroy();
}

// The code travels in the item's data, and the language is chosen by that, never by the text. The
// text stays empty until SetLanguageItemTexts has seen all items, because the access keys depend
// on the order.
QAction *TFormMain::AddLanguageItem(const QString &code) {
    QAction *item = ChangeGUILanguage1->addAction(QString());
    item->setCheckable(true);
    item->setData(code);
    LanguageItems->addAction(item);
    connect(item, &QAction::triggered, this,
            [this, item] { SetGuiLanguage(item->data().toString()); });
    return item;
}

void TFormMain::BuildLanguageMenu() {
    const QString current = CurrentLanguage();
    const QStringList entries =
        QDir(LocaleFolder()).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &code : entries) {
        // Folders and files both count as catalogues, and the name decides: an entry whose name is
        // no known language code gives an empty name and is passed over.
        const QString name = LanguageName(code);
        // The untranslated word: "en" gets an item only under a catalogue
        // that translates it.
        if (name.isEmpty() || Msg(name) == QLatin1String("English"))
            continue;
        AddLanguageItem(code)->setChecked(code == current);
    }
    SetLanguageItemTexts(LanguageItems->actions());
    // A region's code ("de_DE") runs on its language's catalogue ("de"):
    // that item is the one in force.
    if (!LanguageItems->checkedAction() || LanguageItems->checkedAction()->data() != current) {
        // For "de_DE" the language is "de", and its item is checked. For "en_GB" it is "en", which
        // is left out of the match, so the item checked so far keeps its mark.
        const QString language = current.left(2);
        for (QAction *item : LanguageItems->actions()) {
            if (item->data() == current || (item->data() == language && language != u"en")) {
                item->setChecked(true);
                break;
            }
        }
    }
    ChangeGUILanguage1->menuAction()->setVisible(ChangeGUILanguage1->actions().size() > 1);
}

// Used by the language items, by the settings' load and by the shut-down. It stores the code,
// switches the catalogue and sets the registered texts again; texts made at run time are not
// registered and are renewed one by one afterwards.
bool TFormMain::SetGuiLanguage(const QString &code) {
    if (code.isEmpty())
        return true;
    for (QAction *item : ChangeGUILanguage1->actions()) {
        if (item->data().toString() == code) {
            // This does not emit triggered, so checking the item does not call this function
            // again.
            item->setChecked(true);
            break;
        }
    }
    core->Settings.SetLanguage(code);
    // The title is composed at run time, so it is kept across the switch and put back as it was.
    const QString caption = windowTitle();
    SwitchLanguage(code);
    translation.Retranslate();
    setWindowTitle(caption);
    // Texts set at run time follow at once where they can.
    StatusPanel(StatusBarProcess, 0)->setText(jobListView->StatusText());
    // The rows show their stored English words and their statuses in the new
    // language.
    watchListView->RetranslateRows();
    // The times are rewritten in the model first, because ReloadRows takes the rows' texts from
    // there. In the opposite order the list would go on showing the old form.
    core->JobList.ShowModifyTimesIn(GuiLocale());
    jobListView->ReloadRows();
    return true;
}

// Empty when no item is checked; SetGuiLanguage takes that as nothing to do.
QString TFormMain::CheckedLanguageCode() const {
    for (const QAction *item : ChangeGUILanguage1->actions()) {
        if (item->isChecked())
            return item->data().toString();
    }
    return {};
}

void TFormMain::Viwlog1Click() {
    const QString logFile = core->Log.GetLogFileName();
    // Asked first, because a missing file would make the desktop's failure look as if no program
    // could open logs.
    if (!QFileInfo::exists(logFile)) {
        ShowMessage(
            MsgF("No result log exists yet: %s is written by the first conversion.", {logFile}));
        return;
    }
    OpenUrl(QUrl::fromLocalFile(logFile));
}

void TFormMain::ToolButtonExitClick() {
    close();
}

void TFormMain::ToolButtonClearLogsClick() {
    (ManualPageActive() ? MemoManualLog : MemoWatchLog)->clear();
}

// The address is encoded already: it is handed on byte for byte. Without a
// mail program the report is shown as text, to be copied into a mail.
void TFormMain::ToolButtonSendErrorEmailClick() {
    // Built at the click, so it holds the errors logged up to now.
    const TErrorReport report =
        MakeErrorReport(core->Settings.Values().SupportEmail, windowTitle(), GetOSDescription(),
                        core->Batch.RunningOfficeVersion(), core->Log.ErrorList);
    const QString mail = MailtoText(report);
    // Calls DesktopOpen and not OpenUrl, since a failure has its own answer here: the report as
    // text, not an address to copy. Strict mode keeps QUrl from correcting the percent signs of an
    // address that is already encoded.
    if (!DesktopOpen(QUrl::fromEncoded(mail.toLatin1(), QUrl::StrictMode)))
        ShowMessage(ReportToCopy(report));
}

void TFormMain::OpenHelpPage(const QString &fragment) {
    // The fragment has to be set separately. In a local path fromLocalFile takes "#" as part of
    // the file name and encodes it, so the page would not be found.
    QUrl help = QUrl::fromLocalFile(HelpPagePath());
    if (!fragment.isEmpty())
        help.setFragment(fragment);
    OpenUrl(help);
}

void TFormMain::ToolButtonHelpClick() {
    OpenHelpPage({});
}

void TFormMain::HowtouseCommandLine1Click() {
    OpenHelpPage(QStringLiteral("Faq"));
}

void TFormMain::GotoProductHomePage1Click() {
    OpenUrl(QUrl(core->Settings.Values().HomePage));
}

void TFormMain::About1Click() {
    // The home page comes last and may be empty; trimmed() then removes the line break left at the
    // end.
    ShowMessage(MsgF("%s%s\r\nConverts word-processing documents to HTML pages.\r\n\r\n"
                     "Velmora\r\n%s",
                     {ProductName, VersionText(), core->Settings.Values().HomePage})
                    .trimmed());
}

// The Edit menu acts on the job list on the manual page and on the watch list
// elsewhere.
void TFormMain::SelectAllClick() {
    if (ManualPageActive())
        jobListView->SelectAll();
    else
        watchListView->SelectAll();
}

void TFormMain::InvertSelectionClick() {
    if (ManualPageActive())
        jobListView->InvertSelection();
    else
        watchListView->InvertSelection();
}

void TFormMain::CheckClick() {
    if (ManualPageActive())
        jobListView->Check();
    else
        ToolButtonWatchCheckClick();
}

void TFormMain::UncheckClick() {
    if (ManualPageActive())
        jobListView->Uncheck();
    else
        ToolButtonWatchUncheckClick();
}

void TFormMain::DeleteClick() {
    if (ManualPageActive())
        jobListView->Delete();
    else
        ToolButtonWatchClearClick();
}

// Each option command sets the opposite of the live value, which the check
// mark shows; the settings write it at once, and their change refreshes the
// marks and reaches the run.
void TFormMain::DeleteSourceFileAfterConversion1Click() {
    TSettingsStore &settings = core->Settings;
    // Only switching on asks. Switching off loses nothing and takes effect at once.
    const bool switchOn = !settings.Values().DeleteSourceAfterConversion;
    if (switchOn && !AskConfirm(Msg("Delete every source file once its page was written? "
                                    "The deleted files cannot be restored."))) {
        // Nothing was stored, so no change signal comes to put the marks right; they are set back
        // here.
        RefreshOptionChecks(); // the click checked the item already
        return;
    }
    settings.SetDeleteSourceAfterConversion(switchOn);
}

void TFormMain::AutoStart1Click() {
    // The menu item and its tray twin both lead here. Negating the stored value gives the same
    // result whichever was clicked, although only the clicked one has flipped its mark.
    TSettingsStore &settings = core->Settings;
    settings.SetAutoStartWatch(!settings.Values().AutoStartWatch);
}

void TFormMain::AutoRunAtStartupClick() {
    TSettingsStore &settings = core->Settings;
    settings.SetAutoRunAtStartup(!settings.Values().AutoRunAtStartup);
}

void TFormMain::CreateLogFile1Click() {
    TSettingsStore &settings = core->Settings;
    settings.SetCreateLogFile(!settings.Values().CreateLogFile);
}

void TFormMain::Createthexxxxfilesdir1Click() {
    TSettingsStore &settings = core->Settings;
    settings.SetCreateFilesDir(!settings.Values().CreateFilesDir);
}

void TFormMain::MinimizedasaTray1Click() {
    // FormCreate reads this value when it decides whether the window starts hidden, so the switch
    // leaves the open window as it is.
    TSettingsStore &settings = core->Settings;
    settings.SetMinimizedToTray(!settings.Values().MinimizedToTray);
}

void TFormMain::AutoCheckUpdateInformation1Click() {
    TSettingsStore &settings = core->Settings;
    settings.SetAutoCheckUpdate(!settings.Values().AutoCheckUpdate);
}

void TFormMain::Restore1Click() {
    // Also brings back a window that changeEvent had hidden in the tray.
    showNormal();
    raise();
    activateWindow();
}

void TFormMain::Minimize1Click() {
    // The change of state reaches changeEvent, which then hides the window if the tray icon can
    // bring it back.
    showMinimized();
}

void TFormMain::Exit2Click() {
    // Goes through closeEvent like the other ways out, so a running conversion is asked about here
    // too.
    close();
}

void TFormMain::changeEvent(QEvent *event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        translation.Retranslate();
    // Only minimising with an active tray icon goes on to the hiding below. That is put off to the
    // next turn of the event loop, so that the window system can finish the change of state first.
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || !core->TrayIconActive)
        return;
    // Hidden, the window comes back only through the tray icon: while no
    // notification area shows the icon it stays a plain minimised window.
    if (TrayIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable())
        QTimer::singleShot(0, this, &QWidget::hide);
}

// Stop (and Esc) only during a run, Convert only outside one.
void TFormMain::BindStop() {
    auto *stop = findChild<QAction *>(QStringLiteral("ToolButtonStopAction"));
    connect(stop, &QAction::triggered, windowBatch, &TWindowBatch::Stop);
    windowBatch->LetPressesThrough(findChild<QWidget *>(QStringLiteral("ToolButtonStop")));
    // One signal switches all three commands, so Stop and Convert are never both enabled by it.
    // Disabling Convert1 also turns off its F4 key, which would otherwise still start a second
    // run.
    connect(windowBatch, &TWindowBatch::runningChanged, this, [this, stop](bool running) {
        stop->setEnabled(running);
        for (const char *name : {"ToolButtonConvertAction", "Convert1"})
            findChild<QAction *>(QLatin1String(name))->setEnabled(!running);
    });
}

void TFormMain::closeEvent(QCloseEvent *event) {
    // During a run the window closes only when the files in progress are
    // done, so that their lines still reach the logs.
    if (windowBatch->IsRunning()) {
        // Refused whatever the answer is. A Yes only asks the batch to stop, silences its closing
        // message and notes that the window is to close afterwards. The stop signals arrive here
        // as well, since they are connected to close().
        event->ignore();
        if (AskConfirm(
                Msg("A conversion is running. Stop it after the files in progress and close?"))) {
            core->Batch.RequestStop(false);
            windowBatch->EndWithoutMessage();
            closeAfterRun = true;
        }
        return;
    }
    event->accept();
    // A wait for a watched file still in use ends now, not after five minutes.
    watchRuntime->StopAllWatches();
    // The icon goes before the event loop ends, so that it does not stay in the tray, without
    // anything behind it, while the shut-down is saving.
    TrayIcon->hide();
    QCoreApplication::quit();
}

// Sees only keys that neither the focused widget nor a menu shortcut has used. Delete and F1 are
// menu shortcuts too, so they normally do not get this far.
void TFormMain::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Delete)
        jobListView->Delete();
    else if (event->key() == Qt::Key_F1)
        ToolButtonHelpClick();
    else
        QMainWindow::keyPressEvent(event);
}

// Runs each time the window is shown, also when it comes back from the tray, so the dialogs' lists
// are filled anew each time.
void TFormMain::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    formSelectFolder->SetFileTypes(FileTypeList());
    FillWatchDialogLists();
}
