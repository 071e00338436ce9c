#pragma once
// Work folders left behind by processes that never removed them: a run or a
// service that was killed, or ended at once by a second stop signal.
//
// Every work folder holds a record ("owner") of the process that made it: its
// pid and start time, and the machine, boot and pid namespace those count in.
// A later process of the same user removes a folder only when the record
// proves its maker gone: the machine has restarted since, no process has the
// pid, or the process with the pid started at another time. Everything else is
// kept: a folder without a readable record, one whose maker still runs, a
// folder of another user, a symbolic link, one made on another machine or in
// another pid namespace (where the pid cannot be looked up).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The name of the record inside a work folder.
inline constexpr const char *OwnerRecordName = "owner";

// The start time of a process, in clock ticks since boot (field 22 of
// /proc/PID/stat); none when no such process can be seen.
std::optional<quint64> ProcessStartTime(qint64 pid);

// The record of the process with this pid and start time, as it is written.
QByteArray OwnerRecord(qint64 pid, quint64 startTime);

// Writes this process's record into its new work folder (mode 0600, never
// through a link, never over an existing file). False when it cannot.
bool RecordOwner(const QString &folder);

// Removes the folders named "quillmark-*" directly in tempFolder that the
// rules above prove abandoned, never ownFolder; answers the ones removed.
QStringList RemoveAbandonedWorkFolders(const QString &tempFolder, const QString &ownFolder);
