#pragma once
// The options kept in "set.ini" (section "Velmora\Quillmark"), as the program
// reads them.

#include <QString>

class TProfileFile;

inline const QString SettingsSection = QStringLiteral("Velmora\\Quillmark");

// The keys of the section.
inline const QString KeyAddToRightPopupMenu = QStringLiteral("Add to Right Popup Menu");
inline const QString KeyLanguage = QStringLiteral("Language");
inline const QString KeyAutoRunAtStartup = QStringLiteral("Auto Run At Startup");
inline const QString KeyAutoStartWatch = QStringLiteral("Auto Start Watch When Run");
inline const QString KeyMinimizedToTray = QStringLiteral("Minimized TrayIcon");
inline const QString KeyAutoCheckUpdate = QStringLiteral("Auto Check Update Information");
inline const QString KeyDeleteSourceAfterConversion =
    QStringLiteral("Delete Source File After Conversion");
inline const QString KeyCreateLogFile = QStringLiteral("Create Log File");
inline const QString KeyManualDestFormat = QStringLiteral("Manual Destination File Format");
inline const QString KeyTextDelimitFormat = QStringLiteral("Text File Delimited Format");
inline const QString KeyCreateFilesDir = QStringLiteral("Create the xxxx.files Dir");
inline const QString KeyConversionTimeout = QStringLiteral("Conversion Timeout");
inline const QString KeyOfficeRestartAfter = QStringLiteral("Office Restart After");
inline const QString KeyParallelConversions = QStringLiteral("Parallel Conversions");
inline const QString KeySupportEmail = QStringLiteral("Support Email");
inline const QString KeyHomePage = QStringLiteral("Home Page");
inline const QString KeyKeepScriptLinks = QStringLiteral("Keep Script Links");
inline const QString KeyLoadRemoteContent = QStringLiteral("Load Remote Content");
inline const QString KeyOfficePath = QStringLiteral("Office Path");
// The window's layout as the last run left it, each value in base64.
inline const QString KeyWindowGeometry = QStringLiteral("Window Geometry");
inline const QString KeyWindowState = QStringLiteral("Window State");
inline const QString KeyManualListColumns = QStringLiteral("Manual List Columns");
inline const QString KeyWatchListColumns = QStringLiteral("Watch List Columns");
inline const QString KeyManualSplitter = QStringLiteral("Manual Splitter");
inline const QString KeyWatchSplitter = QStringLiteral("Watch Splitter");

struct TSettings {
    bool AddToRightPopupMenu = true;
    bool AutoRunAtStartup = false;
    bool AutoStartWatch = true;
    bool MinimizedToTray = false;
    bool AutoCheckUpdate = false;
    bool DeleteSourceAfterConversion = false;
    bool CreateLogFile = true;
    QString ManualDestFormat;
    int TextDelimitFormat = -1;
    bool CreateFilesDir = true;
    QString Language;
    int ConversionTimeout = 120;  // seconds; 0 = none
    int OfficeRestartAfter = 200; // conversions; 0 = never
    // Offices converting at once, 1 to 8; 0 until read: the number of cores,
    // at most 4.
    int ParallelConversions = 0;
    // Where "Report Conversion Errors" addresses its e-mail; set empty, the
    // window offers no report.
    QString SupportEmail = QStringLiteral("support@velmora.example");
    // The page "Goto Product Home Page" opens; set empty, the window offers none.
    QString HomePage = QStringLiteral("https://www.velmora.example/quillmark/help.htm");
    // Pages keep links to javascript:, vbscript: and data: addresses.
    bool KeepScriptLinks = false;
    // The office may fetch what documents link to (remote pictures) while converting.
    bool LoadRemoteContent = false;
    // The office to use: its folder or its program folder; empty: found on
    // PATH or in the usual folders.
    QString OfficePath;
};

// Reads every key; a missing key or a value that is not a number keeps the
// default above. The two addresses are read without surrounding blanks.
TSettings ReadSettings(const TProfileFile &file);
