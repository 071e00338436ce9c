#pragma once
// A private-profile file ("set.ini", "watcher.ini"): sections in square
// brackets, key=value lines. Section and key names are kept as written and
// matched without regard to case; values are read back as text or integer.
// The file is UTF-8 with CR LF line ends; LF is accepted when reading.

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

    // Each write goes to disk at once. False when the file cannot be written.
    bool writeString(const QString &section, const QString &key, const QString &value);
    bool writeInteger(const QString &section, const QString &key, int value);
    bool eraseSection(const QString &section);

  private:
    QString filePath;
};
