/*
 * Puts the file type bits of a stat mode into words and builds from them the reason for refusing a
 * path that is not a regular file.
 */
#include "support/filekind.h"

#include "support/catalog.h"
#include "support/filenames.h"


#include <sys/stat.h>

QString FileKindText(mode_t mode) {
    if (S_ISREG(mode))
        return {};
    if (S_ISFIFO(mode))
        return Msg("a FIFO");
    if (S_ISSOCK(mode))
        return Msg("a socket");
    if (S_ISCHR(mode))
        return Msg("a character device");
    if (S_ISBLK(mode))
        return Msg("a block device");
    if (S_ISDIR(mode))
        return Msg("a folder");
    // Only a mode from lstat can get here, since stat follows links.
    if (S_ISLNK(mode))
        return Msg("a symbolic link");
    return Msg("a file of an unknown kind");
}

QString NotRegularFileReason(mode_t mode) {
    return S_ISREG(mode) ? QString() : MsgF("it is not a regular file (%s)", {FileKindText(mode)});
}

QString NotRegularFileReason(const QString &path) {
    struct stat info {};
    // A link that leads nowhere fails here too, so an empty answer does not prove a regular file.
    if (::stat(EncodeFileName(path).constData(), &info) != 0)
        return {};
    return NotRegularFileReason(info.st_mode);
}
