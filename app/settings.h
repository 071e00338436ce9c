#pragma once
// The options kept in "set.ini" (section "Velmora\Quillmark"), as the program
// reads them.

#include <QString>

class TProfileFile;

inline const QString SettingsSection = QStringLiteral("Velmora\\Quillmark");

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
    int ConversionTimeout = 120; // seconds; 0 = none
};

// Reads every key; a missing key or a value that is not a number keeps the
// default above.
TSettings ReadSettings(const TProfileFile &file);
