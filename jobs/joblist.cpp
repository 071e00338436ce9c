#include "jobs/joblist.h"
#include "support/waitcursor.h"

#include "jobs/filelib.h"
#include "support/catalog.h"
#include "support/markers.h"
#include "support/messagebox.h"

#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <algorithm>

namespace {} // namespace

QString SubFolderText(bool includeSubFolders, const QString &filter, const QString &excludeWords) {
    QString text = QString::fromLatin1(includeSubFolders ? N_("Convert") : N_("No Convert")) +
                   u'(' + filter + u')';
    if (!excludeWords.isEmpty())
        text += QStringLiteral("<-") + excludeWords + QStringLiteral("->");
    return text;
}

QString ShownSubFolderText(const QString &stored) {
    for (const char *marker : {N_("No Convert"), N_("Convert")}) {
        qsizetype length = 0;
        if (StartsWithMarker(stored, QString::fromLatin1(marker), &length))
            return Msg(marker) + stored.mid(length);
    }
    return stored;
}

QString JobSource(const TJobEntry &entry) {
    return entry.source;
}

QString JobDestinationSpec(const TJobEntry &entry) {
    return entry.destinationSpec;
}

void JobFolderFilter(const TJobEntry &entry, bool &includeSubFolders, QString &filter) {
    includeSubFolders = !StartsWithMarker(entry.subFolder, QStringLiteral("No Convert")) &&
                        StartsWithMarker(entry.subFolder, QStringLiteral("Convert"));
    filter = TextBetween(entry.subFolder, QStringLiteral("("), QStringLiteral(")"), true);
}

QString JobExcludeWords(const TJobEntry &entry) {
    return TextBetween(entry.subFolder, QStringLiteral("<-"), QStringLiteral("->"), true);
}

bool TJobList::AddJob(bool checked, const QString &path, const QString &destinationSpec,
                      const QString &filter, const QString &excludeWords, bool includeSubFolders) {
    const QFileInfo info(path);
    if (!info.exists()) {
        ShowErrorMessage(MsgF("Error, \"%s\" is not exists!", {path}));
        return false;
    }
    const bool folder = info.isDir();
    if (!folder && info.fileName().startsWith(u'~'))
        return false;

    const TWaitCursor waitCursor;
    TJobEntry entry;
    entry.checked = checked;
    entry.source = path;
    entry.destinationSpec = destinationSpec;
    entry.type = GetFileTypeName(path);
    if (folder) {
        entry.subFolder = SubFolderText(includeSubFolders, filter, excludeWords);
    } else {
        entry.size = QString::number(FileSizeOf(path));
        QString reason;
        entry.modifyTime = FileDateTimeText(path, QLocale::system(), &reason);
        if (!reason.isEmpty())
            ShowMessage(reason);
    }
    for (TJobEntry &other : entries)
        other.selected = false;
    entry.selected = true;
    entries.append(entry);
    return true;
}

int TJobList::checkedCount() const {
    return int(std::count_if(entries.cbegin(), entries.cend(),
                             [](const TJobEntry &entry) { return entry.checked; }));
}
