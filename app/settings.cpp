/*
 * Turns the stored section into a filled TSettings, falling back key by key so that one absent or
 * unusable entry leaves the others in force. Numbers pass through range checks, and some texts are
 * trimmed before they are returned.
 */
#include "app/settings.h"

#include "app/profilefile.h"
#include "engine/officepool.h"

#include <algorithm>

namespace {

// Any number but 0 counts as true, so 2 or -1 reads like 1; the default travels as 1 or 0 to pass
// through the same test.
bool ReadBool(const TProfileValues &file, const QString &key, bool def) {
    return file.readInteger(SettingsSection, key, def ? 1 : 0) != 0;
}

} // namespace

TSettings ReadSettings(const TProfileFile &stored) {
    // All keys are read from this one copy, not from the file object again.
    const TProfileValues file = stored.values();
    // Members still hold their defaults when read, so they serve as fallbacks; ParallelConversions
    // starts at 0 and takes DefaultPoolSize() instead.
    TSettings s;
    s.AddToRightPopupMenu = ReadBool(file, KeyAddToRightPopupMenu, s.AddToRightPopupMenu);
    s.Language = file.readString(SettingsSection, KeyLanguage, s.Language);
    s.AutoRunAtStartup = ReadBool(file, KeyAutoRunAtStartup, s.AutoRunAtStartup);
    s.AutoStartWatch = ReadBool(file, KeyAutoStartWatch, s.AutoStartWatch);
    s.MinimizedToTray = ReadBool(file, KeyMinimizedToTray, s.MinimizedToTray);
    s.AutoCheckUpdate = ReadBool(file, KeyAutoCheckUpdate, s.AutoCheckUpdate);
    s.DeleteSourceAfterConversion =
        ReadBool(file, KeyDeleteSourceAfterConversion, s.DeleteSourceAfterConversion);
    s.CreateLogFile = ReadBool(file, KeyCreateLogFile, s.CreateLogFile);
    s.ManualDestFormat = file.readString(SettingsSection, KeyManualDestFormat, s.ManualDestFormat);
    s.TextDelimitFormat =
        file.readInteger(SettingsSection, KeyTextDelimitFormat, s.TextDelimitFormat);
    s.CreateFilesDir = ReadBool(file, KeyCreateFilesDir, s.CreateFilesDir);
    const int timeout =
        file.readInteger(SettingsSection, KeyConversionTimeout, s.ConversionTimeout);
    // 0 is kept, as it means no limit; -5 is dropped and leaves 120.
    if (timeout >= 0)
        s.ConversionTimeout = timeout;
    const int restartAfter =
        file.readInteger(SettingsSection, KeyOfficeRestartAfter, s.OfficeRestartAfter);
    // Likewise 0 stays, for never, and a negative count leaves 200.
    if (restartAfter >= 0)
        s.OfficeRestartAfter = restartAfter;
    // A value out of range is brought into it; one that is not a number keeps
    // the default.
    s.ParallelConversions = std::clamp(
        file.readInteger(SettingsSection, KeyParallelConversions, DefaultPoolSize()), 1,
        MaxPoolSize);
    // A value of blanks alone becomes empty, which turns the report off.
    s.SupportEmail = file.readString(SettingsSection, KeySupportEmail, s.SupportEmail).trimmed();
    s.HomePage = file.readString(SettingsSection, KeyHomePage, s.HomePage).trimmed();
    s.KeepScriptLinks = ReadBool(file, KeyKeepScriptLinks, s.KeepScriptLinks);
    s.LoadRemoteContent = ReadBool(file, KeyLoadRemoteContent, s.LoadRemoteContent);
    // Blanks alone end up empty here too, so the office is searched for.
    s.OfficePath = file.readString(SettingsSection, KeyOfficePath, s.OfficePath).trimmed();
    return s;
}
