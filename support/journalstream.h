#pragma once
// Lines for the systemd journal. A service whose output systemd hands to the
// journal learns it from JOURNAL_STREAM ("device:inode" of that stream); the
// journal stamps every line itself and reads its priority from a "<N>" prefix.

#include <QString>

// Whether standard error is the stream JOURNAL_STREAM names. A program run
// from a terminal of a session systemd started inherits the variable with
// another stream: its lines stay as they are.
bool StandardErrorIsJournal();

// The line as the journal takes it: "<3>" for an error line, "<6>" for
// another, and without the "hh:mm:ss" time and the spaces after it that a
// log line starts with.
QString JournalLine(const QString &line, bool isError);
