#include "engine/enginefiles.h"

#include "support/appfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {
std::atomic_bool shuttingDownFlag{false};

fs::path NativePath(const QString &path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

QString ReasonText(const std::error_code &error) {
    return QString::fromLocal8Bit(error.message());
}

// Errors after which the same copy may well succeed a moment later.
bool IsTransientCopyError(const std::error_code &error) {
    return error == std::errc::device_or_resource_busy || error == std::errc::text_file_busy;
}

std::error_code RemoveTree(const fs::path &folder);

// Removes the folder's entries, stopping at the first one that cannot be
// removed. Directories are entered only when they are real directories;
// anything else, symbolic links included, is unlinked where it stands.
std::error_code RemoveEntries(const fs::path &folder) {
    std::error_code error;
    // Entries can only be removed from a folder the owner may write and search.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);

    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    if (error)
        return error;

    for (const fs::directory_entry &entry : entries) {
        if (IsEngineShuttingDown())
            break;
        const fs::file_status status = entry.symlink_status(error);
        if (!error) {
            if (fs::is_directory(status))
                error = RemoveTree(entry.path());
            else
                fs::remove(entry.path(), error);
        }
        if (error)
            return error;
    }
    return {};
}

// The first error met while removing the folder and everything in it.
std::error_code RemoveTree(const fs::path &folder) {
    const std::error_code entriesError = RemoveEntries(folder);
    std::error_code error;
    fs::remove(folder, error);
    return entriesError && error ? entriesError : error;
}

// The path without trailing separators, so that a symbolic link named by it
// is looked at itself rather than through.
fs::path WithoutTrailingSeparators(QString path) {
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return NativePath(path);
}
} // namespace

bool IsSameFile(const QString &a, const QString &b) {
    if (QDir::cleanPath(QFileInfo(a).absoluteFilePath()) ==
        QDir::cleanPath(QFileInfo(b).absoluteFilePath()))
        return true;
    struct stat first {};
    struct stat second {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool CopyFileWithRetry(const QString &from, const QString &to) {
    for (;;) {
        std::error_code error;
        fs::copy_file(NativePath(from), NativePath(to), fs::copy_options::overwrite_existing,
                      error);
        if (!error)
            return true;
        if (!IsTransientCopyError(error) || IsEngineShuttingDown())
            return false;
        QThread::msleep(1000);
    }
}

// Works with paths from the start folder down and never changes the current
// folder: other code resolves relative paths against it while this runs.
bool DeleteFolderTree(const QString &folder, QString *problem) {
    const fs::path root = WithoutTrailingSeparators(folder);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(root, error);
    if (fs::is_symlink(status)) {
        // A link to a folder is removed as a link; the folder it names stays.
        if (!fs::is_directory(fs::status(root, error)))
            return false;
        fs::remove(root, error);
    } else if (fs::is_directory(status)) {
        error = RemoveTree(root);
    } else {
        return false;
    }
    if (!error)
        return true;
    if (problem)
        *problem = folder + u'\n' + ReasonText(error);
    return false;
}

QString TempFolderPath() {
    return TempFolder();
}

void SetEngineShuttingDown(bool shuttingDown) {
    shuttingDownFlag = shuttingDown;
}

bool IsEngineShuttingDown() {
    return shuttingDownFlag || QCoreApplication::closingDown();
}
