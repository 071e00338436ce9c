#pragma once
// The engine's own file helpers: whether two paths name one file, copying
// with a retry, removing a folder tree, writing a file whole, and the
// temporary folder.

#include <QByteArray>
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

// Replaces the file at path with bytes, whole or not at all: they are written
// into a new file in the same folder, flushed to the disk and closed, each step
// checked, and that file is then renamed over path. When a step fails the
// result is false, errorText names path with the system's reason ("No space
// left on device"), path is as it was and the new file is gone.
bool WriteFileWhole(const QString &path, const QByteArray &bytes, QString &errorText);

// Whether a picture file is whole as far as its bytes can tell. An empty file
// never is. A PNG, JPEG or GIF is cut short when it misses the end its format
// requires and its length is a whole number of disk blocks (512 bytes), as a
// write that the file system refused for want of room leaves it; one that
// misses its end at another length came that way and is taken as it is.
// Other kinds are whole unless empty.
bool IsWholePicture(const QString &path);

// The system's reason why the folder's file system cannot take a file of that
// many bytes now, found by reserving the room for one and giving it back;
// empty when the room is there or the system cannot tell.
QString RoomProblem(const QString &folder, qint64 bytes);

// The system's reason why this process cannot make files in the folder (a
// read-only file system, no permission); empty when it can, or when the folder
// does not exist.
QString FolderWriteProblem(const QString &folder);

// The system's temporary folder, ending in "/".
QString TempFolderPath();

// Long-running file helpers give up once the program is shutting down: when
// this flag is set, or when the application object is being destroyed.
void SetEngineShuttingDown(bool shuttingDown);
bool IsEngineShuttingDown();
