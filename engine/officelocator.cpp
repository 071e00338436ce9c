/*
 * Finds the LibreOffice program folder by testing candidate folders for an executable soffice, and
 * reads the product name recorded beside it. SystemOfficeSearch gathers the inputs, and FindOffice
 * tries them in order and stops at the first hit. Each place goes into searched before it is
 * tested, so notFoundMessage can list them after a failure.
 */
#include "engine/officelocator.h"

#include "support/appfolders.h"
#include "support/catalog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVersionNumber>
#include <algorithm>

namespace {
bool holdsOffice(const QString &programFolder) {
    return QFileInfo(QDir(programFolder).filePath(QStringLiteral("soffice"))).isExecutable();
}

// Callers append "program/" straight to the result, so it has to end in a slash, which cleanPath
// strips.
QString cleanFolder(const QString &folder) {
    return WithTrailingSlash(QDir::cleanPath(folder));
}

OfficeLocation configuredOffice(const QString &configured) {
    OfficeLocation location;
    const QString folder = cleanFolder(configured);
    // For "/opt/libreoffice7.6" the first candidate fits; a setting that already names the program
    // folder fits the second.
    for (const QString &candidate : {folder + QStringLiteral("program/"), folder}) {
        location.searched << candidate;
        if (holdsOffice(candidate)) {
            location.programFolder = candidate;
            break;
        }
    }
    return location;
}

// The real program folder of the `soffice` on PATH, or empty.
QString officeOnPath(const QString &path) {
    const QStringList folders = path.split(u':', Qt::SkipEmptyParts);
    // Given an empty list, findExecutable would search the PATH of the process instead of the one
    // passed in.
    if (folders.isEmpty())
        return {};
    const QString found = QStandardPaths::findExecutable(QStringLiteral("soffice"), folders);
    if (found.isEmpty())
        return {};
    // Resolves every link, and is empty when the target does not exist.
    const QString real = QFileInfo(found).canonicalFilePath();
    return real.isEmpty() ? QString() : WithTrailingSlash(QFileInfo(real).path());
}
} // namespace

QString OfficeLocation::notFoundMessage() const {
    return MsgF("LibreOffice was not found (looked in: %s)", {searched.join(QStringLiteral(", "))});
}

OfficeLocation FindOffice(const OfficeSearch &search) {
    // A blank setting counts as none; any other ends the search here, found or not.
    if (!search.configured.trimmed().isEmpty())
        return configuredOffice(search.configured.trimmed());
    OfficeLocation location;
    location.searched << Msg("soffice on PATH");
    const QString onPath = officeOnPath(search.path);
    // The resolved file may have another name, so its folder is tested for soffice too before the
    // roots are skipped.
    if (!onPath.isEmpty() && holdsOffice(onPath)) {
        location.programFolder = onPath;
        return location;
    }
    for (const QString &root : search.roots) {
        const QString candidate = cleanFolder(root) + QStringLiteral("program/");
        location.searched << candidate;
        if (holdsOffice(candidate)) {
            location.programFolder = candidate;
            break;
        }
    }
    return location;
}

QStringList StandardOfficeRoots(const QString &optFolder) {
    QStringList installed = QDir(optFolder).entryList({QStringLiteral("libreoffice*")},
                                                      QDir::Dirs | QDir::NoDotAndDotDot);
    // "libreoffice24.2" is newer than "libreoffice7.6".
    const auto version = [](const QString &name) {
        // Compared as numbers, 24.2 comes before 7.6, which text order would reverse; a bare
        // "libreoffice" gives a null version and sorts last.
        return QVersionNumber::fromString(QStringView(name).mid(int(qstrlen("libreoffice"))));
    };
    std::sort(installed.begin(), installed.end(), [&](const QString &a, const QString &b) {
        return QVersionNumber::compare(version(a), version(b)) > 0;
    });
    QStringList roots{QStringLiteral("/usr/lib/libreoffice")};
    for (const QString &name : installed)
        roots << QDir(optFolder).filePath(name);
    return roots;
}

OfficeSearch SystemOfficeSearch(const QString &configured) {
    return {configured, qEnvironmentVariable("PATH"), StandardOfficeRoots()};
}

QString OfficeProductName(const QString &programFolder) {
    QFile rc(QDir(programFolder).filePath(QStringLiteral("bootstraprc")));
    if (!rc.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QByteArray key = "ProductKey=";
    // The first line with the key wins, even when its value is empty.
    while (!rc.atEnd()) {
        const QByteArray line = rc.readLine().trimmed();
        if (line.startsWith(key))
            return QString::fromUtf8(line.mid(key.size())).trimmed();
    }
    return {};
}
