#include "support/appfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString &resourceOverride() {
    static QString folder;
    return folder;
}

// Any of these beside the program marks a portable copy.
bool hasShippedResources(const QString &folder) {
    static const char *const names[] = {"quillmark.dat", "help.htm", "wordcnv.dll"};
    for (const char *name : names)
        if (QFileInfo::exists(folder + QLatin1String(name)))
            return true;
    return false;
}

QString sharedResourceFolder() {
    return WithTrailingSlash(QDir::cleanPath(ProgramFolder() + "../share/quillmark"));
}

QString ensured(const QString &folder) {
    QDir().mkpath(folder);
    return WithTrailingSlash(folder);
}
} // namespace

QString WithTrailingSlash(const QString &folder) {
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

QString ProgramFolder() {
    QString dir = QCoreApplication::applicationDirPath();
    if (dir.isEmpty())
        dir = QDir::currentPath();
    return WithTrailingSlash(dir);
}

bool IsInstalledCopy() {
    return !hasShippedResources(ProgramFolder()) && QFileInfo(sharedResourceFolder()).isDir();
}

QString ResourceFolder() {
    if (!resourceOverride().isEmpty())
        return resourceOverride();
    return IsInstalledCopy() ? sharedResourceFolder() : ProgramFolder();
}

QString ResourcePath(const QString &name) {
    return ResourceFolder() + name;
}

void SetResourceFolderOverride(const QString &folder) {
    resourceOverride() = folder.isEmpty() ? QString() : WithTrailingSlash(folder);
}

QString DataFolder() {
    const QString home = qEnvironmentVariable("QUILLMARK_HOME");
    if (!home.isEmpty())
        return ensured(home);
    if (!IsInstalledCopy() && QFileInfo(ProgramFolder()).isWritable())
        return ProgramFolder();
    QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (xdg.isEmpty())
        xdg = QDir::homePath() + "/.local/share";
    return ensured(xdg + "/quillmark");
}

QString TempFolder() {
    const QString tmp = qEnvironmentVariable("TMPDIR");
    return WithTrailingSlash(tmp.isEmpty() ? QStringLiteral("/tmp") : tmp);
}
