/*
 * Tells whether standard error goes to the systemd journal, and rewrites single log lines into the
 * prefixed form the journal reads.
 */
#include "support/journalstream.h"

#include <QByteArrayList>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

bool StandardErrorIsJournal() {
    // An unset variable splits into one empty part, so it fails the count below just as a
    // malformed value does.
    const QByteArrayList parts = qgetenv("JOURNAL_STREAM").split(':');
    if (parts.size() != 2)
        return false;
    bool deviceRead = false;
    bool inodeRead = false;
    const qulonglong device = parts[0].toULongLong(&deviceRead);
    const qulonglong inode = parts[1].toULongLong(&inodeRead);
    struct stat info {};
    return deviceRead && inodeRead && ::fstat(STDERR_FILENO, &info) == 0 &&
           qulonglong(info.st_dev) == device && qulonglong(info.st_ino) == inode;
}

QString JournalLine(const QString &line, bool isError) {
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d +"));
    QString text = line;
    text.remove(time);
    return (isError ? QStringLiteral("<3>") : QStringLiteral("<6>")) + text;
}
