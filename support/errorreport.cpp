/*
 * Describes the running system and composes the report a user sends after a failed conversion.
 * GetOSVersionRecord fills a record from uname and an os-release file, and GetOSDescription turns
 * it into lines of text. MakeErrorReport does not ask the system itself: the caller hands it that
 * description. The finished report then goes either through MailtoText, percent-encoded for a mail
 * program, or through ReportToCopy, as plain text.
 */
#include "support/errorreport.h"

#include "support/catalog.h"

#include <QFile>
#include <QRegularExpression>
#include <sys/utsname.h>

namespace {

// In a "mailto:" body a line break is written "%0D%0A", which is what URLEncode makes of this
// pair. ReportToCopy searches for the same constant to get plain line feeds back.
const QString LineBreak = QStringLiteral("\r\n");

// Undoes the shell quoting os-release files use: "..." with \" \\ \$ \`
// escapes, '...' taken literally, and outside quotes a backslash taking the
// next character as it is.
QString UnquoteValue(QStringView raw) {
    QString value;
    // The quote character now open, or a null QChar outside quotes. Quotes may open and close in
    // mid-value, so a"b c"'d' yields "ab cd".
    QChar quote;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        // A backslash that ends the value has nothing to escape and is kept as text.
        const bool hasNext = i + 1 < raw.size();
        if (quote == u'\'') {
            if (c == u'\'')
                quote = QChar();
            else
                value += c;
        } else if (quote == u'"') {
            // Between double quotes a backslash is dropped only before one of the four characters
            // listed; \n there stays a backslash and an "n".
            if (c == u'"')
                quote = QChar();
            else if (c == u'\\' && hasNext && QStringView(u"\"\\$`").contains(raw[i + 1]))
                value += raw[++i];
            else
                value += c;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'\\' && hasNext) {
            value += raw[++i];
        } else {
            value += c;
        }
    }
    return value;
}

bool ReadUname(TOSVersionRecord &record) {
    utsname names{};
    // On failure the kernel fields stay as they were, which is empty when GetOSVersionRecord
    // calls.
    if (uname(&names) != 0)
        return false;
    record.kernelName = QString::fromLocal8Bit(names.sysname);
    record.kernelRelease = QString::fromLocal8Bit(names.release);
    record.kernelVersion = QString::fromLocal8Bit(names.version);
    record.machine = QString::fromLocal8Bit(names.machine);
    return true;
}

bool ReadOSRelease(TOSVersionRecord &record, const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QMap<QString, QString> values = ParseOSRelease(QString::fromUtf8(file.readAll()));
    // A key the file lacks gives an empty string, so the record does not tell a missing key from
    // an empty value.
    record.id = values.value("ID");
    record.name = values.value("NAME");
    record.prettyName = values.value("PRETTY_NAME");
    record.version = values.value("VERSION");
    record.versionId = values.value("VERSION_ID");
    record.versionCodename = values.value("VERSION_CODENAME");
    record.variant = values.value("VARIANT");
    record.variantId = values.value("VARIANT_ID");
    record.buildId = values.value("BUILD_ID");
    // One valid assignment is enough for true, even of a key not read above; the record can then
    // still be empty.
    return !values.isEmpty();
}

QString NameLine(const TOSVersionRecord &record) {
    if (!record.prettyName.isEmpty())
        return record.prettyName;
    if (!record.name.isEmpty())
        return record.version.isEmpty() ? record.name : record.name + ' ' + record.version;
    if (!record.kernelName.isEmpty())
        return record.kernelName;
    // Reached when uname gave no name and os-release has neither PRETTY_NAME nor NAME, for
    // instance only an ID.
    return QStringLiteral("Linux");
}

QString KernelLine(const TOSVersionRecord &record) {
    // Trimming removes the blank that join() leaves when the name or the release is empty.
    return QStringList{record.kernelName, record.kernelRelease}.join(' ').trimmed();
}

QString BuildLine(const TOSVersionRecord &record) {
    const QString build = record.buildId.isEmpty() ? record.kernelVersion : record.buildId;
    return "(Build " + build + ")";
}

} // namespace

bool TOSVersionRecord::isEmpty() const {
    return kernelName.isEmpty() && kernelRelease.isEmpty() && kernelVersion.isEmpty() &&
           machine.isEmpty() && id.isEmpty() && name.isEmpty() && prettyName.isEmpty() &&
           version.isEmpty() && versionId.isEmpty() && versionCodename.isEmpty() &&
           variant.isEmpty() && variantId.isEmpty() && buildId.isEmpty();
}

