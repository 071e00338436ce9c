#include "app/profilefile.h"

#include <QFile>
#include <QSaveFile>
#include <optional>

namespace {

bool SameName(const QString &a, const QString &b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

// The lines of the file without their line ends; empty for a missing file.
// False when the file exists but cannot be read.
bool LoadLines(const QString &path, QStringList &lines) {
    lines.clear();
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    if (bytes.isEmpty())
        return true;
    lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
        lines.removeLast(); // the end of the last line
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return true;
}

bool SaveLines(const QString &path, const QStringList &lines) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + "\r\n";
    file.write(bytes);
    return file.commit();
}

std::optional<QString> SectionNameOf(const QString &line) {
    const QString text = line.trimmed();
    if (!text.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    return text.mid(1, close < 0 ? -1 : close - 1).trimmed();
}

struct TKeyLine {
    QString key;
    QString value;
};

// A "key=value" line; blank lines, comments and section headers are none.
std::optional<TKeyLine> KeyLineOf(const QString &line) {
    const QString text = line.trimmed();
    if (text.startsWith(QLatin1Char(';')) || text.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return std::nullopt;
    const QString key = text.left(equals).trimmed();
    if (key.isEmpty())
        return std::nullopt;
    return TKeyLine{key, text.mid(equals + 1).trimmed()};
}

// The line of the first header of the section, or -1.
qsizetype FindSection(const QStringList &lines, const QString &section) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto name = SectionNameOf(lines[i]);
        if (name && SameName(*name, section))
            return i;
    }
    return -1;
}

// The line after the last line of the section whose header is at header.
qsizetype SectionEnd(const QStringList &lines, qsizetype header) {
    qsizetype i = header + 1;
    while (i < lines.size() && !SectionNameOf(lines[i]))
        ++i;
    return i;
}

// The line of the key within the section, or -1.
qsizetype FindKey(const QStringList &lines, qsizetype header, const QString &key) {
    const qsizetype end = SectionEnd(lines, header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const auto entry = KeyLineOf(lines[i]);
        if (entry && SameName(entry->key, key))
            return i;
    }
    return -1;
}

std::optional<QString> ReadValue(const QString &path, const QString &section, const QString &key) {
    QStringList lines;
    if (!LoadLines(path, lines))
        return std::nullopt;
    const qsizetype header = FindSection(lines, section);
    if (header < 0)
        return std::nullopt;
    const qsizetype at = FindKey(lines, header, key);
    if (at < 0)
        return std::nullopt;
    return KeyLineOf(lines[at])->value;
}

// An optional sign and the decimal digits that follow it; the rest of the
// text is ignored.
std::optional<int> LeadingInteger(const QString &text) {
    qsizetype digitsEnd = 0;
    if (digitsEnd < text.size() &&
        (text[digitsEnd] == QLatin1Char('-') || text[digitsEnd] == QLatin1Char('+')))
        ++digitsEnd;
    const qsizetype digitsStart = digitsEnd;
    while (digitsEnd < text.size() && text[digitsEnd] >= QLatin1Char('0') &&
           text[digitsEnd] <= QLatin1Char('9'))
        ++digitsEnd;
    if (digitsEnd == digitsStart)
        return std::nullopt;
    bool ok = false;
    const int value = text.left(digitsEnd).toInt(&ok);
    if (!ok)
        return std::nullopt; // out of range
    return value;
}

} // namespace

TProfileFile::TProfileFile(const QString &path) : filePath(path) {}

QString TProfileFile::readString(const QString &section, const QString &key,
                                 const QString &def) const {
    return ReadValue(filePath, section, key).value_or(def);
}

int TProfileFile::readInteger(const QString &section, const QString &key, int def) const {
    const auto text = ReadValue(filePath, section, key);
    if (!text)
        return def;
    return LeadingInteger(*text).value_or(def);
}

bool TProfileFile::sectionExists(const QString &section) const {
    return !keys(section).isEmpty();
}

QStringList TProfileFile::sections() const {
    QStringList lines;
    LoadLines(filePath, lines);
    QStringList names;
    for (const QString &line : lines) {
        const auto name = SectionNameOf(line);
        if (name && !names.contains(*name, Qt::CaseInsensitive))
            names << *name;
    }
    return names;
}

QStringList TProfileFile::keys(const QString &section) const {
    QStringList lines;
    LoadLines(filePath, lines);
    const qsizetype header = FindSection(lines, section);
    if (header < 0)
        return {};
    QStringList names;
    const qsizetype end = SectionEnd(lines, header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const auto entry = KeyLineOf(lines[i]);
        if (entry && !names.contains(entry->key, Qt::CaseInsensitive))
            names << entry->key;
    }
    return names;
}

bool TProfileFile::writeString(const QString &section, const QString &key, const QString &value) {
    QStringList lines;
    if (!LoadLines(filePath, lines))
        return false; // rewriting would lose what could not be read
    qsizetype header = FindSection(lines, section);
    if (header < 0) {
        lines << QLatin1Char('[') + section + QLatin1Char(']');
        header = lines.size() - 1;
    }
    const qsizetype at = FindKey(lines, header, key);
    if (at >= 0) {
        // The key keeps the spelling it already has in the file.
        lines[at] = KeyLineOf(lines[at])->key + QLatin1Char('=') + value;
    } else {
        // After the section's last key, so that blank lines and comments
        // before the next section stay where they are.
        qsizetype insertAt = header + 1;
        const qsizetype end = SectionEnd(lines, header);
        for (qsizetype i = header + 1; i < end; ++i) {
            if (KeyLineOf(lines[i]))
                insertAt = i + 1;
        }
        lines.insert(insertAt, key + QLatin1Char('=') + value);
    }
    return SaveLines(filePath, lines);
}

bool TProfileFile::writeInteger(const QString &section, const QString &key, int value) {
    return writeString(section, key, QString::number(value));
}

bool TProfileFile::eraseSection(const QString &section) {
    QStringList lines;
    if (!LoadLines(filePath, lines))
        return false;
    const qsizetype header = FindSection(lines, section);
    if (header < 0)
        return true;
    lines.remove(header, SectionEnd(lines, header) - header);
    return SaveLines(filePath, lines);
}
