#pragma once
// The folder scan: ThhFindFile lists a folder (optionally with all its
// sub-folders) for the files that match its masks and reports each accepted
// file through Finding while it scans, so the caller can convert the file at
// once and stop the scan from inside the event. MatchesAnyWord is the wildcard
// test of exclude words.

#include <QFlags>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <vector>

// A compiled file mask: "*" matches any run of characters (also none), "?"
// exactly one character, "[abc]", "[a-z]" and "[!a-z]" one character of (or
// not of) a set. Case is ignored. Compile once, match many names.
class TFileMask {
  public:
    // Throws QuillError "'%s' is an invalid mask at (%d)" when a "[" is never
    // closed; the position is the 1-based index of that "[".
    explicit TFileMask(const QString &mask);

    bool matches(QStringView name) const;
    bool matches(QLatin1String name) const;

  private:
    struct Token {
        enum Kind : quint8 { Literal, AnyChar, AnyRun, Set } kind;
        bool negated = false;
        char16_t ch = 0;   // Literal: the case-folded character
        quint32 first = 0; // Set: its ranges are ranges[first, first + count)
        quint32 count = 0;
    };
    struct Range {
        char16_t low, high; // case-folded, inclusive
    };

    bool tokenMatches(const Token &token, char16_t folded) const;
    template <typename Text> bool matchText(Text name) const;

    std::vector<Token> tokens;
    std::vector<Range> ranges;
};

// True when the whole name matches the mask (see TFileMask); throws like
// TFileMask on an invalid mask.
bool MatchesMask(QStringView name, const QString &mask);

// True when the path contains any of the words, which are separated by ";" or
// line breaks and may hold the wildcards of a file mask. Case is ignored.
// Throws QuillError on an invalid mask.
bool MatchesAnyWord(const QString &path, const QString &words);

class ThhFindFile;
using TFindNotifyEvent = std::function<void(ThhFindFile *Sender)>;
using TFindingEvent =
    std::function<void(ThhFindFile *Sender, const QString &sFindFileName, bool &Abort)>;
using TNewPathEvent = std::function<void(ThhFindFile *Sender, const QString &NewPath, bool &Abort)>;
using TFolderErrorEvent =
    std::function<void(ThhFindFile *Sender, const QString &Folder, const QString &Reason)>;
using TSkippedFileEvent =
    std::function<void(ThhFindFile *Sender, const QString &sFindFileName, const QString &Reason)>;

class ThhFindFile : public QObject {
    Q_OBJECT
    Q_PROPERTY(ThhFindFile::TAttrOptions Attributes MEMBER Attributes)
    Q_PROPERTY(QString Directory MEMBER Directory)
    Q_PROPERTY(QString Filter MEMBER Filter)
    Q_PROPERTY(QString ExcludeWords MEMBER ExcludeWords)
    Q_PROPERTY(QString IncludeWords MEMBER IncludeWords)
    Q_PROPERTY(bool Recurse MEMBER Recurse)
    Q_PROPERTY(bool Sorted MEMBER Sorted)
    Q_PROPERTY(bool StrictRO MEMBER StrictRO)
    Q_PROPERTY(int Tag MEMBER Tag)
    Q_PROPERTY(int FileCount READ FileCount)
    Q_PROPERTY(int FolderCount READ FolderCount)
    Q_PROPERTY(qint64 TotalSize READ TotalSize)
    Q_PROPERTY(QStringList FoundFiles READ FoundFiles)

  public:
    // Which special entries a directory listing may return. Entries whose
    // names begin with "." are the hidden ones; Linux has no system files or
    // volume labels, so ffSysFile and ffVolumeID change nothing.
    enum TAttrOption {
        ffReadOnly = 0x01,
        ffHidden = 0x02,
        ffSysFile = 0x04,
        ffVolumeID = 0x08,
        ffDirectory = 0x10,
    };
    Q_DECLARE_FLAGS(TAttrOptions, TAttrOption)
    Q_FLAG(TAttrOptions)

    explicit ThhFindFile(QObject *owner = nullptr);

    TAttrOptions Attributes = {ffReadOnly, ffHidden, ffSysFile};
    QString Directory;      // nothing is scanned when empty
    QString Filter = "*.*"; // masks separated by ";" or line breaks
    QString ExcludeWords;   // a path containing one of them is skipped
    QString IncludeWords;   // when given, a file path must contain one
    bool Recurse = false;   // also scan all sub-folders
    bool Sorted = true;     // sort results per folder, walk folders in name order
    bool StrictRO = false;  // skip read-only files unless ffReadOnly is set
    int Tag = 0;            // free for the owner
    // Folders the scan never enters, nor anything below them (a run's own
    // destination inside the scanned tree): known by their path, or as the
    // same folder on disk under another name. They need not exist yet.
    QStringList SkippedFolders;

    TFindNotifyEvent BeforeExecute;
    TFindingEvent Finding;    // every accepted entry
    TFindingEvent AllFinding; // every entry a listing returns, before any test
    TFindNotifyEvent AfterExecute;
    TNewPathEvent OnNewPath; // a folder (with a trailing "/") is about to be searched
    // A folder (with a trailing "/") that cannot be listed, with the system's
    // reason; the scan goes on without it. A folder that is gone is no error.
    TFolderErrorEvent OnFolderError;
    // An entry that passed every test of an accepted file but is no regular
    // file (a FIFO, a socket, a device), with why ("it is not a regular file
    // (a FIFO)"). It is never accepted: opening it could wait for ever.
    TSkippedFileEvent OnNotRegularFile;

    // Runs one scan with the current settings.
    void Execute();

    int FileCount() const { return fileCount; }
    int FolderCount() const { return folderCount; }
    qint64 TotalSize() const { return totalSize; }
    const QStringList &FoundFiles() const { return foundFiles; }

  private:
    class Listing;
    struct ScanState;

    void walkFolders();
    QStringList listSubFolders(const QString &folder, bool &listed);
    bool isSkipped(const QString &subFolder, Listing &listing) const;
    void reportFolderError(const QString &folder, int errorCode);
    void searchFolder(QString folder);
    bool passesWordTests(const QString &lowerFolder, const QString &name) const;
    void accept(const QString &path, Listing &listing, QStringList &sortedPaths);
    void appendSorted(QStringList &paths, qsizetype nameOffset);

    bool abortFlag = false;
    int fileCount = 0;
    int folderCount = 0;
    qint64 totalSize = 0;
    QStringList foundFiles;
    ScanState *scan = nullptr; // the word lists, masks and collator of a running scan
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ThhFindFile::TAttrOptions)
