#pragma once
// The files the user keeps (set.ini, watcher.ini, the logs, the pages) change
// only as a whole: the new bytes go to a temporary file beside the old one,
// are flushed and synced to the disk, and the temporary file is then renamed
// over the old one, every step's result checked. A write that fails leaves
// the old file as it was, byte for byte.

#include <QByteArray>
#include <QSet>
#include <QString>

// A new file in the folder (ending in "/"), named "~quillmark-", six letters
// or digits and ".tmp": short, so that it fits beside a name of any length, and
// begun with "~", which batches and watches pass over as a temporary file. Its
// descriptor and path, or -1 with errno set.
int CreateScratchFile(const QString &folder, QString &path);

// Why a whole write failed: the system's error number (0: it did not fail),
// and whether it was the new file that could not be made.
struct TWholeWriteFailure {
    int error = 0;
    bool creating = false;
};

// Replaces the file at path with bytes: they go into a new file beside it,
// which takes the old file's permissions, is synced to the disk and closed,
// every step checked, and is then renamed over path (a symbolic link there is
// replaced, never written through). On failure the new file is gone and path
// is as it was. (Qt's save file does not look at the flush that closing makes,
// and can rename a file whose last bytes never reached the disk.)
TWholeWriteFailure WriteWholeBeside(const QString &path, const QByteArray &bytes);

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

// The most a settings file (set.ini, watcher.ini) is read to: what the program
// writes there stays far below it (set.ini a few kilobytes, watcher.ini some
// hundred bytes a watch). A larger one holds no settings of this program, and
// reading it would cost memory and time.
inline constexpr qint64 MaxSettingsFileBytes = 1024 * 1024;

// Why a settings file of that many bytes is not read ("it is 100.0 MB, more
// than a settings file holds (1.0 MB)"); empty when it is not too large.
QString SettingsFileSizeProblem(qint64 size);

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
