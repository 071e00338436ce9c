#pragma once
// The program's toolbox of small file, text and shell operations. Each is a
// free function without state of its own and runs on the GUI thread.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// The text between the first start marker and the first end marker after it
// (exact, case-sensitive; an empty marker is never found). A missing marker
// gives an empty text when strict; otherwise it is read as "from the start"
// or "to the end".
QString TextBetween(const QString &text, const QString &startMarker, const QString &endMarker,
                    bool strict);

// True while another descriptor (of any process, this one included) holds the
// file open; false when the path does not exist.
bool IsFileInUse(const QString &path);

// Temporary and owner files of the office, never converted: "~$name" and the
// like, and the lock file ".~lock.name#" that LibreOffice keeps beside a
// document open in it.
bool IsOfficeOwnerFile(const QString &path);

// The process-table check IsFileInUse falls back to where leases cannot be
// taken: true when any descriptor listed under /proc refers to the file. Only
// the processes whose descriptors this user may read are seen.
bool IsFileOpenByAnyProcess(const QString &path);

// The description of the path's MIME type (a folder: that of inode/directory),
// at most 80 characters.
QString GetFileTypeName(const QString &path);

// The file's length in bytes, from its status; 0 when it is no regular file
// or cannot be read. The file is never opened.
qint64 FileSizeOf(const QString &path);

// The last-modified time in local time: the locale's short date, two blanks,
// the locale's short time without seconds. On failure the result is empty and
// errorText (when given) holds the system's reason, for the caller to show.
QString FileDateTimeText(const QString &path, const QLocale &locale = QLocale::system(),
                         QString *errorText = nullptr);
// The same in two steps: the last-modified time (invalid on failure, with
// errorText as above), and its text in a locale.
QDateTime FileModifiedTime(const QString &path, QString *errorText = nullptr);
QString DateTimeText(const QDateTime &time, const QLocale &locale);

// The file masks the folder and watch dialogs offer; the first is their default.
QStringList OfferedFileMasks();

// The number of arguments after the program name, not counting those equal
// to "-Embedding" or "/min" (exact case). Argument 0 is the program.
int CountJobArguments(const QStringList &arguments);
int CountJobArguments(); // of this process

// True when an argument after the program name equals "-Embedding" (exact case).
bool IsAutomationStart(const QStringList &arguments);
bool IsAutomationStart(); // of this process

// Shows a folder-browse dialog starting at startFolder; returns the chosen
// folder, or an empty text when the user cancels.
using FolderBrowser = std::function<QString(QWidget *parent, const QString &startFolder)>;

// Replaces the dialog (tests do); an empty function restores the real one.
void SetFolderBrowser(FolderBrowser browser);
// The real dialog, installed by the window room at start-up; without it no
// folder can be chosen.
void SetWindowFolderBrowser(FolderBrowser browser);

// Lets the user pick a folder, starting at folderText. On confirm folderText
// becomes the chosen folder, which is returned; on cancel folderText is left
// alone and the result is empty.
QString BrowseForFolder(QString &folderText, QWidget *parent = nullptr);

// How a file the user names is read (a list of sources, exclude words, a
// password). Regular files only, unless streams are accepted: a pipe or FIFO
// ("<(...)" names one) and a character device such as a terminal, each read
// to its end. A wait for a stream's data ends at once, as a failure, when
// StopDescriptor becomes readable or Stopped says so (a stop signal came).
// More than MaxBytes is a failure too: /dev/zero never ends.
struct TInputRead {
    static constexpr qint64 DefaultMaxBytes = 64 * 1024 * 1024;
    bool AcceptStreams = false;
    qint64 MaxBytes = DefaultMaxBytes;
    int StopDescriptor = -1;
    std::function<bool()> Stopped;
};

// Every byte of the file, as TInputRead says. Opening never waits (a FIFO
// without a writer); a kind refused is not opened at all. False, with the
// reason, when the file is missing, of a kind refused ("it is not a regular
// file (a FIFO)"), too large ("it holds more than 64 MB"), or a stop came
// ("stopped while waiting for its data"); bytes is empty then.
bool ReadInputBytes(const QString &path, QByteArray &bytes, QString &errorText,
                    const TInputRead &how = {});
// The same for standard input, of whatever kind it is.
bool ReadStandardInput(QByteArray &bytes, QString &errorText, const TInputRead &how = {});

// Reads a whole text file as ReadInputBytes does: a leading FF FE or FE FF
// (two bytes) or EF BB BF (three bytes) is skipped and the rest is taken as it
// is, in the system's 8-bit encoding (UTF-8). False with the error's text when
// the file cannot be read.
bool ReadTextFile(const QString &path, QString &text, QString &errorText,
                  const TInputRead &how = {});
