// The main window's "Manual Conversion" page: the job list, its tool bar, the
// option panels and the batch run started from it.

#include "gui/mainwindow.h"

#include "app/settingsstore.h"
#include "engine/wordlib.h"
#include "gui/addfoldersdialog.h"
#include "gui/destinationdialog.h"
#include "gui/joblistview.h"
#include "gui/watchdialog.h"
#include "gui/watchlistview.h"
#include "gui/windowbatch.h"
#include "gui/windowparts.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/errorreport.h"
#include "support/language.h"
#include "support/messagebox.h"
#include "support/startupentry.h"
#include "watcher/watchruntime.h"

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

QWidget *TFormMain::BuildManualPage() {
    TabSheetManual = new QWidget(this);
    TabSheetManual->setObjectName(QStringLiteral("TabSheetManual"));
    auto *page = new QVBoxLayout(TabSheetManual);
    page->setContentsMargins(4, 4, 4, 0);
    page->setSpacing(4);

    QToolBar *ToolBar2 = NewToolBar("ToolBar2", TabSheetManual, true);
    // A button's hint: its tool tip, and its status tip in the status bar.
    const auto hint = [this](QAction *action, const char *english) {
        translation.Add(action, QString::fromUtf8(english), [action](const QString &text) {
            action->setToolTip(text);
            action->setStatusTip(text);
        });
    };
    hint(AddToolButton(ToolBar2, "ToolButtonAddFiles", "Add Files",
                       ThemeIcon("document-new", QStyle::SP_FileIcon), nullptr),
         N_("Add files to the list"));
    hint(AddToolButton(ToolBar2, "ToolButtonAddFolders", "Add Folders",
                       ThemeIcon("folder-new", QStyle::SP_DirIcon), nullptr),
         N_("Add a folder to the list"));
    hint(AddToolButton(ToolBar2, "ToolButtonConvert", "Convert",
                       ThemeIcon("system-run", QStyle::SP_MediaPlay),
                       &TFormMain::ToolButtonConvertClick),
         N_("Convert the checked jobs"));
    QAction *stop = AddToolButton(ToolBar2, "ToolButtonStop", "Stop",
                                  ThemeIcon("process-stop", QStyle::SP_BrowserStop), nullptr);
    stop->setShortcut(QKeySequence(Qt::Key_Escape));
    stop->setEnabled(false);
    hint(stop, N_("Stop the conversion after the files in progress (Esc)"));
    ToolBar2->addSeparator();
    hint(AddToolButton(ToolBar2, "ToolButtonCheck", "Check",
                       ThemeIcon("checkbox", QStyle::SP_DialogApplyButton), nullptr),
         N_("Check the selected jobs"));
    hint(AddToolButton(ToolBar2, "ToolButtonUncheck", "Uncheck",
                       ThemeIcon("dialog-cancel", QStyle::SP_DialogCancelButton), nullptr),
         N_("Uncheck the selected jobs"));
    hint(AddToolButton(ToolBar2, "ToolButtonClear", "Delete",
                       ThemeIcon("edit-delete", QStyle::SP_TrashIcon), nullptr),
         N_("Delete the selected jobs from the list"));
    AddToolButton(ToolBar2, "ToolButtonSet", "Set",
                  ThemeIcon("document-properties", QStyle::SP_FileDialogDetailedView), nullptr)
        ->setVisible(false);
    ToolBar2->addSeparator();
    hint(AddToolButton(ToolBar2, "ToolButtonHelp", "Help",
                       ThemeIcon("help-contents", QStyle::SP_DialogHelpButton),
                       &TFormMain::ToolButtonHelpClick),
         N_("Open the help page"));
    hint(AddToolButton(ToolBar2, "ToolButtonExit", "Exit",
                       ThemeIcon("application-exit", QStyle::SP_DialogCloseButton),
                       &TFormMain::ToolButtonExitClick),
         N_("Quit the program"));
    page->addWidget(ToolBar2);

    auto *fields = new QHBoxLayout;
    PanelOpenPassword = new QWidget(TabSheetManual);
    PanelOpenPassword->setObjectName(QStringLiteral("PanelOpenPassword"));
    auto *passwordRow = new QHBoxLayout(PanelOpenPassword);
    passwordRow->setContentsMargins(0, 0, 0, 0);
    EditOpenPassword = new QLineEdit(PanelOpenPassword);
    EditOpenPassword->setObjectName(QStringLiteral("EditOpenPassword"));
    EditOpenPassword->setEchoMode(QLineEdit::Password);
    EditOpenPassword->setMinimumWidth(180);
    connect(EditOpenPassword, &QLineEdit::textChanged, this,
            [this](const QString &password) { core->Batch.OpenPassword = password; });
    auto *passwordLabel = new QLabel(PanelOpenPassword);
    translation.Text(passwordLabel, "Document Open Password:");
    passwordLabel->setBuddy(EditOpenPassword);
    passwordRow->addWidget(passwordLabel);
    passwordRow->addWidget(EditOpenPassword);
    fields->addWidget(PanelOpenPassword);

    PanelDestFormat = new QWidget(TabSheetManual);
    PanelDestFormat->setObjectName(QStringLiteral("PanelDestFormat"));
    auto *formatRow = new QHBoxLayout(PanelDestFormat);
    formatRow->setContentsMargins(0, 0, 0, 0);
    ComboBoxDestFormat = new QComboBox(PanelDestFormat);
    ComboBoxDestFormat->setObjectName(QStringLiteral("ComboBoxDestFormat"));
    ComboBoxDestFormat->setMinimumWidth(220);
    auto *formatLabel = new QLabel(PanelDestFormat);
    translation.Text(formatLabel, "Destination File Format:");
    formatRow->addWidget(formatLabel);
    formatRow->addWidget(ComboBoxDestFormat);
    PanelDestFormat->hide();
    connect(ComboBoxDestFormat, &QComboBox::activated, this, &TFormMain::ComboBoxDestFormatClick);
    fields->addWidget(PanelDestFormat);
    fields->addStretch(1);
    page->addLayout(fields);
    page->addWidget(BuildOptionPanels());

    ListViewManual = NewListView("ListViewManual",
                                 {{N_("Source File"), 180},
                                  {N_("Convert to"), 180},
                                  {N_("Sub-Folder"), 180},
                                  {N_("Type"), 80},
                                  {N_("Size"), 80},
                                  {N_("Modify Time"), 80}},
                                 translation, TabSheetManual);
    QGroupBox *log = NewLogGroup({"GroupBoxManualLog", "ToolBar3", "ToolButtonClearLogs",
                                  "ToolButtonSendErrorEmail", "MemoManualLog", true},
                                 MemoManualLog, TabSheetManual);
    SplitterManual = SplitListAndLog("SplitterManual", ListViewManual, log, TabSheetManual);
    page->addWidget(SplitterManual, 1);

    ProgressBarProcess = new QProgressBar(TabSheetManual);
    ProgressBarProcess->setObjectName(QStringLiteral("ProgressBarProcess"));
    ProgressBarProcess->setTextVisible(false);
    ProgressBarProcess->setMaximumHeight(14);
    ProgressBarProcess->setValue(0);
    page->addWidget(ProgressBarProcess);
    StatusBarProcess = NewStatusBar("StatusBarProcess", 180, TabSheetManual);
    page->addWidget(StatusBarProcess);
    return TabSheetManual;
}

