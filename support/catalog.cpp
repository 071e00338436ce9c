#include "support/catalog.h"

namespace {
CatalogLookup &currentLookup() {
    static CatalogLookup lookup;
    return lookup;
}
} // namespace

QString Msg(const QString &english) {
    const CatalogLookup &lookup = currentLookup();
    if (!lookup)
        return english;
    const QString translated = lookup(english);
    return translated.isEmpty() ? english : translated;
}

QString Msg(const char *english) {
    return Msg(QString::fromUtf8(english));
}

QString FillPlaceholders(const QString &text, const QStringList &args) {
    QString out;
    out.reserve(text.size() + 32);
    qsizetype next = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%' && i + 1 < text.size()) {
            const QChar k = text[i + 1];
            if (k == u'%') {
                out += u'%';
                ++i;
                continue;
            }
            if ((k == u's' || k == u'd') && next < args.size()) {
                out += args[next++];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString MsgF(const char *english, const QStringList &args) {
    return FillPlaceholders(Msg(english), args);
}

void SetCatalogLookup(CatalogLookup lookup) {
    currentLookup() = std::move(lookup);
}
