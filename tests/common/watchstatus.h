/*
 * Supplies ready TWatchStatus values and a text form such as "converting [/t/a.doc]", the brackets
 * left out when the detail is empty.
 */
#pragma once
// Watch statuses for comparisons, and how a failed comparison names one.

#include "watcher/watchlist.h"

#include <QByteArray>

inline const TWatchStatus IdleStatus{};
inline const TWatchStatus WatchingStatus{TWatchState::Watching, {}};
inline const TWatchStatus FolderGoneStatus{TWatchState::FolderGone, {}};

inline TWatchStatus ConvertingStatus(const QString &filePath) {
    return {TWatchState::Converting, filePath};
}

inline char *toString(const TWatchStatus &status) {
    // Indexed by the number of the state, so the order must follow TWatchState.
    static const char *const states[] = {"idle", "watching", "converting", "folder gone"};
    QByteArray text = states[int(status.state)];
    if (!status.detail.isEmpty())
        text += " [" + status.detail.toUtf8() + ']';
    // Qt Test frees this text with delete[].
    return qstrdup(text.constData());
}
