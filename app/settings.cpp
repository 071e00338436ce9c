#include "app/settings.h"

#include "app/profilefile.h"

namespace {

bool ReadBool(const TProfileFile &file, const QString &key, bool def) {
    return file.readInteger(SettingsSection, key, def ? 1 : 0) != 0;
}

} // namespace

TSettings ReadSettings(const TProfileFile &file) {
    TSettings s;
    s.AddToRightPopupMenu = ReadBool(file, "Add to Right Popup Menu", s.AddToRightPopupMenu);
    s.Language = file.readString(SettingsSection, "Language", s.Language);
    s.AutoRunAtStartup = ReadBool(file, "Auto Run At Startup", s.AutoRunAtStartup);
    s.AutoStartWatch = ReadBool(file, "Auto Start Watch When Run", s.AutoStartWatch);
    s.MinimizedToTray = ReadBool(file, "Minimized TrayIcon", s.MinimizedToTray);
    s.AutoCheckUpdate = ReadBool(file, "Auto Check Update Information", s.AutoCheckUpdate);
    s.DeleteSourceAfterConversion =
        ReadBool(file, "Delete Source File After Conversion", s.DeleteSourceAfterConversion);
    s.CreateLogFile = ReadBool(file, "Create Log File", s.CreateLogFile);
    s.ManualDestFormat =
        file.readString(SettingsSection, "Manual Destination File Format", s.ManualDestFormat);
    s.TextDelimitFormat =
        file.readInteger(SettingsSection, "Text File Delimited Format", s.TextDelimitFormat);
    s.CreateFilesDir = ReadBool(file, "Create the xxxx.files Dir", s.CreateFilesDir);
    const int timeout =
        file.readInteger(SettingsSection, "Conversion Timeout", s.ConversionTimeout);
    if (timeout >= 0)
        s.ConversionTimeout = timeout;
    return s;
}