QString URLEncode(const QString &text, bool spacesAsPlus) {
    // Qt leaves exactly A-Z, a-z, 0-9 and "-._~" alone; "~" is encoded as well.
    // A literal "%" becomes "%25", so every "%20" left stands for a blank.
    QString encoded = QString::fromLatin1(text.toLocal8Bit().toPercentEncoding({}, "~"));
    // A "+" in the text has already become "%2B", so a "+" in the result can only mean a blank.
    if (spacesAsPlus)
        encoded.replace(QLatin1String("%20"), QLatin1String("+"));
    return encoded;
}

QMap<QString, QString> ParseOSRelease(const QString &text) {
    static const QRegularExpression assignment(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)=(.*)$"));
    QMap<QString, QString> values;
    for (const QString &rawLine : text.split('\n')) {
        // Trimming also removes the carriage return of a CR LF file, which would otherwise end up
        // in the value.
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The key cannot contain "=", so the first one splits the line and later ones belong to
        // the value. When a key occurs twice, the later line replaces the earlier.
        const QRegularExpressionMatch match = assignment.match(line);
        if (match.hasMatch())
            values.insert(match.captured(1), UnquoteValue(match.capturedView(2)));
    }
    return values;
}

bool GetOSVersionRecord(TOSVersionRecord &record, const QString &osReleasePath,
                        const QString &fallbackPath) {
    // Without this, a reused record would keep old values wherever a source fails now.
    record = TOSVersionRecord();
    const bool fromUname = ReadUname(record);
    const QString path = QFile::exists(osReleasePath) ? osReleasePath : fallbackPath;
    // Both results are stored before they are combined: calling the readers inside the "||" would
    // skip the file whenever uname succeeds.
    const bool fromFile = ReadOSRelease(record, path);
    return fromUname || fromFile;
}

QString GetOSDescription(const TOSVersionRecord &record) {
    if (record.isEmpty())
        return QString();
    QStringList lines{NameLine(record)};
    if (!record.variant.isEmpty())
        lines << record.variant;
    // Both lines are added even when a part is empty, so they are the last two of the description;
    // only the edition line may be absent.
    lines << KernelLine(record) << BuildLine(record);
    return lines.join('\n');
}

QString GetOSDescription() {
    TOSVersionRecord record;
    if (!GetOSVersionRecord(record))
        return QString();
    return GetOSDescription(record);
}

TErrorReport MakeErrorReport(const QString &supportAddress, const QString &caption,
                             const QString &osDescription, std::optional<int> officeVersion,
                             const QStringList &errorList) {
    TErrorReport report;
    report.address = supportAddress;
    report.subject = Msg("Conversion Error, please help!");
    // replace() changes the string in place, so it needs a copy of the const parameter.
    QString description = osDescription;
    report.body = Msg("Please fill in details of your error to send in for support.") + LineBreak +
                  LineBreak + Msg("Product Name : ") + caption + LineBreak + Msg("OS : ") +
                  description.replace('\n', ' ') + LineBreak;
    // The test is for presence, not for the number: a given 0 would still be written.
    if (officeVersion)
        report.body += Msg("Office Version : ") + QString::number(*officeVersion) + LineBreak;
    report.body += Msg("Error Logs : ") + LineBreak;
    for (const QString &error : errorList)
        report.body += error + LineBreak;
    return report;
}

QString ReportToCopy(const TErrorReport &report) {
    QString body = report.body;
    body.replace(LineBreak, QStringLiteral("\n"));
    // The body ends in a line break, which trimmed() takes off at the end of the text to copy.
    return MsgF("No mail program could be opened. Please send this report to %s:",
                {report.address}) +
           QStringLiteral("\n\n") + MsgF("Subject: %s", {report.subject}) + QStringLiteral("\n\n") +
           body.trimmed();
}

// Blanks are encoded as "%20"; the encoding of the whole body is that of each
// of its parts.
QString MailtoText(const TErrorReport &report) {
    // "&", "?" and "%" inside the subject or body come out encoded ("&" as "%26"), so they cannot
    // be taken for the separators written here. An untranslated subject reads
    // "Conversion%20Error%2C%20please%20help%21".
    return "mailto:" + report.address + "?Subject=" + URLEncode(report.subject, false) +
           "&Body=" + URLEncode(report.body, false);
}

QString ComposeErrorReport(const QString &supportAddress, const QString &caption,
                           const QString &osDescription, std::optional<int> officeVersion,
                           const QStringList &errorList) {
    return MailtoText(
        MakeErrorReport(supportAddress, caption, osDescription, officeVersion, errorList));
}
