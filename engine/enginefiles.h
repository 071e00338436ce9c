#pragma once
// The engine's own file helpers: whether two paths name one file, copying
// with a retry, removing a folder tree, and the temporary folder.

#include <QString>

// True when both paths name one file: the same path once made absolute and
// cleaned, or the same file on disk (a hard link, a link, another spelling).
bool IsSameFile(const QString &a, const QString &b);

// Copies from to to, replacing a target that exists. While the copy fails
// with a transient "busy" error it waits a second and tries again, until it
// succeeds, another error occurs or the program is shutting down.
bool CopyFileWithRetry(const QString &from, const QString &to);

// Removes the folder with everything in it. False at once when no folder
// exists at the path. Symbolic links are removed as links, never followed.
// The walk stops at the first entry that cannot be removed, or when the
// program is shutting down; when the folder itself then cannot be removed,
// the result is false and problem (when given) receives the folder's name and
// the system's reason on a line of their own, for the caller to show.
bool DeleteFolderTree(const QString &folder, QString *problem = nullptr);

// The system's temporary folder, ending in "/".
QString TempFolderPath();

// Long-running file helpers give up once the program is shutting down: when
// this flag is set, or when the application object is being destroyed.
void SetEngineShuttingDown(bool shuttingDown);
bool IsEngineShuttingDown();
