#include "app/profilefile.h"

#include "support/storedfile.h"

#include <QFile>
#include <QSet>
#include <functional>
#include <optional>

namespace {

bool SameName(const QString &a, const QString &b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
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

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// The bytes of a key line up to its value: the key as written, the "=" and
// the blanks after it.
QByteArray BeforeValue(const QByteArray &line) {
    qsizetype at = line.indexOf('=') + 1;
    while (at < line.size() && IsBlank(line.at(at)))
        ++at;
    return line.left(at);
}

// The file as it is stored: its lines, each kept as its bytes and its line
// end and read once into its text for matching. Only the lines a change is
// about get new bytes.
class TProfileText {
  public:
    static TProfileText Parse(QByteArray bytes);
    QByteArray Bytes() const;

    std::optional<QString> Value(const QString &section, const QString &key) const;
    QStringList Sections() const;
    QStringList Keys(const QString &section) const;
    bool HasKeys(const QString &section) const;
    // Each section's keys and values, as Value() finds them.
    QHash<QString, QHash<QString, QString>> SectionValues() const;
    // False when the key holds that value already: nothing changes.
    bool SetValue(const QString &section, const QString &key, const QString &value);
    // False when there is no such section.
    bool EraseSection(const QString &section);

  private:
    struct TLine {
        QByteArray bytes; // without the line end
        QByteArray end;   // "\r\n", "\n", or nothing for a last line without one
        QString text;
    };

    qsizetype FindSection(const QString &section) const;
    qsizetype SectionEnd(qsizetype header) const;
    qsizetype FindKey(qsizetype header, const QString &key) const;
    QByteArray NewLineEnd() const;
    void Insert(qsizetype at, const QString &text);

    QByteArray byteOrderMark;
    QList<TLine> lines;
};

TProfileText TProfileText::Parse(QByteArray bytes) {
    TProfileText text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text.byteOrderMark = bytes.left(3);
        bytes.remove(0, 3);
    }
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype next = bytes.indexOf('\n', start);
        next = next < 0 ? bytes.size() : next + 1;
        qsizetype end = next;
        if (end > start && bytes.at(end - 1) == '\n')
            --end;
        if (end > start && next > end && bytes.at(end - 1) == '\r')
            --end;
        TLine line;
        line.bytes = bytes.mid(start, end - start);
        line.end = bytes.mid(end, next - end);
        line.text = QString::fromUtf8(line.bytes);
        text.lines << line;
        start = next;
    }
    return text;
}

QByteArray TProfileText::Bytes() const {
    QByteArray bytes = byteOrderMark;
    for (const TLine &line : lines)
        bytes += line.bytes + line.end;
    return bytes;
}

// The line of the first header of the section, or -1.
qsizetype TProfileText::FindSection(const QString &section) const {
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto name = SectionNameOf(lines[i].text);
        if (name && SameName(*name, section))
            return i;
    }
    return -1;
}

// The line after the last line of the section whose header is at header.
qsizetype TProfileText::SectionEnd(qsizetype header) const {
    qsizetype i = header + 1;
    while (i < lines.size() && !SectionNameOf(lines[i].text))
        ++i;
    return i;
}

// The line of the key within the section, or -1.
qsizetype TProfileText::FindKey(qsizetype header, const QString &key) const {
    const qsizetype end = SectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const auto entry = KeyLineOf(lines[i].text);
        if (entry && SameName(entry->key, key))
            return i;
    }
    return -1;
}

std::optional<QString> TProfileText::Value(const QString &section, const QString &key) const {
    const qsizetype header = FindSection(section);
    if (header < 0)
        return std::nullopt;
    const qsizetype at = FindKey(header, key);
    if (at < 0)
        return std::nullopt;
    return KeyLineOf(lines[at].text)->value;
}

// Each name once, as first written, matched without regard to case; a set
// keeps the look-up short in a file of many names.
class TDistinctNames {
  public:
    void Add(const QString &name) {
        if (!seen.contains(name.toCaseFolded())) {
            seen.insert(name.toCaseFolded());
            names << name;
        }
    }
    const QStringList &Names() const { return names; }

