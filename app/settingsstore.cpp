#include "app/settingsstore.h"

#include "app/profilefile.h"
#include "app/settings.h"

namespace {

QString BoolText(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

TSettingsStore::TSettingsStore(TProfileFile &file, QObject *parent)
    : QObject(parent), file(file) {}

// A settings file that cannot be written (read-only, a folder in its place, a
// full disk) costs only the stored value: the value in memory holds for the
// run, the file stays as it was, and the user is told once.
void TSettingsStore::Write(const QString &key, const QString &value) {
    QString error;
    failures.Take(file.writeString(SettingsSection, key, value, error), error);
}

void TSettingsStore::SetBool(bool &value, bool newValue, const QString &key) {
    value = newValue;
    emit changed();
    Write(key, BoolText(value));
}

void TSettingsStore::SetDeleteSourceAfterConversion(bool value) {
    SetBool(values.DeleteSourceAfterConversion, value, KeyDeleteSourceAfterConversion);
}

void TSettingsStore::SetLanguage(const QString &code) {
    values.Language = code;
    emit changed();
    Write(KeyLanguage, code);
}

void TSettingsStore::SetCreateLogFile(bool value) {
    SetBool(values.CreateLogFile, value, KeyCreateLogFile);
}

void TSettingsStore::SetCreateFilesDir(bool value) {
    SetBool(values.CreateFilesDir, value, KeyCreateFilesDir);
}

void TSettingsStore::SetAutoStartWatch(bool value) {
    SetBool(values.AutoStartWatch, value, KeyAutoStartWatch);
}

void TSettingsStore::SetMinimizedToTray(bool value) {
    SetBool(values.MinimizedToTray, value, KeyMinimizedToTray);
}

void TSettingsStore::SetAutoCheckUpdate(bool value) {
    SetBool(values.AutoCheckUpdate, value, KeyAutoCheckUpdate);
}

// The check marks and the stored value change before the entry is written.
void TSettingsStore::SetAutoRunAtStartup(bool value) {
    SetBool(values.AutoRunAtStartup, value, KeyAutoRunAtStartup);
    if (ApplyAutoRun)
        ApplyAutoRun(value);
}

void TSettingsStore::SetTextDelimitFormat(int index) {
    values.TextDelimitFormat = index;
    emit changed();
    Write(KeyTextDelimitFormat, QString::number(index));
}

void TSettingsStore::SetManualDestFormat(const TFormatList &formats, int index) {
    const QString code = FormatCodeAt(formats, index);
    values.ManualDestFormat = code;
    emit changed();
    Write(KeyManualDestFormat, code);
}

QByteArray TSettingsStore::ReadLayout(const QString &key) const {
    const auto decoded =
        QByteArray::fromBase64Encoding(file.readString(SettingsSection, key, {}).toLatin1(),
                                       QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

void TSettingsStore::WriteLayout(const QString &key, const QByteArray &value) {
    Write(key, QString::fromLatin1(value.toBase64()));
}

bool TSettingsStore::ReadBool(const QString &key, bool def) const {
    return file.readInteger(SettingsSection, key, def ? 1 : 0) != 0;
}

void TSettingsStore::ReadSection() {
    const TSettings firstStart;
    // The shell-menu setter does nothing: the key is only read.
    values.AddToRightPopupMenu = ReadBool(KeyAddToRightPopupMenu, firstStart.AddToRightPopupMenu);
    emit changed();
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
    values.TextDelimitFormat =
        file.readInteger(SettingsSection, KeyTextDelimitFormat, firstStart.TextDelimitFormat);
    emit changed();
    SetCreateFilesDir(ReadBool(KeyCreateFilesDir, firstStart.CreateFilesDir));
}

// The values are still those of the first start; "Manual Destination File
// Format" follows when the format list selects its first format.
void TSettingsStore::WriteFirstStartValues() {
    Write(KeyAddToRightPopupMenu, BoolText(values.AddToRightPopupMenu));
    Write(KeyAutoRunAtStartup, BoolText(values.AutoRunAtStartup));
    Write(KeyAutoStartWatch, BoolText(values.AutoStartWatch));
    Write(KeyMinimizedToTray, BoolText(values.MinimizedToTray));
    Write(KeyAutoCheckUpdate, BoolText(values.AutoCheckUpdate));
    Write(KeyDeleteSourceAfterConversion, BoolText(values.DeleteSourceAfterConversion));
    Write(KeyCreateLogFile, BoolText(values.CreateLogFile));
    Write(KeyTextDelimitFormat, QString::number(values.TextDelimitFormat));
    Write(KeyCreateFilesDir, BoolText(values.CreateFilesDir));
}

void TSettingsStore::Read() {
    values = ReadSettings(file);
    emit changed();
}

void TSettingsStore::LoadSettings() {
    // A value that cannot be read keeps its first-start value; nothing here
    // stops the start.
    try {
        if (file.sectionExists(SettingsSection))
            ReadSection();
        else
            WriteFirstStartValues();
        if (values.AutoStartWatch && StartWatches)
            StartWatches();
    } catch (...) {
    }
}
