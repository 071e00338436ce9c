#pragma once
// The job list's model: one entry per job. A folder job's settings are read
// once, from the text the list stores for them, into typed fields; the text
// is written back from those fields whenever it is shown.

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

// What one job converts: a file, or the files of a folder that its mask names.
struct TJob {
    bool checked = true;
    QString source;          // the path as added
    QString destinationSpec; // "Convert to"
    bool folder = false;     // a folder job; the fields below are a folder job's
    bool includeSubFolders = false;
    QString mask; // the file masks, one per line
    QString excludeWords;
};

// A job as the list holds it, with the file's facts taken when it was added.
struct TJobEntry : TJob {
    bool selected = false;
    QString type;       // "Type"
    QString size;       // "Size": bytes for a file, empty for a folder
    QString modifyTime; // "Modify Time": for a file, empty for a folder
    QDateTime modified; // what modifyTime shows; invalid for a folder
};

// The job's "Sub-Folder" text as the list stores it: empty for a file; for a
// folder "Convert" or "No Convert", "(" mask ")", and "<-" words "->" when
// there are words. The markers are stored in English.
QString StoredSubFolderText(const TJob &job);
// Reads a stored "Sub-Folder" text into the job's folder fields. The markers
// may be those of an earlier version's GUI language. The mask ends at the
// first ")" and the words at the first "->"; a part whose end is missing
// reads as empty, and an empty text is a file job's.
void ReadSubFolderText(const QString &stored, TJob &job);
// The "Sub-Folder" text as the list shows it: its marker in the GUI language.
QString ShownSubFolderText(const TJob &job);

// What adding a job came to, and what the user should be told of it.
struct TJobAdded {
    bool added = false;
    QString error;  // why nothing was added: the path does not exist
    QString notice; // added, but a fact of the file could not be read
    explicit operator bool() const { return added; }
};

class TJobList {
  public:
    QList<TJobEntry> entries;

    // Adds one entry. Nothing is added when the path does not exist (with the
    // "is not exists" error) or for a file whose name begins with "~"
    // (silently). The new entry becomes the only selected one.
    TJobAdded AddJob(bool checked, const QString &path, const QString &destinationSpec,
                     const QString &filter, const QString &excludeWords, bool includeSubFolders);

    // Writes each file's Modify Time again in the locale (after a language switch).
    void ShowModifyTimesIn(const QLocale &locale);

    int count() const { return int(entries.size()); }
    int checkedCount() const;
};
