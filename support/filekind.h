#pragma once
// What kind of file a path names, in the words a user reads. Documents and
// the files a run reads are taken from regular files only: opening a FIFO
// waits for a writer, a character device may give data without end, and a
// socket cannot be opened at all.

#include <QString>
#include <sys/types.h>

// "a FIFO", "a socket", "a character device", "a block device", "a folder",
// "a symbolic link", or "a file of an unknown kind"; empty for a regular file.
QString FileKindText(mode_t mode);

// "it is not a regular file (a FIFO)" and the like; empty for a regular file.
QString NotRegularFileReason(mode_t mode);

// The same for what the path names, symbolic links followed; empty too for a
// path that cannot be examined (whoever opens it then says why).
QString NotRegularFileReason(const QString &path);
