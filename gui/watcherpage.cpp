// The main window's "Folder Watcher" page: the watch list, its tool bar and
// the watch commands.

#include "gui/mainwindow.h"

#include "app/settingsstore.h"
#include "engine/wordlib.h"
#include "gui/addfoldersdialog.h"
#include "gui/destinationdialog.h"
#include "gui/joblistview.h"
#include "gui/watchdialog.h"
#include "gui/watchlistview.h"
#include "gui/watchownerline.h"
#include "gui/windowbatch.h"
#include "gui/windowparts.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/errorreport.h"
#include "support/language.h"
#include "support/messagebox.h"
#include "support/startupentry.h"
#include "watcher/watchruntime.h"
#include "watcher/watchservice.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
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
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// The watch list is loaded from "watcher.ini"; reported files are converted
// whenever the main thread has nothing else to do.
void TFormMain::SetUpWatches() {
    watchRuntime =
        std::make_unique<TWatchRuntime>(watchList, core->Batch, core->Log, core->FormatList);
    watchRuntime->Interactive = core->ConversionParamCount == 0;
    watchRuntime->ProductText = ProductName + VersionText();
    watchRuntime->OnTrayHint = [this](const QString &hint) { TrayIcon->setToolTip(hint); };
    watchRuntime->OnTrayAnimation = [this](bool animate) { AnimateTrayIcon(animate); };
    watchRuntime->OnTrayStoppedImage = [this] { TrayIcon->setIcon(WatchImages.at(1)); };
    watchRuntime->Busy = [this] {
        return windowBatch->IsRunning() || pendingConvert ||
               QApplication::activeModalWidget() != nullptr;
    };
    // One process runs the watches of a data folder: a window that finds
    // them run elsewhere starts none, and its page says who runs them.
    watchRuntime->UseWatchLock(DataFolder(), TWatchHolderKind::Window);
    watchRuntime->ServiceOwnsWatches = [] { return IsWatchServiceRunning(DataFolder()); };
    watchOwnerLine = new TWatchOwnerLine(*watchRuntime, StatusPanel(StatusBarWatchProcess, 1),
                                         DataFolder(), this);
    watchListView =
        std::make_unique<TWatchListView>(ListViewWatcher, watchList, *watchRuntime, *formSetWatch);
    QStringList listProblems;
    LoadWatchList(watchRuntime->ListFilePath, watchList, core->FormatList, listProblems);
    for (const QString &problem : std::as_const(listProblems))
        core->Log.AddErrorLog(problem);
    watchRuntime->SetIdleTimerEnabled(true);

    const auto bind = [this](const char *name, void (TFormMain::*slot)()) {
        connect(findChild<QAction *>(QString::fromLatin1(name)), &QAction::triggered, this, slot);
    };
    bind("AddWatch1", &TFormMain::ToolButtonAddWatchClick);
    bind("AddWatch2", &TFormMain::ToolButtonAddWatchClick);
    bind("ToolButtonAddWatchAction", &TFormMain::ToolButtonAddWatchClick);
    bind("EditWatch1", &TFormMain::ToolButtonEditWatchClick);
    bind("ToolButtonEditWatchAction", &TFormMain::ToolButtonEditWatchClick);
    bind("StartWatch1", &TFormMain::ToolButtonStartWatchClick);
    bind("StartWatch2", &TFormMain::ToolButtonStartWatchClick);
    bind("ToolButtonStartWatchAction", &TFormMain::ToolButtonStartWatchClick);
    bind("StopWatch1", &TFormMain::ToolButtonStopWatchClick);
    bind("StopWatch2", &TFormMain::ToolButtonStopWatchClick);
    bind("ToolButtonStopWatchAction", &TFormMain::ToolButtonStopWatchClick);
    bind("ToolButtonWatchCheckAction", &TFormMain::ToolButtonWatchCheckClick);
    bind("ToolButtonWatchUncheckAction", &TFormMain::ToolButtonWatchUncheckClick);
    bind("ToolButtonWatchClearAction", &TFormMain::ToolButtonWatchClearClick);
}

