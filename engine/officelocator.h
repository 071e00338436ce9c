#pragma once
// Where the office is, found when the program runs: the folder of its
// program files ("soffice", "soffice.bin", "fundamentalrc"), looked for in
// this order:
//   1. the configured path ("Office Path" in set.ini), when set: an office
//      folder (/opt/libreoffice7.6) or its program folder; nothing else is
//      tried then, so a wrong setting is reported rather than passed over;
//   2. the `soffice` found on PATH, its links followed to the office's own
//      program folder;
//   3. the office folders given as roots, each one's "program/" folder.

#include <QString>
#include <QStringList>

struct OfficeSearch {
    QString configured; // empty: none
    QString path;       // the PATH variable: folders separated by ':'
    QStringList roots;  // office folders, tried in this order
};

struct OfficeLocation {
    QString programFolder; // with a trailing "/"; empty when none was found
    QStringList searched;  // the places looked at, in order

    bool found() const { return !programFolder.isEmpty(); }
    // "LibreOffice was not found (looked in: ...)".
    QString notFoundMessage() const;
};

OfficeLocation FindOffice(const OfficeSearch &search);

// The usual office folders: /usr/lib/libreoffice, then every
// <optFolder>/libreoffice* newest version first.
QStringList StandardOfficeRoots(const QString &optFolder = QStringLiteral("/opt"));

// The search of this process: the configured path, $PATH and the usual roots.
OfficeSearch SystemOfficeSearch(const QString &configured);

// The office's name and version as its program folder records them
// ("LibreOffice 7.4", from bootstraprc's ProductKey), without starting it;
// empty when not recorded.
QString OfficeProductName(const QString &programFolder);
