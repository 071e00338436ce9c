#include "support/appfolders.h"
#include "support/catalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {
// Never destroyed: the folder is removed by an exit handler, after the
// offices that used it have ended.
QString *workFolder = nullptr;

void RemoveWorkFolder() {
    if (!workFolder || workFolder->isEmpty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(*workFolder).toStdString()),
                                ignored);
}

// A folder that is still this process's own: ours, a real folder, and closed
// to everyone else. A cleaner of the temporary folder may have removed it.
bool IsOwnPrivateFolder(const QString &folder) {
    struct stat info {};
    return ::lstat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}
} // namespace

namespace {
thread_local QString threadWorkSubfolder;
thread_local QString workFolderError;

// Remembers why a folder could not be made in the folder given.
void noteWorkFolderError(const QString &folder, int error) {
    workFolderError = MsgF("No private work folder could be made in %s: %s",
                           {folder, QString::fromLocal8Bit(std::strerror(error))});
}

QString ProcessWorkFolder() {
    static std::mutex guard;
    std::lock_guard lock(guard);
    if (!workFolder) {
        workFolder = new QString;
        std::atexit(RemoveWorkFolder);
    }
    // Made again under its own name when a cleaner removed it, so that an
    // office started with it goes on finding it.
    if (!workFolder->isEmpty() &&
        (IsOwnPrivateFolder(*workFolder) ||
         (::mkdir(QFile::encodeName(*workFolder).constData(), 0700) == 0 &&
          IsOwnPrivateFolder(*workFolder))))
        return *workFolder;
    QByteArray pattern = QFile::encodeName(TempFolder() + QStringLiteral("quillmark-XXXXXX"));
    if (::mkdtemp(pattern.data())) {
        *workFolder = WithTrailingSlash(QFile::decodeName(pattern));
    } else {
        const int error = errno;
        noteWorkFolderError(TempFolder(), error);
        workFolder->clear();
    }
    return *workFolder;
}
} // namespace

QString WorkFolder() {
    const QString base = ProcessWorkFolder();
    if (base.isEmpty() || threadWorkSubfolder.isEmpty())
        return base;
    const QString folder = base + threadWorkSubfolder + u'/';
    if (IsOwnPrivateFolder(folder) ||
        (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 && IsOwnPrivateFolder(folder)))
        return folder;
    noteWorkFolderError(base, errno);
    return {};
}

QString WorkFolderError() {
    return workFolderError;
}

void SetThreadWorkSubfolder(const QString &name) {
    threadWorkSubfolder = name;
}
