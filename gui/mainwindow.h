#pragma once
// TFormMain: the program's main window. It owns the shared state (through
// TAppCore), the dialogs, the settings store, the job list's view and the
// batch run in the window, and binds them to its menus, tool bars, log boxes,
// status bars and tray icon.

#include "app/appcore.h"
#include "gui/formtranslation.h"
#include "watcher/watchlist.h"

#include <QIcon>
#include <QMainWindow>
#include <QUrl>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QComboBox;
class QLineEdit;
class QMenu;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QStatusBar;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolBar;
class QTreeWidget;
class QWidget;
class TFormSelectFolder;
class TFormSetDestPath;
class TFormSetWatch;
class TJobListView;
class TWindowChannel;
class TWatchListView;
class TWatchOwnerLine;
class TWatchRuntime;
class TWindowBatch;

// The product name and the version text that follows it in the caption.
inline const QString ProductName = QStringLiteral("Quillmark");
QString VersionText();

class TFormMain : public QMainWindow {
    Q_OBJECT

  public:
    // arguments: the process's arguments, argument 0 being the program.
    explicit TFormMain(const QStringList &arguments, QWidget *parent = nullptr);
    ~TFormMain() override;

    TAppCore &Core() { return *core; }
    TJobListView &JobListView() { return *jobListView; }
    TWindowBatch &WindowBatch() { return *windowBatch; }
    TFormSetDestPath &FormSetDestPath() { return *formSetDestPath; }
    TFormSelectFolder &FormSelectFolder() { return *formSelectFolder; }
    TFormSetWatch &FormSetWatch() { return *formSetWatch; }
    TWatchList &WatchList() { return watchList; }
    TWatchRuntime &WatchRuntime() { return *watchRuntime; }
    TWatchListView &WatchListView() { return *watchListView; }
    TWatchOwnerLine &WatchOwnerLine() { return *watchOwnerLine; }

    // The file types offered by the folder and watch dialogs.
    static QStringList FileTypeList();

    // Window mode is to start without showing the window ("/min", or the
    // option "Minimized as a TrayIcon when run").
    bool StartHidden() const { return startHidden; }
    // The tray icon is active (whether or not the desktop can show one).
    bool TrayIconActive() const { return core->TrayIconActive; }
    QString TrayHint() const;
    // The tray icon cycles through its images while a watch converts.
    bool TrayAnimating() const;
    // Whether the manual page is the active page.
    bool ManualPageActive() const;

    // Opens an address in the desktop's browser; tests replace it.
    std::function<void(const QUrl &)> OpenUrl;
    // The desktop's opener behind OpenUrl; false when it could not open the
    // address (then OpenUrl shows it, to be copied).
    std::function<bool(const QUrl &)> DesktopOpen;
    // Asks a Yes/No question of the window (closing during a run, switching
    // on the deletion of sources); true for Yes. Tests replace it.
    std::function<bool(const QString &question)> AskConfirm;

    // Takes the files "quillmark --add" hands over for the data folder. False,
    // with the reason, when another window of the data folder takes them or
    // the socket cannot be made; the window works on without.
    bool ListenForAddedFiles(QString &error);
    bool ListensForAddedFiles() const;
    // Brings the window to the front on its batch list and adds the paths to
    // it as a drop of them does; without paths it only comes to the front.
    // Paths that come while the dialogs of earlier ones are open are added
    // after them.
    void AddHandedPaths(const QStringList &paths);

    // Shuts the program down (TAppCore::FormDestroy); returns the exit code.
    int FormDestroy();

    // Adds an item to the language menu for every catalogue folder whose code
    // has a name, and shows the menu when it offers more than one language.
    // Each item shows its language's name in that language.
    void BuildLanguageMenu();
    // Checks the code's item, stores the code, and shows the window in that
    // language (its caption stays). An empty code does nothing.
    bool SetGuiLanguage(const QString &code);
    // The code of the checked language item; empty when none is checked.
    QString CheckedLanguageCode() const;
    // The window's texts and their English wording.
    const TFormTranslation &Translation() const { return translation; }

  public slots:
    void Viwlog1Click();
    void ToolButtonExitClick();
    void ToolButtonClearLogsClick();
    // Opens a new e-mail to the support team with the recorded errors.
    void ToolButtonSendErrorEmailClick();
    void ToolButtonHelpClick();
    void HowtouseCommandLine1Click();
    void GotoProductHomePage1Click();
    void About1Click();
    void ToolButtonConvertClick();

    void ToolButtonAddWatchClick();
    void ToolButtonEditWatchClick();
    void ToolButtonStartWatchClick();
    void ToolButtonStopWatchClick();
    void ToolButtonWatchCheckClick();
    void ToolButtonWatchUncheckClick();
    void ToolButtonWatchClearClick();

    void SelectAllClick();
    void InvertSelectionClick();
    void CheckClick();
    void UncheckClick();
    void DeleteClick();

    void DeleteSourceFileAfterConversion1Click();
    void AutoStart1Click();
    void AutoRunAtStartupClick();
    void CreateLogFile1Click();
    void Createthexxxxfilesdir1Click();
    void MinimizedasaTray1Click();
    void AutoCheckUpdateInformation1Click();
    void ComboBoxTextDelimitedClick(int index);
    void ComboBoxDestFormatClick(int index);

