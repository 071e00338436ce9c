#pragma once
// The live settings of the program, kept in "set.ini": every setter writes
// its key at once and says changed(); Read takes every key without writing;
// LoadSettings reads them at start-up as the window does (or writes the
// first-start values when the section is missing).

#include "app/settings.h"
#include "engine/formatlist.h"
#include "support/storedfile.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

class TProfileFile;

class TSettingsStore : public QObject {
    Q_OBJECT

  public:
    explicit TSettingsStore(TProfileFile &file, QObject *parent = nullptr);

    // The live values (the menu check marks); first-start values until read.
    const TSettings &Values() const { return values; }

    // Each sets its value, says changed() and writes its key at once. A file
    // that cannot be written keeps what it holds, and the first failure of a
    // row of them is shown (ShowErrorMessage); the value in memory holds.
    void SetDeleteSourceAfterConversion(bool value);
    void SetCreateLogFile(bool value);
    void SetCreateFilesDir(bool value);
    void SetAutoStartWatch(bool value);
    void SetMinimizedToTray(bool value);
    void SetAutoCheckUpdate(bool value);
    void SetAutoRunAtStartup(bool value);
    // Writes "Language" at once.
    void SetLanguage(const QString &code);
    // Stored unchanged, even outside the box's items.
    void SetTextDelimitFormat(int index);
    // Writes the code of the format at index; an index out of range raises
    // QuillError and changes nothing.
    void SetManualDestFormat(const TFormatList &formats, int index);

    // A value of the window's layout (as its widgets save it), stored in
    // base64; empty when missing or not base64.
    QByteArray ReadLayout(const QString &key) const;
    void WriteLayout(const QString &key, const QByteArray &value);

    // Every key as ReadSettings reads it, nothing written; then changed().
    void Read();
    // Start-up: reads the section and hands each key to its setter, or writes
    // the first-start values when the section holds no key; then starts the
    // watches when AutoStartWatch. Any error ends these steps silently.
    void LoadSettings();

    // "Language" read (empty when missing): handed to the language setter.
    std::function<void(const QString &)> OnLanguage;
    // "Manual Destination File Format" read: handed to the format box. The
    // value itself is never applied: the format list is built after
    // LoadSettings and its first format selected.
    std::function<void(const QString &)> OnManualDestFormat;
    // Starts every watch, as the button "Start Watch" does.
    std::function<void()> StartWatches;
    // Writes or deletes the system start-up entry.
    std::function<void(bool)> ApplyAutoRun;

  signals:
    // Any value changed (a setter, or a key read).
    void changed();

  private:
    void SetBool(bool &value, bool newValue, const QString &key);
    void Write(const QString &key, const QString &value);
    void ReadSection();
    void WriteFirstStartValues();

    TProfileFile &file;
    TSettings values;
    TFailureTeller failures;
};