  private:
    QSet<QString> seen;
    QStringList names;
};

QStringList TProfileText::Sections() const {
    TDistinctNames names;
    for (const TLine &line : lines) {
        if (const auto name = SectionNameOf(line.text))
            names.Add(*name);
    }
    return names.Names();
}

QStringList TProfileText::Keys(const QString &section) const {
    const qsizetype header = FindSection(section);
    if (header < 0)
        return {};
    TDistinctNames names;
    const qsizetype end = SectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        if (const auto entry = KeyLineOf(lines[i].text))
            names.Add(entry->key);
    }
    return names.Names();
}

bool TProfileText::HasKeys(const QString &section) const {
    const qsizetype header = FindSection(section);
    if (header < 0)
        return false;
    const qsizetype end = SectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        if (KeyLineOf(lines[i].text))
            return true;
    }
    return false;
}

QHash<QString, QHash<QString, QString>> TProfileText::SectionValues() const {
    QHash<QString, QHash<QString, QString>> sections;
    QSet<QString> blocksRead;
    QHash<QString, QString> *current = nullptr;
    for (const TLine &line : lines) {
        if (const auto name = SectionNameOf(line.text)) {
            const QString folded = name->toCaseFolded();
            // Only a section's first block counts.
            current = blocksRead.contains(folded) ? nullptr : &sections[folded];
            blocksRead.insert(folded);
        } else if (const auto entry = current ? KeyLineOf(line.text) : std::nullopt) {
            const QString key = entry->key.toCaseFolded();
            if (!current->contains(key))
                current->insert(key, entry->value);
        }
    }
    return sections;
}

// New lines end as the file's lines do: CR LF unless it uses LF.
QByteArray TProfileText::NewLineEnd() const {
    for (const TLine &line : lines) {
        if (!line.end.isEmpty())
            return line.end;
    }
    return QByteArrayLiteral("\r\n");
}

void TProfileText::Insert(qsizetype at, const QString &text) {
    const QByteArray end = NewLineEnd();
    if (at > 0 && lines[at - 1].end.isEmpty())
        lines[at - 1].end = end;
    lines.insert(at, TLine{text.toUtf8(), end, text});
}

bool TProfileText::SetValue(const QString &section, const QString &key, const QString &value) {
    qsizetype header = FindSection(section);
    if (header < 0) {
        Insert(lines.size(), QLatin1Char('[') + section + QLatin1Char(']'));
        header = lines.size() - 1;
    }
    const qsizetype at = FindKey(header, key);
    if (at >= 0) {
        if (KeyLineOf(lines[at].text)->value == value)
            return false;
        // The key keeps the spelling and the blanks it has in the file.
        TLine &line = lines[at];
        line.bytes = BeforeValue(line.bytes) + value.toUtf8();
        line.text = QString::fromUtf8(line.bytes);
        return true;
    }
    // After the section's last key, so that blank lines and comments before
    // the next section stay where they are.
    qsizetype insertAt = header + 1;
    const qsizetype end = SectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        if (KeyLineOf(lines[i].text))
            insertAt = i + 1;
    }
    Insert(insertAt, key + QLatin1Char('=') + value);
    return true;
}

bool TProfileText::EraseSection(const QString &section) {
    const qsizetype header = FindSection(section);
    if (header < 0)
        return false;
    lines.remove(header, SectionEnd(header) - header);
    return true;
}

// The file's bytes; none for a missing file. False with the reason when it
// exists but cannot be read: the system's, or that it is larger than a
// settings file, when it is not read at all.
bool LoadBytes(const QString &path, QByteArray &bytes, QString &reason) {
    bytes.clear();
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
        return false;
    }
    reason = SettingsFileSizeProblem(file.size());
    if (!reason.isEmpty())
        return false;
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        reason = file.errorString();
        return false;
    }
    return true;
}

