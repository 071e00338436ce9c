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

namespace {
bool StoredBool(const TProfileValues &stored, const QString &key, bool def) {
    return stored.readInteger(SettingsSection, key, def ? 1 : 0) != 0;
}
} // namespace

// The keys as the file held them when the reading began, read once.
void TSettingsStore::ReadSection() {
    const TProfileValues stored = file.values();
    const TSettings firstStart;
    // The shell-menu setter does nothing: the key is only read.
    values.AddToRightPopupMenu =
        StoredBool(stored, KeyAddToRightPopupMenu, firstStart.AddToRightPopupMenu);
    emit changed();
    const QString language = stored.readString(SettingsSection, KeyLanguage, firstStart.Language);
    if (OnLanguage)
        OnLanguage(language);
    SetAutoRunAtStartup(StoredBool(stored, KeyAutoRunAtStartup, firstStart.AutoRunAtStartup));
    SetAutoStartWatch(StoredBool(stored, KeyAutoStartWatch, firstStart.AutoStartWatch));
    SetMinimizedToTray(StoredBool(stored, KeyMinimizedToTray, firstStart.MinimizedToTray));
    SetAutoCheckUpdate(StoredBool(stored, KeyAutoCheckUpdate, firstStart.AutoCheckUpdate));
    SetDeleteSourceAfterConversion(
        StoredBool(stored, KeyDeleteSourceAfterConversion, firstStart.DeleteSourceAfterConversion));
    SetCreateLogFile(StoredBool(stored, KeyCreateLogFile, firstStart.CreateLogFile));
    const QString format =
        stored.readString(SettingsSection, KeyManualDestFormat, firstStart.ManualDestFormat);
    if (OnManualDestFormat)
        OnManualDestFormat(format);
    // Only the box's selection: not written back.
    values.TextDelimitFormat =
        stored.readInteger(SettingsSection, KeyTextDelimitFormat, firstStart.TextDelimitFormat);
    emit changed();
    SetCreateFilesDir(StoredBool(stored, KeyCreateFilesDir, firstStart.CreateFilesDir));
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

// A file that cannot be read (a settings file too large to hold settings)
// leaves the defaults in force, and is said once, as its writes would be.
void TSettingsStore::Read() {
    values = ReadSettings(file);
    const QString problem = file.readProblem();
    if (!problem.isEmpty())
        failures.Take(TStoreResult::Failed, problem);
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
