#pragma once
// The files the user keeps (set.ini, watcher.ini, the logs, the pages) change
// only as a whole: the new bytes go to a temporary file beside the old one,
// are flushed and synced to the disk, and the temporary file is then renamed
// over the old one, every step's result checked. A write that fails leaves
// the old file as it was, byte for byte.

#include <QByteArray>
#include <QSet>
#include <QString>

class QSaveFile;

// Flushes, syncs and commits a save file whose bytes were all written; false
// with the system's reason when any step fails, and the file is then not
// committed. (The commit alone renames a file whose last bytes never reached
// the disk: it does not look at the flush that closing makes.)
bool CommitWhole(QSaveFile &file, QString &reason);

// Replaces the file at path with bytes, as above; a missing file is made. A
// symbolic link at path is refused: nothing is written through it into its
// target, and the link stays. False with the system's reason when the file is
// left as it was.
bool ReplaceFileWhole(const QString &path, const QByteArray &bytes, QString &reason);

// The reason given for a symbolic link.
QString SymbolicLinkReason();

// "Error, PATH cannot be written: REASON; it is left as it was", and the same
// for a file whose reading failed where it was to be changed.
QString NotWrittenMessage(const QString &path, const QString &reason);
QString NotReadMessage(const QString &path, const QString &reason);

// What a change of a stored file came to: nothing to write (the file held
// that already), written, or failed (the file left as it was).
enum class TStoreResult { Unchanged, Written, Failed };

// Tells each failure of a stored file once (a message box in the window, a
// line on standard error elsewhere), however many writes fail alike, until a
// write succeeds again.
class TFailureTeller {
  public:
    // errorText: the failure's message, for a failed result.
    void Take(TStoreResult result, const QString &errorText);

  private:
    QSet<QString> told;
};