    void Restore1Click();
    void Minimize1Click();
    void Exit2Click();

  protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    void FormCreate();
    void BuildMenus();
    QWidget *BuildManualPage();
    QWidget *BuildWatcherPage();
    QWidget *BuildUpdatePage();
    QWidget *BuildOptionPanels();
    void BuildTrayIcon();
    void SetUpWatches();
    void AnimateTrayIcon(bool animate);
    void FillWatchDialogLists();
    QAction *AddLanguageItem(const QString &code);
    void RunPendingConvert();
    // Runs the window's batch; a close agreed to during the run follows it.
    void RunWindowBatch();
    void BindJobListCommands();
    void BindStop();
    void BindLog();
    void LoadFormatsAndSettings();
    void RefreshOptionChecks();
    void ShowConfiguredLinks();
    void AddDeleteSourcesPanels();
    void ChoosePage();
    void RestoreLayout();
    void SaveLayout();
    void OpenHelpPage(const QString &fragment);
    void BringToFront(bool toBatchList);

    QAction *AddMenuAction(QMenu *menu, const char *name, const char *text, const QKeySequence &key,
                           void (TFormMain::*slot)());
    QAction *AddOptionAction(QMenu *menu, const char *name, const char *text,
                             const QKeySequence &key, void (TFormMain::*slot)());
    struct LogGroupNames {
        const char *group, *toolBar, *clearButton, *reportButton, *memo;
        bool horizontalScrollBar;
    };
    QGroupBox *NewLogGroup(const LogGroupNames &names, QPlainTextEdit *&memo, QWidget *parent);
    QAction *AddToolButton(QToolBar *bar, const char *name, const char *text, const QIcon &icon,
                           void (TFormMain::*slot)());

    std::unique_ptr<TAppCore> core;
    // The programs the last DesktopOpen tried, for the message when none opened.
    QStringList openersTried;
    TFormTranslation translation;
    TFormSetDestPath *formSetDestPath = nullptr;
    TFormSelectFolder *formSelectFolder = nullptr;
    TFormSetWatch *formSetWatch = nullptr;
    TJobListView *jobListView = nullptr;
    TWindowBatch *windowBatch = nullptr;
    TWatchList watchList;
    // Declared after the list they use, so that they go before it.
    std::unique_ptr<TWatchRuntime> watchRuntime;
    std::unique_ptr<TWatchListView> watchListView;
    // Who runs the watches, when this window runs none.
    TWatchOwnerLine *watchOwnerLine = nullptr;
    bool watchesShutDown = false;
    TWindowChannel *addChannel = nullptr;
    // Handed-over paths waiting for the dialogs of the ones being added.
    QList<QStringList> pendingAdds;
    bool addingHandedPaths = false;
    bool languageStored = false;
    // The layout was read from the settings; it is written back once.
    bool layoutRestored = false;
    // Convert was asked for while a watched file converted.
    bool pendingConvert = false;
    // The window was closed during a run and closes when the run has ended.
    bool closeAfterRun = false;

    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheetManual = nullptr;
    QWidget *TabSheetWatcher = nullptr;
    QWidget *TabSheetUpdate = nullptr;
    QTreeWidget *ListViewManual = nullptr;
    QTreeWidget *ListViewWatcher = nullptr;
    QSplitter *SplitterManual = nullptr;
    QSplitter *SplitterWatcher = nullptr;
    QPlainTextEdit *MemoManualLog = nullptr;
    QPlainTextEdit *MemoWatchLog = nullptr;
    QProgressBar *ProgressBarProcess = nullptr;
    QStatusBar *StatusBarProcess = nullptr;
    QStatusBar *StatusBarWatchProcess = nullptr;
    QComboBox *ComboBoxDestFormat = nullptr;
    QComboBox *ComboBoxTextDelimited = nullptr;
    QWidget *PanelDestFormat = nullptr;
    QWidget *PanelOpenPassword = nullptr;
    QLineEdit *EditOpenPassword = nullptr;

    // The option items and their tray twins.
    QAction *DeleteSourceFileAfterConversion1 = nullptr;
    QAction *DeleteSourceFileAfterConversion2 = nullptr;
    QAction *AutoStart1 = nullptr;
    QAction *AutoStartwhenRun1 = nullptr;
    QAction *AutoRunAtStartup = nullptr;
    QAction *AutoRunAtStartup1 = nullptr;
    QAction *CreateLogFile1 = nullptr;
    QAction *Createthexxxxfilesdir1 = nullptr;
    QAction *MinimizedasaTray1 = nullptr;
    QAction *AutoCheckUpdateInformation1 = nullptr;
    QAction *AddtoRightPopupMenu1 = nullptr;
    // Shown in the pages' status bars while sources are deleted.
    QList<QLabel *> DeleteSourcesPanels;

    QMenu *ChangeGUILanguage1 = nullptr;
    QActionGroup *LanguageItems = nullptr;

    QSystemTrayIcon *TrayIcon = nullptr;
    // The watch image list: the frames of the animation; the second one is
    // also the image of a stopped watch.
    QList<QIcon> WatchImages;
    QTimer *TrayAnimationTimer = nullptr;
    int trayFrame = 0;
    QMenu *PopupMenuWatch = nullptr;
    bool startHidden = false;
};
