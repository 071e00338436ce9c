#pragma once
// A private-profile file ("set.ini"): sections in square brackets, key=value
// lines. Section and key names are kept as written and matched without regard
// to case; values are read back as text or integer. The file is UTF-8 with
// CR LF line ends; LF is accepted when reading.
//
// A write changes the bytes of the one line it sets (or adds that line) and
// leaves every other byte as it was, line ends and all; a write of the value
// the file holds already writes nothing. The file is replaced whole or not at
// all.

#include "support/storedfile.h"

#include <QString>
#include <QStringList>

class TProfileFile {
  public:
    explicit TProfileFile(const QString &path);

    const QString &path() const { return filePath; }

    // The value, or def when the section or key is missing.
    QString readString(const QString &section, const QString &key, const QString &def) const;
    // The value read as a decimal integer (leading digits, as the system's
    // profile reader does); def when missing or not a number.
    int readInteger(const QString &section, const QString &key, int def) const;
    bool sectionExists(const QString &section) const; // holds at least one key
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
