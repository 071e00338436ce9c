#pragma once
// The office processes a test's program left running.

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

// The offices whose command line names the folder (a test's data or
// temporary folder).
inline QList<qint64> OfficesUsing(const QString &folder) {
    QList<qint64> found;
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        bool isNumber = false;
        const qint64 id = pid.toLongLong(&isNumber);
        if (!isNumber)
            continue;
        QFile file("/proc/" + pid + "/cmdline");
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString cmdline = QString::fromLocal8Bit(file.readAll().replace('\0', ' '));
        if (cmdline.contains("soffice.bin") && cmdline.contains(folder))
            found << id;
    }
    return found;
}
