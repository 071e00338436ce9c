#pragma once
// The conversion-error report sent to the support team as a "mailto:" address,
// and the one-paragraph description of the operating system it carries.
//
// The description has four kinds of lines joined by line feeds, always in this
// order (the report turns the line feeds into blanks):
//   name line     PRETTY_NAME of os-release ("Debian GNU/Linux 12 (bookworm)");
//                 else NAME followed by a blank and VERSION when there is one;
//                 else the kernel name ("Linux"); else "Linux", the default
//                 os-release gives for a missing name
//   edition line  VARIANT of os-release ("Workstation Edition"); left out when
//                 there is none
//   kernel line   kernel name and release as uname gives them, joined by a
//                 blank ("Linux 6.1.0-18-amd64"); empty when uname gave nothing
//   build line    "(Build " + BUILD_ID of os-release + ")"; without a BUILD_ID
//                 the kernel's version string from uname stands in its place
//                 ("(Build #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01))")
// The description is empty when neither uname nor an os-release file gave
// anything.

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

// What the system tells about itself.
struct TOSVersionRecord {
    // uname(2)
    QString kernelName;    // sysname: "Linux"
    QString kernelRelease; // release: "6.1.0-18-amd64"
    QString kernelVersion; // version: "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"
    QString machine;       // machine: "x86_64"
    // os-release(5), values unquoted
    QString id;              // ID
    QString name;            // NAME
    QString prettyName;      // PRETTY_NAME
    QString version;         // VERSION
    QString versionId;       // VERSION_ID
    QString versionCodename; // VERSION_CODENAME
    QString variant;         // VARIANT
    QString variantId;       // VARIANT_ID
    QString buildId;         // BUILD_ID

    // True when no field holds anything.
    bool isEmpty() const;
};

// Percent-encodes the text byte by byte in the locale's 8-bit encoding:
// A-Z, a-z, 0-9, "-", "." and "_" are copied; a blank becomes "%20" (or "+"
// when spacesAsPlus is true); every other byte becomes "%" and two upper-case
// hexadecimal digits.
QString URLEncode(const QString &text, bool spacesAsPlus);

// The values of an os-release file's text by key. Values may be quoted with
// " or ' and escaped with backslashes as a shell reads them; comments, blank
// lines and lines without a valid KEY= are skipped.
QMap<QString, QString> ParseOSRelease(const QString &text);

// Clears the record and fills it from uname and from the os-release file at
// osReleasePath, or at fallbackPath when that file does not exist. False when
// neither gave anything.
bool GetOSVersionRecord(TOSVersionRecord &record, const QString &osReleasePath = "/etc/os-release",
                        const QString &fallbackPath = "/usr/lib/os-release");

// The description of a record in the line shape above; empty for an empty record.
QString GetOSDescription(const TOSVersionRecord &record);
// The description of the running system.
QString GetOSDescription();

// An error report as its reader sees it.
struct TErrorReport {
    QString address; // the support team's
    QString subject;
    // The request for details, the product line, the system line with its line
    // feeds turned into blanks, the Office line when the version is known, and
    // the error log; lines end in CR LF.
    QString body;
};

TErrorReport MakeErrorReport(const QString &supportAddress, const QString &caption,
                             const QString &osDescription, std::optional<int> officeVersion,
                             const QStringList &errorList);

// The "mailto:" address of the report, as ComposeErrorReport gives it.
QString MailtoText(const TErrorReport &report);

// The report to copy into a mail by hand, for when no mail program opens the
// "mailto:" address: the address, the subject and the body, line feeds only.
QString ReportToCopy(const TErrorReport &report);

// The whole "mailto:" text of an error report: the subject and the body parts
// (request for details, product line, system line with its line feeds turned
// into blanks, the Office line when officeVersion is given, and the error log),
// each encoded on its own with blanks as "%20"; lines end in CR LF.
QString ComposeErrorReport(const QString &supportAddress, const QString &caption,
                           const QString &osDescription, std::optional<int> officeVersion,
                           const QStringList &errorList);
