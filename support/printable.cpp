#include "support/printable.h"

#include <algorithm>

namespace {

bool IsControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

QString EscapeControlCharacters(const QString &text, LineBreaks lineBreaks) {
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return IsControl(c.unicode()); }))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (!IsControl(code) || (code == u'\n' && lineBreaks == LineBreaks::Keep))
            escaped += c;
        else if (code == u'\n')
            escaped += QLatin1String("\\n");
        else if (code == u'\r')
            escaped += QLatin1String("\\r");
        else if (code == u'\t')
            escaped += QLatin1String("\\t");
        else
            escaped += QLatin1String("\\x") + QString::number(code, 16).rightJustified(2, u'0');
    }
    return escaped;
}
