/*
 * Translates texts through a replaceable lookup function and fills their placeholders. The lookup
 * sits behind a mutex in one shared state: SetCatalogLookup swaps it, while Msg takes a reference
 * under the lock and calls the lookup after the lock is released. MsgF translates first, so the
 * catalogue is asked for the text with its placeholders still in it.
 */
#include "support/catalog.h"

#include <memory>
#include <mutex>

namespace {
// Office threads look texts up while the window may switch the language: each
// lookup holds on to the catalogue it started with.
struct CurrentLookup {
    std::mutex guard;
    std::shared_ptr<const CatalogLookup> lookup;
};

CurrentLookup &current() {
    static CurrentLookup instance;
    return instance;
}

std::shared_ptr<const CatalogLookup> lookupInForce() {
    CurrentLookup &state = current();
    std::lock_guard lock(state.guard);
    return state.lookup;
}
} // namespace

QString Msg(const QString &english) {
    const std::shared_ptr<const CatalogLookup> lookup = lookupInForce();
    // Nothing is installed before the first SetCatalogLookup, and calling an empty std::function
    // would throw.
    if (!lookup || !*lookup)
        return english;
    const QString translated = (*lookup)(english);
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
            // A placeholder with no argument left stays as text: "%s of %d%%" with the one
            // argument "2" gives "2 of %d%".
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
    auto installed = std::make_shared<const CatalogLookup>(std::move(lookup));
    CurrentLookup &state = current();
    std::lock_guard lock(state.guard);
    state.lookup = std::move(installed);
}
