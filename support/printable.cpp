/*
 * Makes control characters and the stray bytes of file names visible. A first pass looks for
 * something to escape and returns the text itself when there is nothing; otherwise a second pass
 * builds a new string. Both passes use the same two tests, so they must agree on what needs an
 * escape.
 */
#include "support/printable.h"

#include "support/filenames.h"

#include <algorithm>

namespace {

bool IsControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// A control character, or a byte of a name that is not UTF-8.
bool NeedsEscape(QStringView text, qsizetype at) {
    return IsControl(text[at].unicode()) || EscapedByteAt(text, at) >= 0;
}

QString HexEscape(int code) {
    // Padded to two digits: 7 becomes "\x07", 0x1b becomes "\x1b".
    return QLatin1String("\\x") + QString::number(code, 16).rightJustified(2, u'0');
}

} // namespace

QString EscapeControlCharacters(const QString &text, LineBreaks lineBreaks) {
    qsizetype first = 0;
    while (first < text.size() && !NeedsEscape(text, first))
        ++first;
    if (first == text.size())
        return text;
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text[at];
        const char16_t code = c.unicode();
        // Asked before the control test, so that such a byte is written with its own value, not
        // with the code of the character standing for it.
        if (const int byte = EscapedByteAt(text, at); byte >= 0)
            escaped += HexEscape(byte);
        else if (!IsControl(code) || (code == u'\n' && lineBreaks == LineBreaks::Keep))
            escaped += c;
        else if (code == u'\n')
            escaped += QLatin1String("\\n");
        else if (code == u'\r')
            escaped += QLatin1String("\\r");
        else if (code == u'\t')
            escaped += QLatin1String("\\t");
        else
            escaped += HexEscape(code);
    }
    return escaped;
}
