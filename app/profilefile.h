#pragma once
// A private-profile file ("set.ini"): sections in square brackets, key=value
// lines. Section and key names are kept as written and matched without regard
// to case; values are read back as text or integer. The file is UTF-8 with
// CR LF line ends; LF is accepted when reading.
//
// A write changes the bytes of the one line it sets (or adds that line) and
// leaves every other byte as it was, line ends and all; a write of the value
// the file holds already writes nothing. The file is replaced whole or not at
// all. A file larger than a settings file holds (MaxSettingsFileBytes) is not
// read: it reads as empty and is never written.

#include "support/storedfile.h"

#include <QHash>
#include <QString>
#include <QStringList>

// The file's values as read at one moment, parsed once: a reader of many keys
// reads the file once.
class TProfileValues {
  public:
    // As TProfileFile reads them.
    QString readString(const QString &section, const QString &key, const QString &def) const;
    int readInteger(const QString &section, const QString &key, int def) const;
    bool sectionExists(const QString &section) const;

  private:
    friend class TProfileFile;
    // Keys and values by their case-folded names: the first of each key in
    // the first block of each section, as the file is read.
    QHash<QString, QHash<QString, QString>> sectionValues;
};

class TProfileFile {
  public:
    explicit TProfileFile(const QString &path);

    const QString &path() const { return filePath; }

    // Every value as the file holds it now, read once; none when it cannot be read.
    TProfileValues values() const;

    // The value, or def when the section or key is missing.
    QString readString(const QString &section, const QString &key, const QString &def) const;
    // The value read as a decimal integer (leading digits, as the system's
    // profile reader does); def when missing or not a number.
    int readInteger(const QString &section, const QString &key, int def) const;
    bool sectionExists(const QString &section) const; // holds at least one key
    // Why the file cannot be read now (the system's reason, or its size), as
    // a failed write would say it; empty when it can, or is missing.
    QString readProblem() const;
    QStringList sections() const;
    QStringList keys(const QString &section) const;

    // Each write goes to disk at once. Failed, with the error's message that
    // names the file and the system's reason, when the file could not be
    // read or written; it is then left as it was.
    TStoreResult writeString(const QString &section, const QString &key, const QString &value,
                             QString &errorText);
    TStoreResult writeInteger(const QString &section, const QString &key, int value,
                              QString &errorText);
    TStoreResult eraseSection(const QString &section, QString &errorText);
    // The same for those who need only whether the file holds the change:
    // false when it failed.
    bool writeString(const QString &section, const QString &key, const QString &value);
    bool writeInteger(const QString &section, const QString &key, int value);
    bool eraseSection(const QString &section);

  private:
    QString filePath;
};
