#pragma once
// File names as the system gives them and as the program holds them.
//
// A name on Linux is bytes: any but "/" and NUL, UTF-8 or not (a Latin-1 name
// copied from an old share). Qt decodes names as UTF-8 and turns every byte
// that is not into U+FFFD, so such a name, once a QString, names another file,
// one that does not exist. DecodeFileName keeps those bytes instead: each byte
// that is no part of valid UTF-8 becomes the lone surrogate U+DC80 to U+DCFF
// (U+DC00 plus the byte), as Python's "surrogateescape" does, and
// EncodeFileName turns it back into that byte. A name that is valid UTF-8
// decodes to the text it always did.
//
// Qt's file classes (QFile, QFileInfo, QDir) encode the other way, and would
// give such a surrogate to the system as U+FFFD: a path that may hold one goes
// to the system through EncodeFileName, SystemPath or the helpers below.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <filesystem>
#include <sys/stat.h>

QString DecodeFileName(QByteArrayView bytes);
QByteArray EncodeFileName(QStringView name);

// The byte a name holds at `at` as an escape (a lone U+DC80 to U+DCFF); -1
// when the character there is none.
int EscapedByteAt(QStringView name, qsizetype at);
// Whether the name holds a byte that is not UTF-8: no text can carry it, so
// it cannot be handed on as text (to the office, into a UTF-8 file).
bool HoldsUndecodableBytes(QStringView name);

// The text with every byte that is not UTF-8 written "\x" and two hex digits
// in lower case ("\xff"), and nothing else changed.
QString WithBytesEscaped(const QString &text);

// The path for the standard library's file system calls, and back.
std::filesystem::path SystemPath(const QString &path);
QString FromSystemPath(const std::filesystem::path &path);

// What the system tells of a path, read once when made. Symbolic links are
// followed, as QFileInfo follows them; isSymLink tells of the path itself.
class TFileStatus {
  public:
    explicit TFileStatus(const QString &path);

    // The path names something; a link that leads nowhere does not.
    bool exists() const { return found; }
    bool isSymLink() const { return symLink; }
    bool isDir() const { return found && S_ISDIR(target.st_mode); }
    // A regular file.
    bool isFile() const { return found && S_ISREG(target.st_mode); }
    qint64 size() const { return found ? qint64(target.st_size) : 0; }
    // Invalid when the path names nothing.
    QDateTime lastModified() const;

  private:
    bool found = false;
    bool symLink = false;
    struct stat target {};
};

// Removes the file (a link as a link); false with the system's reason.
bool RemoveFile(const QString &path, QString *reason = nullptr);
// Makes the folder (its parent must exist); false when it cannot.
bool MakeFolder(const QString &path);
// Removes the folder when it is empty.
bool RemoveEmptyFolder(const QString &path);
