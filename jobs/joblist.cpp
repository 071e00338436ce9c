/*
 * Holds the job list and turns a folder job's settings into one line of text and back. The stored
 * and the shown text share one builder and differ only in whether the marker is translated. Adding
 * a folder sends its settings through that text and back, so the entry holds what a later read of
 * the text would give.
 */
#include "jobs/joblist.h"
#include "support/waitcursor.h"

#include "jobs/filelib.h"
#include "support/catalog.h"
#include "support/filenames.h"
#include "support/language.h"
#include "support/markers.h"

#include <QFileInfo>
#include <algorithm>

namespace {

const QString WordsStart = QStringLiteral("<-");
const QString WordsEnd = QStringLiteral("->");

// Returns the untranslated marker: StoredSubFolderText writes it as it is, ShownSubFolderText
// looks it up with Msg first.
const char *SubFolderMarker(const TJob &job) {
    return job.includeSubFolders ? N_("Convert") : N_("No Convert");
}

QString SubFolderTextWith(const TJob &job, const QString &marker) {
    if (!job.folder)
        return {};
    // Mask "*.doc" with the word "old" and sub-folders on gives "Convert(*.doc)<-old->"; without
    // words the text ends at ")".
    QString text = marker + u'(' + job.mask + u')';
    if (!job.excludeWords.isEmpty())
        text += WordsStart + job.excludeWords + WordsEnd;
    return text;
}

} // namespace

QString StoredSubFolderText(const TJob &job) {
    return SubFolderTextWith(job, QString::fromLatin1(SubFolderMarker(job)));
}

QString ShownSubFolderText(const TJob &job) {
    return SubFolderTextWith(job, Msg(SubFolderMarker(job)));
}

void ReadSubFolderText(const QString &stored, TJob &job) {
    job.folder = !stored.isEmpty();
    // A text that matches both markers counts as "No Convert".
    job.includeSubFolders = !StartsWithMarker(stored, QStringLiteral("No Convert")) &&
                            StartsWithMarker(stored, QStringLiteral("Convert"));
    job.mask = TextBetween(stored, QStringLiteral("("), QStringLiteral(")"), true);
    job.excludeWords = TextBetween(stored, WordsStart, WordsEnd, true);
}

TJobAdded TJobList::AddJob(bool checked, const QString &path, const QString &destinationSpec,
                           const QString &filter, const QString &excludeWords,
                           bool includeSubFolders) {
    TJobAdded outcome;
    const TFileStatus info(path);
    if (!info.exists()) {
        outcome.error = MsgF("Error, \"%s\" is not exists!", {path});
        return outcome;
    }
    const bool folder = info.isDir();
    // Only files are refused for a leading "~", folders are not. Both texts of the outcome stay
    // empty here, so the caller learns of it only from added.
    if (!folder && QFileInfo(path).fileName().startsWith(u'~'))
        return outcome;

    const TWaitCursor waitCursor;
    TJobEntry entry;
    entry.checked = checked;
    entry.source = path;
    entry.destinationSpec = destinationSpec;
    entry.type = GetFileTypeName(path);
    if (folder) {
        // Kept as the stored text reads back: a mask holding ")" or words
        // holding "->" end there, as folder jobs have always been run.
        TJob given;
        given.folder = true;
        given.includeSubFolders = includeSubFolders;
        given.mask = filter;
        given.excludeWords = excludeWords;
        // Sets only the four folder fields, so what was stored in the entry above survives. A mask
        // "a)b" is written as "(a)b)" and comes back as "a".
        ReadSubFolderText(StoredSubFolderText(given), entry);
    } else {
        entry.size = QString::number(FileSizeOf(path));
        // A time that can't be read doesn't stop the job from being added: modifyTime just stays
        // empty.
        entry.modified = FileModifiedTime(path, &outcome.notice);
        if (entry.modified.isValid())
            entry.modifyTime = DateTimeText(entry.modified, GuiLocale());
    }
    for (TJobEntry &other : entries)
        other.selected = false;
    entry.selected = true;
    entries.append(entry);
    outcome.added = true;
    return outcome;
}

void TJobList::ShowModifyTimesIn(const QLocale &locale) {
    for (TJobEntry &entry : entries) {
        // Folders have no valid time and keep their empty text.
        if (entry.modified.isValid())
            entry.modifyTime = DateTimeText(entry.modified, locale);
    }
}

int TJobList::checkedCount() const {
    return int(std::count_if(entries.cbegin(), entries.cend(),
                             [](const TJobEntry &entry) { return entry.checked; }));
}
