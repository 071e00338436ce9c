/*
 * Converts file names between the system's bytes and QString without losing bytes that are not
 * UTF-8, and makes file system calls with such names. DecodeFileName alternates runs of valid text
 * with single escaped bytes, and EncodeFileName cuts the name at those escapes to restore them.
 * EscapedByteAt decides what counts as an escape for encoding, detection and display alike.
 * TFileStatus and the file and folder helpers pass their paths through EncodeFileName first.
 */
#include "support/filenames.h"

#include "support/errors.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <unistd.h>

namespace {

constexpr char16_t EscapeBase = 0xDC00;
// Bytes below 0x80 are valid UTF-8 by themselves and need no escape, so the range starts at 0x80.
constexpr char16_t FirstEscape = 0xDC80;
constexpr char16_t LastEscape = 0xDCFF;

// The length of the UTF-8 sequence that begins at `at`, or 0 when the bytes
// there begin none: no overlong form, no surrogate, nothing above U+10FFFF.
qsizetype SequenceLength(QByteArrayView bytes, qsizetype at) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative
    // numbers.
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    // The range allowed for the second byte. It is narrower after four lead bytes: 0xE0 and 0xF0
    // exclude overlong forms, 0xED surrogates, and 0xF4 values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is checked first, so a sequence cut off at the end is refused before its missing
    // bytes are read.
    if (at + length > bytes.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// The end of the run of valid UTF-8 that begins at `at`.
qsizetype ValidRunEnd(QByteArrayView bytes, qsizetype at) {
    while (at < bytes.size()) {
        const qsizetype length = SequenceLength(bytes, at);
        if (length == 0)
            break;
        at += length;
    }
    return at;
}

// A byte order mark at the start is a character of the name like any other.
QString DecodeUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder(bytes);
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

} // namespace

QString DecodeFileName(QByteArrayView bytes) {
    qsizetype at = ValidRunEnd(bytes, 0);
    if (at == bytes.size())
        return DecodeUtf8(bytes);
    QString name = DecodeUtf8(bytes.first(at));
    // At the top of each round `at` stands on a byte that begins no valid sequence; that one byte
    // is escaped and decoding resumes right after it. The bytes 61 E9 62 give "a", U+DCE9, "b".
    while (at < bytes.size()) {
        name += QChar(char16_t(EscapeBase + static_cast<unsigned char>(bytes[at])));
        const qsizetype runEnd = ValidRunEnd(bytes, ++at);
        name += DecodeUtf8(bytes.sliced(at, runEnd - at));
        at = runEnd;
    }
    return name;
}

int EscapedByteAt(QStringView name, qsizetype at) {
    const char16_t c = name[at].unicode();
    // After a high surrogate the character is half of an ordinary pair, not an escape: U+1F480 is
    // held as D83D DC80, and its second half lies in the escape range.
    if (c < FirstEscape || c > LastEscape || (at > 0 && IsHighSurrogate(name[at - 1].unicode())))
        return -1;
    return c - EscapeBase;
}

bool HoldsUndecodableBytes(QStringView name) {
    for (qsizetype at = 0; at < name.size(); ++at) {
        if (EscapedByteAt(name, at) >= 0)
            return true;
    }
    return false;
}

QByteArray EncodeFileName(QStringView name) {
    // Stateless: the text between two escapes is encoded on its own.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    if (!HoldsUndecodableBytes(name))
        return encoder(name);
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype runStart = 0;
    for (qsizetype at = 0; at < name.size(); ++at) {
        const int byte = EscapedByteAt(name, at);
        if (byte < 0)
            continue;
        // Empty when two escapes stand side by side.
        bytes += encoder(name.sliced(runStart, at - runStart));
        bytes += char(byte);
        runStart = at + 1;
    }
    bytes += encoder(name.sliced(runStart));
    return bytes;
}

QString WithBytesEscaped(const QString &text) {
    if (!HoldsUndecodableBytes(text))
        return text;
    // For reading only: a name that itself contains the four characters \xff looks the same as one
    // with an escaped byte.
    QString escaped;
    escaped.reserve(text.size() + 16);
    for (qsizetype at = 0; at < text.size(); ++at) {
        const int byte = EscapedByteAt(text, at);
        if (byte < 0)
            escaped += text[at];
        else
            escaped += QLatin1String("\\x") + QString::number(byte, 16).rightJustified(2, u'0');
    }
    return escaped;
}

std::filesystem::path SystemPath(const QString &path) {
    const QByteArray bytes = EncodeFileName(path);
    return std::filesystem::path(std::string(bytes.constData(), size_t(bytes.size())));
}

QString FromSystemPath(const std::filesystem::path &path) {
    return DecodeFileName(QByteArrayView(path.native().data(), qsizetype(path.native().size())));
}

TFileStatus::TFileStatus(const QString &path) {
    const QByteArray name = EncodeFileName(path);
    // lstat looks at the path itself, so a link is recognised before it is followed. If it fails,
    // the members keep their defaults and the path counts as missing.
    struct stat own {};
    if (::lstat(name.constData(), &own) != 0)
        return;
    symLink = S_ISLNK(own.st_mode);
    target = own;
    // Only a link needs the second call. For one that leads nowhere `found` becomes false while
    // `symLink` stays true, and the accessors check `found` before they use `target`.
    found = !symLink || ::stat(name.constData(), &target) == 0;
}

QDateTime TFileStatus::lastModified() const {
    if (!found)
        return {};
    // Nanoseconds are cut to whole milliseconds, not rounded: 1999999 ns count as 1 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(target.st_mtim.tv_sec) * 1000 +
                                          target.st_mtim.tv_nsec / 1000000);
}

bool RemoveFile(const QString &path, QString *reason) {
    if (::unlink(EncodeFileName(path).constData()) == 0)
        return true;
    if (reason)
        *reason = SystemReason(errno);
    return false;
}

bool MakeFolder(const QString &path) {
    // The process's umask narrows this mode. A path that already exists counts as a failure.
    return ::mkdir(EncodeFileName(path).constData(), 0777) == 0;
}

bool RemoveEmptyFolder(const QString &path) {
    // rmdir refuses a folder that still holds anything, so no contents are lost.
    return ::rmdir(EncodeFileName(path).constData()) == 0;
}