QWidget *TFormMain::BuildWatcherPage() {
    TabSheetWatcher = new QWidget(this);
    TabSheetWatcher->setObjectName(QStringLiteral("TabSheetWatcher"));
    auto *page = new QVBoxLayout(TabSheetWatcher);
    page->setContentsMargins(4, 4, 4, 0);
    page->setSpacing(4);

    QToolBar *ToolBar1 = NewToolBar("ToolBar1", TabSheetWatcher, true);
    AddToolButton(ToolBar1, "ToolButtonAddWatch", "Add Watch",
                  ThemeIcon("list-add", QStyle::SP_FileDialogNewFolder), nullptr);
    AddToolButton(ToolBar1, "ToolButtonEditWatch", "Edit Watch",
                  ThemeIcon("document-edit", QStyle::SP_FileDialogContentsView), nullptr);
    AddToolButton(ToolBar1, "ToolButtonStartWatch", "Start Watch",
                  ThemeIcon("media-playback-start", QStyle::SP_MediaPlay), nullptr);
    AddToolButton(ToolBar1, "ToolButtonStopWatch", "Stop Watch",
                  ThemeIcon("media-playback-stop", QStyle::SP_MediaStop), nullptr);
    ToolBar1->addSeparator();
    AddToolButton(ToolBar1, "ToolButtonWatchCheck", "Check",
                  ThemeIcon("checkbox", QStyle::SP_DialogApplyButton), nullptr);
    AddToolButton(ToolBar1, "ToolButtonWatchUncheck", "Uncheck",
                  ThemeIcon("dialog-cancel", QStyle::SP_DialogCancelButton), nullptr);
    AddToolButton(ToolBar1, "ToolButtonWatchClear", "Delete",
                  ThemeIcon("edit-delete", QStyle::SP_TrashIcon), nullptr);
    ToolBar1->addSeparator();
    AddToolButton(ToolBar1, "ToolButton8", "Help",
                  ThemeIcon("help-contents", QStyle::SP_DialogHelpButton),
                  &TFormMain::ToolButtonHelpClick);
    AddToolButton(ToolBar1, "ToolButtonWatchExit", "Exit",
                  ThemeIcon("application-exit", QStyle::SP_DialogCloseButton),
                  &TFormMain::ToolButtonExitClick);
    page->addWidget(ToolBar1);

    ListViewWatcher = NewListView("ListViewWatcher",
                                  {{N_("Source Path"), 190},
                                   {N_("Convert to"), 250},
                                   {N_("File Filter"), 150},
                                   {N_("Sub-Folder"), 70},
                                   {N_("Destination Format"), 100},
                                   {N_("Status"), 128}},
                                  translation, TabSheetWatcher);
    QGroupBox *log = NewLogGroup(
        {"GroupBoxWatchLog", "ToolBar4", "ToolButton1", "ToolButton2", "MemoWatchLog", false},
        MemoWatchLog, TabSheetWatcher);
    SplitterWatcher = SplitListAndLog("SplitterWatcher", ListViewWatcher, log, TabSheetWatcher);
    page->addWidget(SplitterWatcher, 1);

    StatusBarWatchProcess = NewStatusBar("StatusBarWatchProcess", 200, TabSheetWatcher);
    page->addWidget(StatusBarWatchProcess);
    return TabSheetWatcher;
}

void TFormMain::ToolButtonAddWatchClick() {
    watchListView->AddWatch();
    watchOwnerLine->Refresh();
}

void TFormMain::ToolButtonEditWatchClick() {
    watchListView->EditWatch();
}

void TFormMain::ToolButtonStartWatchClick() {
    watchListView->StartWatch();
    watchOwnerLine->Refresh();
}

void TFormMain::ToolButtonStopWatchClick() {
    watchListView->StopWatch();
}

void TFormMain::ToolButtonWatchCheckClick() {
    watchListView->Check();
}

void TFormMain::ToolButtonWatchUncheckClick() {
    watchListView->Uncheck();
}

void TFormMain::ToolButtonWatchClearClick() {
    watchListView->Delete();
}

void TFormMain::FillWatchDialogLists() {
    formSetWatch->SetFileTypes(FileTypeList());
    QStringList formats;
    for (int i = 0; i < ComboBoxDestFormat->count(); ++i)
        formats << ComboBoxDestFormat->itemText(i);
    formSetWatch->SetDestFormats(formats, ComboBoxDestFormat->currentIndex());
}
