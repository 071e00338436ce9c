#include "support/storedfile.h"

#include "support/catalog.h"
#include "support/errors.h"
#include "support/messagebox.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <unistd.h>

bool CommitWhole(QSaveFile &file, QString &reason) {
    if (!file.flush()) {
        reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (::fsync(file.handle()) != 0 && errno != EINVAL) {
        reason = SystemReason(errno);
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        reason = file.errorString();
        return false;
    }
    return true;
}

QString SymbolicLinkReason() {
    return Msg("it is a symbolic link");
}

// No direct-write fallback: where no temporary file can be made beside it,
// the file is not written at all rather than emptied and written in place.
bool ReplaceFileWhole(const QString &path, const QByteArray &bytes, QString &reason) {
    if (QFileInfo(path).isSymLink()) {
        reason = SymbolicLinkReason();
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        reason = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    return CommitWhole(file, reason);
}

QString NotWrittenMessage(const QString &path, const QString &reason) {
    return MsgF("Error, %s cannot be written: %s; it is left as it was", {path, reason});
}

QString NotReadMessage(const QString &path, const QString &reason) {
    return MsgF("Error, %s cannot be read: %s; it is left as it was", {path, reason});
}

void TFailureTeller::Take(TStoreResult result, const QString &errorText) {
    if (result == TStoreResult::Written)
        told.clear();
    if (result != TStoreResult::Failed || told.contains(errorText))
        return;
    told.insert(errorText);
    ShowErrorMessage(errorText);
}
