/*
 * Recognises fixed words in stored texts in English or in translation, and shows them in the
 * current language. MarkerForms gathers the accepted forms, and the other functions compare or
 * search with that list.
 */
#include "support/markers.h"

#include "support/catalog.h"
#include "support/language.h"

#include <QHash>

#include <algorithm>

namespace {
// The translations in every shipped catalogue, kept per catalogue folder: they
// are asked for every converted file.
const QStringList &ShippedTranslations(const QString &english) {
    static QHash<QString, QStringList> known;
    // The current language is not in the key because it does not affect the result, so a switch
    // leaves the cache valid. Catalogues added to the folder later are not noticed.
    const QString key = LocaleFolder() + u'\n' + english;
    auto found = known.constFind(key);
    if (found == known.constEnd())
        found = known.insert(key, TranslationsInEveryCatalogue(english));
    return *found;
}
} // namespace

QStringList MarkerForms(const QString &english) {
    // A copy, so that appending the current translation does not change the cached list.
    QStringList translations = ShippedTranslations(english);
    translations << Msg(english);
    // A longer form first, so that a translation never matches as the prefix
    // of another one.
    std::stable_sort(translations.begin(), translations.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QStringList forms{english};
    for (const QString &form : std::as_const(translations))
        if (!form.isEmpty() && !forms.contains(form))
            forms << form;
    return forms;
}
bool IsMarker(const QString &text, const QString &english) {
    return MarkerForms(english).contains(text);
}

qsizetype FindMarker(const QString &text, const QString &english, qsizetype *length) {
    qsizetype best = -1;
    qsizetype bestLength = 0;
    for (const QString &form : MarkerForms(english)) {
        const qsizetype at = text.indexOf(form);
        // The earliest position wins, and at the same position the longer form: in "Non", with the
        // forms "No" and "Non", the length is 3.
        if (at >= 0 && (best < 0 || at < best || (at == best && form.size() > bestLength))) {
            best = at;
            bestLength = form.size();
        }
    }
    if (length)
        *length = bestLength;
    return best;
}

bool StartsWithMarker(const QString &text, const QString &english, qsizetype *length) {
    for (const QString &form : MarkerForms(english)) {
        if (text.startsWith(form)) {
            if (length)
                *length = form.size();
            return true;
        }
    }
    return false;
}

QString ShownWithMarkers(const QString &stored, const QStringList &englishMarkers) {
    QString shown = stored;
    // Replaces one occurrence per marker, in list order, each search running on the text as
    // already changed.
    for (const QString &english : englishMarkers) {
        qsizetype length = 0;
        const qsizetype at = FindMarker(shown, english, &length);
        if (at >= 0)
            shown.replace(at, length, Msg(english));
    }
    return shown;
}
