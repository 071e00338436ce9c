/*
 * Writes the pairs as PO text and has msgfmt compile it, stopping at the first folder or file that
 * fails.
 */
#pragma once
// A message catalogue made for a test: the pairs compiled with msgfmt into
// RESOURCES/locale/CODE/LC_MESSAGES/default.mo.

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>

inline bool MakeCatalogue(const QString &resources, const QString &code,
                          const QList<QPair<QString, QString>> &pairs) {
    const QString folder = resources + "/locale/" + code + "/LC_MESSAGES";
    if (!QDir().mkpath(folder))
        return false;
    QFile po(folder + "/default.po");
    if (!po.open(QIODevice::WriteOnly))
        return false;
    po.write("msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n");
    // Each English text must be unique and not empty, since the header above already takes the
    // empty msgid.
    for (const auto &[english, translated] : pairs)
        po.write("msgid \"" + english.toUtf8() + "\"\nmsgstr \"" + translated.toUtf8() + "\"\n\n");
    // Flushes the buffered text before msgfmt, a separate process, reads the file.
    po.close();
    return QProcess::execute("msgfmt", {"-o", folder + "/default.mo", po.fileName()}) == 0;
}