// The option panels of the other destination formats: never shown, their
// fields kept for the command line.
QWidget *TFormMain::BuildOptionPanels() {
    auto *hidden = new QWidget(TabSheetManual);
    hidden->setObjectName(QStringLiteral("PanelHiddenOptions"));
    auto *layout = new QHBoxLayout(hidden);
    const auto newPanel = [&](const char *name) {
        auto *panel = new QGroupBox(hidden);
        panel->setObjectName(QString::fromLatin1(name));
        panel->setLayout(new QHBoxLayout);
        layout->addWidget(panel);
        panel->hide();
        return panel;
    };
    const auto named = [](QWidget *widget, const char *name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    // A check box or radio button with its caption.
    const auto captioned = [this](QAbstractButton *newButton, const char *text) {
        translation.Text(newButton, text);
        return newButton;
    };

    QGroupBox *plugin = newPanel("PanelRunPlugin");
    plugin->layout()->addWidget(
        named(captioned(new QCheckBox(plugin), "Run Plugin Macro"), "CheckBoxRunPluginMacro"));
    plugin->layout()->addWidget(
        named(captioned(new QCheckBox(plugin), "Save After Running Macro"), "CheckBoxPluginSave"));

    QGroupBox *sheets = newPanel("PanelSheetRange");
    QAbstractButton *entireWorkbook = captioned(new QRadioButton(sheets), "Entire workbook");
    entireWorkbook->setChecked(true);
    sheets->layout()->addWidget(named(entireWorkbook, "RadioButtonSheetRange_EntireWorkbook"));
    sheets->layout()->addWidget(named(captioned(new QRadioButton(sheets), "Sheet"),
                                      "RadioButtonSheetRange_AppointedSheet"));
    auto *sheet = new QSpinBox(sheets);
    sheet->setValue(1);
    sheets->layout()->addWidget(named(sheet, "SpinEditSheetRange_AppointedSheet"));

    QGroupBox *pages = newPanel("PanelPageRange");
    QAbstractButton *allPages = captioned(new QRadioButton(pages), "All Pages");
    allPages->setChecked(true);
    pages->layout()->addWidget(named(allPages, "RadioButtonPageRange_AllPages"));
    pages->layout()->addWidget(
        named(captioned(new QRadioButton(pages), "Pages"), "RadioButtonPageRange_PagesFromTo"));
    pages->layout()->addWidget(named(new QSpinBox(pages), "SpinEditPageRange_PageFrom"));
    pages->layout()->addWidget(named(new QSpinBox(pages), "SpinEditPageRange_PageTo"));

    QGroupBox *delimited = newPanel("PanelTextDelimited");
    ComboBoxTextDelimited = new QComboBox(delimited);
    ComboBoxTextDelimited->setObjectName(QStringLiteral("ComboBoxTextDelimited"));
    for (const char *item : {N_("Tab"), N_("Semicolon"), N_("Comma"), N_("Space"), N_("Colon"),
                             N_("Vertical Bar"), N_("Other")}) {
        ComboBoxTextDelimited->addItem(QString());
        translation.ItemText(ComboBoxTextDelimited, ComboBoxTextDelimited->count() - 1, item);
    }
    ComboBoxTextDelimited->setCurrentIndex(-1);
    connect(ComboBoxTextDelimited, &QComboBox::activated, this,
            &TFormMain::ComboBoxTextDelimitedClick);
    delimited->layout()->addWidget(ComboBoxTextDelimited);

    hidden->hide();
    return hidden;
}

void TFormMain::BindJobListCommands() {
    const auto bind = [this](const char *name, void (TJobListView::*slot)()) {
        connect(findChild<QAction *>(QString::fromLatin1(name)), &QAction::triggered, jobListView,
                slot);
    };
    bind("AddFiles1", &TJobListView::AddFiles);
    bind("AddFolders1", &TJobListView::AddFolders);
    bind("ToolButtonAddFilesAction", &TJobListView::AddFiles);
    bind("ToolButtonAddFoldersAction", &TJobListView::AddFolders);
    bind("ToolButtonCheckAction", &TJobListView::Check);
    bind("ToolButtonUncheckAction", &TJobListView::Uncheck);
    bind("ToolButtonClearAction", &TJobListView::Delete);
    bind("Set1", &TJobListView::EditCurrentDestination);
    bind("ToolButtonSetAction", &TJobListView::EditCurrentDestination);
}

// A watched file being converted holds the office: the batch starts after it.
void TFormMain::ToolButtonConvertClick() {
    if (watchRuntime->IsHandling() && core->JobList.checkedCount() > 0) {
        if (!pendingConvert) {
            pendingConvert = true;
            QTimer::singleShot(100, this, &TFormMain::RunPendingConvert);
        }
        return;
    }
    RunWindowBatch();
}

void TFormMain::RunPendingConvert() {
    if (watchRuntime->IsHandling()) {
        QTimer::singleShot(100, this, &TFormMain::RunPendingConvert);
        return;
    }
    pendingConvert = false;
    RunWindowBatch();
}

void TFormMain::RunWindowBatch() {
    windowBatch->ToolButtonConvertClick();
    if (closeAfterRun) {
        closeAfterRun = false;
        close();
    }
}

void TFormMain::ComboBoxTextDelimitedClick(int index) {
    core->Settings.SetTextDelimitFormat(index);
}

void TFormMain::ComboBoxDestFormatClick(int index) {
    if (index < 0 || index >= core->FormatList.size())
        return;
    core->Batch.FormatIndex = index;
    core->Settings.SetManualDestFormat(core->FormatList, index);
}
