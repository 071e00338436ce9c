#pragma once
// The live options of window mode and their keys in "set.ini": every setter
// writes its key at once, LoadSettings reads them once at start-up (or writes
// the first-start values when the section is missing).

#include "app/settings.h"
#include "engine/formatlist.h"

#include <QString>
#include <functional>

class TProfileFile;

class TSettingsStore {
  public:
    explicit TSettingsStore(TProfileFile &file);

    // The live values (the menu check marks); first-start values until loaded.
    bool AddToRightPopupMenu;
    bool AutoRunAtStartup;
    bool AutoStartWatch;
    bool MinimizedToTray;
    bool AutoCheckUpdate;
    bool DeleteSourceAfterConversion;
    bool CreateLogFile;
    bool CreateFilesDir;
    int TextDelimitFormat;    // item index of the delimiter box; -1: none
    QString ManualDestFormat; // code of the selected destination format

    // Each sets its value, calls Changed and writes its key at once. A file
    // that cannot be written raises QuillError.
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

    // Start-up: reads the section and hands each key to its setter, or writes
    // the first-start values when the section holds no key; then starts the
    // watches when AutoStartWatch. Any error ends these steps silently.
    void LoadSettings();

    // Any value changed: the window refreshes its check marks and their twins.
    std::function<void()> Changed;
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

  private:
    void SetBool(bool &value, bool newValue, const QString &key);
    void Write(const QString &key, const QString &value);
    bool ReadBool(const QString &key, bool def) const;
    void ReadSection();
    void WriteFirstStartValues();
    void NotifyChanged();

    TProfileFile &file;
};
