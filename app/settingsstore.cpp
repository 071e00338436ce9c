#include "app/settingsstore.h"

#include "app/profilefile.h"
#include "app/settings.h"
#include "support/errors.h"

namespace {

QString BoolText(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

TSettingsStore::TSettingsStore(TProfileFile &file) : file(file) {
    const TSettings firstStart;
    AddToRightPopupMenu = firstStart.AddToRightPopupMenu;
    AutoRunAtStartup = firstStart.AutoRunAtStartup;
    AutoStartWatch = firstStart.AutoStartWatch;
    MinimizedToTray = firstStart.MinimizedToTray;
    AutoCheckUpdate = firstStart.AutoCheckUpdate;
    DeleteSourceAfterConversion = firstStart.DeleteSourceAfterConversion;
    CreateLogFile = firstStart.CreateLogFile;
    CreateFilesDir = firstStart.CreateFilesDir;
    TextDelimitFormat = firstStart.TextDelimitFormat;
    ManualDestFormat = firstStart.ManualDestFormat;
}

void TSettingsStore::NotifyChanged() {
    if (Changed)
        Changed();
}

// A settings file that cannot be written (read-only, a folder in its place, a
// full disk) costs only the stored value: the program goes on, silently.
void TSettingsStore::Write(const QString &key, const QString &value) {
    file.writeString(SettingsSection, key, value);
}

void TSettingsStore::SetBool(bool &value, bool newValue, const QString &key) {
    value = newValue;
    NotifyChanged();
    Write(key, BoolText(value));
}

void TSettingsStore::SetDeleteSourceAfterConversion(bool value) {
    SetBool(DeleteSourceAfterConversion, value, KeyDeleteSourceAfterConversion);
}

void TSettingsStore::SetLanguage(const QString &code) {
    Write(KeyLanguage, code);
}

void TSettingsStore::SetCreateLogFile(bool value) {
    SetBool(CreateLogFile, value, KeyCreateLogFile);
}

void TSettingsStore::SetCreateFilesDir(bool value) {
    SetBool(CreateFilesDir, value, KeyCreateFilesDir);
}

void TSettingsStore::SetAutoStartWatch(bool value) {
    SetBool(AutoStartWatch, value, KeyAutoStartWatch);
}

void TSettingsStore::SetMinimizedToTray(bool value) {
    SetBool(MinimizedToTray, value, KeyMinimizedToTray);
}

void TSettingsStore::SetAutoCheckUpdate(bool value) {
    SetBool(AutoCheckUpdate, value, KeyAutoCheckUpdate);
}

// The check marks and the stored value change before the entry is written.
void TSettingsStore::SetAutoRunAtStartup(bool value) {
    SetBool(AutoRunAtStartup, value, KeyAutoRunAtStartup);
    if (ApplyAutoRun)
        ApplyAutoRun(value);
}

void TSettingsStore::SetTextDelimitFormat(int index) {
    TextDelimitFormat = index;
    NotifyChanged();
    Write(KeyTextDelimitFormat, QString::number(index));
}

void TSettingsStore::SetManualDestFormat(const TFormatList &formats, int index) {
    const QString code = FormatCodeAt(formats, index);
    ManualDestFormat = code;
    NotifyChanged();
    Write(KeyManualDestFormat, code);
}

bool TSettingsStore::ReadBool(const QString &key, bool def) const {
    return file.readInteger(SettingsSection, key, def ? 1 : 0) != 0;
}

void TSettingsStore::ReadSection() {
    const TSettings firstStart;
    // The shell-menu setter does nothing: the key is only read.
    AddToRightPopupMenu = ReadBool(KeyAddToRightPopupMenu, firstStart.AddToRightPopupMenu);
    NotifyChanged();
    const QString language = file.readString(SettingsSection, KeyLanguage, firstStart.Language);
    if (OnLanguage)
        OnLanguage(language);
    SetAutoRunAtStartup(ReadBool(KeyAutoRunAtStartup, firstStart.AutoRunAtStartup));
    SetAutoStartWatch(ReadBool(KeyAutoStartWatch, firstStart.AutoStartWatch));
    SetMinimizedToTray(ReadBool(KeyMinimizedToTray, firstStart.MinimizedToTray));
    SetAutoCheckUpdate(ReadBool(KeyAutoCheckUpdate, firstStart.AutoCheckUpdate));
    SetDeleteSourceAfterConversion(
        ReadBool(KeyDeleteSourceAfterConversion, firstStart.DeleteSourceAfterConversion));
    SetCreateLogFile(ReadBool(KeyCreateLogFile, firstStart.CreateLogFile));
    const QString format =
        file.readString(SettingsSection, KeyManualDestFormat, firstStart.ManualDestFormat);
    if (OnManualDestFormat)
        OnManualDestFormat(format);
    // Only the box's selection: not written back.
    TextDelimitFormat =
        file.readInteger(SettingsSection, KeyTextDelimitFormat, firstStart.TextDelimitFormat);
    NotifyChanged();
    SetCreateFilesDir(ReadBool(KeyCreateFilesDir, firstStart.CreateFilesDir));
}

// The values are still those of the first start; "Manual Destination File
// Format" follows when the format list selects its first format.
void TSettingsStore::WriteFirstStartValues() {
    Write(KeyAddToRightPopupMenu, BoolText(AddToRightPopupMenu));
    Write(KeyAutoRunAtStartup, BoolText(AutoRunAtStartup));
    Write(KeyAutoStartWatch, BoolText(AutoStartWatch));
    Write(KeyMinimizedToTray, BoolText(MinimizedToTray));
    Write(KeyAutoCheckUpdate, BoolText(AutoCheckUpdate));
    Write(KeyDeleteSourceAfterConversion, BoolText(DeleteSourceAfterConversion));
    Write(KeyCreateLogFile, BoolText(CreateLogFile));
    Write(KeyTextDelimitFormat, QString::number(TextDelimitFormat));
    Write(KeyCreateFilesDir, BoolText(CreateFilesDir));
}

void TSettingsStore::LoadSettings() {
    // A value that cannot be read keeps its first-start value; nothing here
    // stops the start.
    try {
        if (file.sectionExists(SettingsSection))
            ReadSection();
        else
            WriteFirstStartValues();
        if (AutoStartWatch && StartWatches)
            StartWatches();
    } catch (...) {
    }
}