// The file as read now; empty when it cannot be read.
TProfileText Load(const QString &path) {
    QByteArray bytes;
    QString reason;
    LoadBytes(path, bytes, reason);
    return TProfileText::Parse(bytes);
}

// Reads the file, lets edit change it, and replaces the file with the result
// when edit changed anything. A file that cannot be read is never written:
// writing would lose what it holds.
TStoreResult ChangeFile(const QString &path, const std::function<bool(TProfileText &)> &edit,
                        QString &errorText) {
    QByteArray bytes;
    QString reason;
    if (!LoadBytes(path, bytes, reason)) {
        errorText = NotReadMessage(path, reason);
        return TStoreResult::Failed;
    }
    TProfileText text = TProfileText::Parse(bytes);
    if (!edit(text))
        return TStoreResult::Unchanged;
    if (!ReplaceFileWhole(path, text.Bytes(), reason)) {
        errorText = NotWrittenMessage(path, reason);
        return TStoreResult::Failed;
    }
    return TStoreResult::Written;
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

QString TProfileValues::readString(const QString &section, const QString &key,
                                   const QString &def) const {
    const auto found = sectionValues.constFind(section.toCaseFolded());
    if (found == sectionValues.cend())
        return def;
    return found->value(key.toCaseFolded(), def);
}

int TProfileValues::readInteger(const QString &section, const QString &key, int def) const {
    const auto found = sectionValues.constFind(section.toCaseFolded());
    if (found == sectionValues.cend() || !found->contains(key.toCaseFolded()))
        return def;
    return LeadingInteger(found->value(key.toCaseFolded())).value_or(def);
}

bool TProfileValues::sectionExists(const QString &section) const {
    const auto found = sectionValues.constFind(section.toCaseFolded());
    return found != sectionValues.cend() && !found->isEmpty();
}

TProfileFile::TProfileFile(const QString &path) : filePath(path) {}

TProfileValues TProfileFile::values() const {
    TProfileValues read;
    read.sectionValues = Load(filePath).SectionValues();
    return read;
}

QString TProfileFile::readString(const QString &section, const QString &key,
                                 const QString &def) const {
    return Load(filePath).Value(section, key).value_or(def);
}

int TProfileFile::readInteger(const QString &section, const QString &key, int def) const {
    const auto text = Load(filePath).Value(section, key);
    if (!text)
        return def;
    return LeadingInteger(*text).value_or(def);
}

bool TProfileFile::sectionExists(const QString &section) const {
    return Load(filePath).HasKeys(section);
}

QString TProfileFile::readProblem() const {
    QByteArray bytes;
    QString reason;
    if (LoadBytes(filePath, bytes, reason))
        return {};
    return NotReadMessage(filePath, reason);
}

QStringList TProfileFile::sections() const {
    return Load(filePath).Sections();
}

QStringList TProfileFile::keys(const QString &section) const {
    return Load(filePath).Keys(section);
}

TStoreResult TProfileFile::writeString(const QString &section, const QString &key,
                                       const QString &value, QString &errorText) {
    return ChangeFile(
        filePath, [&](TProfileText &text) { return text.SetValue(section, key, value); },
        errorText);
}

TStoreResult TProfileFile::writeInteger(const QString &section, const QString &key, int value,
                                        QString &errorText) {
    return writeString(section, key, QString::number(value), errorText);
}

TStoreResult TProfileFile::eraseSection(const QString &section, QString &errorText) {
    return ChangeFile(
        filePath, [&](TProfileText &text) { return text.EraseSection(section); }, errorText);
}

bool TProfileFile::writeString(const QString &section, const QString &key, const QString &value) {
    QString errorText;
    return writeString(section, key, value, errorText) != TStoreResult::Failed;
}

bool TProfileFile::writeInteger(const QString &section, const QString &key, int value) {
    QString errorText;
    return writeInteger(section, key, value, errorText) != TStoreResult::Failed;
}

bool TProfileFile::eraseSection(const QString &section) {
    QString errorText;
    return eraseSection(section, errorText) != TStoreResult::Failed;
}
