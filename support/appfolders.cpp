#include "support/errors.h"
#include "support/appfolders.h"

#include "support/catalog.h"
#include "support/leftoverfolders.h"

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
    static const char *const names[] = {"quillmark.dat", "help.htm"};
    for (const char *name : names)
        if (QFileInfo::exists(folder + QLatin1String(name)))
            return true;
    return false;
}

QString sharedResourceFolder() {
    return WithTrailingSlash(
        QDir::cleanPath(ProgramFolder() + QLatin1String(QUILLMARK_RESOURCES_FROM_PROGRAM)));
}

// Where the install step puts helper programs, from the program's folder.
QString installedHelperFolder(const QString &programFolder) {
    return WithTrailingSlash(
        QDir::cleanPath(programFolder + QLatin1String(QUILLMARK_HELPER_FOLDER_FROM_BIN)));
}

bool isProgramFile(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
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
    // Before the application object exists, the kernel names the program.
    QString dir =
        QCoreApplication::instance()
            ? QCoreApplication::applicationDirPath()
            : QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path();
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

QString HelperPathFor(const QString &programFolder, const QString &name) {
    const QString folder = WithTrailingSlash(programFolder);
    QStringList candidates = {installedHelperFolder(folder) + name, folder + name};
    if (hasShippedResources(folder))
        candidates.swapItemsAt(0, 1);
    for (const QString &candidate : candidates)
        if (isProgramFile(candidate))
            return candidate;
    return candidates.first();
}

QString HelperPath(const QString &name) {
    if (!resourceOverride().isEmpty())
        return resourceOverride() + name;
    return HelperPathFor(ProgramFolder(), name);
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
    // The office works in another current folder: a relative name would
    // name another folder there.
    return WithTrailingSlash(tmp.isEmpty()
                                 ? QStringLiteral("/tmp")
                                 : QDir::cleanPath(QDir::current().absoluteFilePath(tmp)));
}

namespace {
// Never destroyed: the folder is removed by an exit handler, after the
// offices that used it have ended.
QString *workFolder = nullptr;
// Why the last attempt to make the work folder failed (an errno value).
int workFolderError = 0;
std::mutex workFolderGuard;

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

// Made again under its own name, with a new record of its maker.
bool MadeAgain(const QString &folder) {
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 || !IsOwnPrivateFolder(folder))
        return false;
    RecordOwner(folder);
    return true;
}

QString NewWorkFolder() {
    QByteArray pattern = QFile::encodeName(TempFolder() + QStringLiteral("quillmark-XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        workFolderError = errno;
        return {};
    }
    workFolderError = 0;
    const QString folder = WithTrailingSlash(QFile::decodeName(pattern));
    // A folder without its record could never be proved abandoned.
    RecordOwner(folder);
    return folder;
}

QString ProcessWorkFolder() {
    std::lock_guard lock(workFolderGuard);
    if (!workFolder) {
        workFolder = new QString;
        std::atexit(RemoveWorkFolder);
    }
    // Made again under its own name when a cleaner removed it, so that an
    // office started with it goes on finding it.
    if (!workFolder->isEmpty() && (IsOwnPrivateFolder(*workFolder) || MadeAgain(*workFolder)))
        return *workFolder;
    *workFolder = NewWorkFolder();
    return *workFolder;
}
} // namespace

QString WorkFolder() {
    return ProcessWorkFolder();
}

QString WorkSubfolder(const QString &name) {
    const QString base = ProcessWorkFolder();
    if (base.isEmpty())
        return base;
    const QString folder = base + name + u'/';
    if (IsOwnPrivateFolder(folder) ||
        (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 && IsOwnPrivateFolder(folder)))
        return folder;
    return {};
}

QString WorkFolderProblem() {
    int error = 0;
    {
        std::lock_guard lock(workFolderGuard);
        error = workFolderError;
    }
    if (error == 0)
        return MsgF("No private work folder could be made in %s", {TempFolder()});
    return TemporaryFolderProblem(SystemReason(error));
}

QString TemporaryFolderProblem(const QString &reason) {
    return MsgF("The temporary folder %s cannot be used: %s", {TempFolder(), reason});
}

namespace {
// What the toolkit accepts as a runtime folder: a folder of this user that
// only this user may enter (mode 0700).
bool IsToolkitRuntimeFolder(const QString &folder) {
    struct stat info {};
    return ::stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700;
}
} // namespace

void ProvideToolkitRuntimeFolder() {
    const QString given = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!given.isEmpty() && IsToolkitRuntimeFolder(given))
        return;
    const QString folder = DataFolder() + QStringLiteral("runtime");
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0)
        ::chmod(QFile::encodeName(folder).constData(), 0700); // whatever the umask took away
    if (IsToolkitRuntimeFolder(folder))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
}
