#pragma once
// The job list's model: one entry per job, all of its data held in the
// entry's texts, as the list shows them.

#include <QList>
#include <QString>

struct TJobEntry {
    bool checked = true;
    bool selected = false;
    QString source;          // "Source File": the path as added
    QString destinationSpec; // "Convert to"
    QString subFolder;       // "Sub-Folder": SubFolderText for a folder, empty for a file
    QString type;            // "Type"
    QString size;            // "Size": bytes for a file, empty for a folder
    QString modifyTime;      // "Modify Time": for a file, empty for a folder
};

// "Convert" or "No Convert", "(" filter ")", and "<-" words "->" when words
// are given.
// The markers are stored in English.
QString SubFolderText(bool includeSubFolders, const QString &filter, const QString &excludeWords);
// The text as the list shows it: its marker in the GUI language.
QString ShownSubFolderText(const QString &stored);

QString JobSource(const TJobEntry &entry);
QString JobDestinationSpec(const TJobEntry &entry);
// Whether sub-folders are included, and the filter between "(" and ")".
void JobFolderFilter(const TJobEntry &entry, bool &includeSubFolders, QString &filter);
QString JobExcludeWords(const TJobEntry &entry);

class TJobList {
  public:
    QList<TJobEntry> entries;

    // Adds one entry; false (with the "is not exists" message box) when the
    // path does not exist, false silently for a file whose name begins with
    // "~". The new entry becomes the only selected one.
    bool AddJob(bool checked, const QString &path, const QString &destinationSpec,
                const QString &filter, const QString &excludeWords, bool includeSubFolders);

    int count() const { return int(entries.size()); }
    int checkedCount() const;
};
