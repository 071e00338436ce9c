/*
 * Holds the process's current language code and steers every text source by it. SwitchLanguage
 * stores the code, gives the catalogue lookup a function bound to that language's locale, replaces
 * Qt's translator, sets the default QLocale and last raises the generation counter. The other
 * functions read the stored code or the locale folder on each call and keep no copy of them.
 * Generated locales stay cached, so returning to an earlier language loads nothing from Boost
 * again.
 */
#include "support/language.h"

#include "support/appfolders.h"
#include "support/catalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

#include <boost/locale/generator.hpp>
#include <boost/locale/message.hpp>
#include <locale>
#include <map>
#include <string>

namespace {

// The one place the code is stored; SwitchLanguage assigns through the reference. As a
// function-local static it is built on first call, whatever the order in which other files set up
// their globals.
QString &currentCode() {
    static QString code;
    return code;
}

// Starts at 0 while a TLanguageStamp starts at -1, so a window that was never stamped counts as
// outdated even before the first switch.
int &generationCounter() {
    static int generation = 0;
    return generation;
}

// One generated locale per catalogue folder and code, made on first use.
const std::locale &CatalogueLocale(const QString &code) {
    // The folder is part of the key, so a changed resource folder gets locales of its own. Entries
    // of a std::map stay where they are when others are added, which keeps the returned references
    // valid.
    static std::map<std::pair<std::string, std::string>, std::locale> locales;
    const std::string folder = LocaleFolder().toStdString();
    // "de_AT" becomes "de_AT.UTF-8". The encoding has to be UTF-8, because Translate passes and
    // receives UTF-8 strings.
    const std::string name = code.toStdString() + ".UTF-8";
    const auto key = std::make_pair(folder, name);
    auto found = locales.find(key);
    if (found == locales.end()) {
        boost::locale::generator generator;
        // Path and domain must be set before generate() runs, since it loads the messages from
        // them. With the domain "default" the file looked for is "default.mo".
        generator.add_messages_path(folder);
        generator.add_messages_domain("default");
        found = locales.emplace(key, generator.generate(name)).first;
    }
    return found->second;
}

// The English text is itself the message key. Boost.Locale hands the key back when the catalogue
// has no entry, so a missing translation shows as a result equal to the input.
QString Translate(const QString &english, const std::locale &locale) {
    const std::string text = english.toStdString();
    return QString::fromStdString(boost::locale::translate(text).str(locale));
}

// Replaces the installed Qt catalogue by that of the code's language; none
// for an empty code or a language Qt has no catalogue for.
void InstallQtCatalogue(const QString &code) {
    // The translator needs an application object as its parent and as the place it is installed
    // in. Without one, the rest of SwitchLanguage still takes effect.
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    // The application owns the translator and deletes it with its other children. QPointer turns
    // null then, so a later call does not touch the deleted object.
    static QPointer<QTranslator> installed;
    // The old translator goes before the new one is looked for, so a language without a Qt
    // catalogue does not keep showing Qt's texts in the previous language.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    if (code.isEmpty())
        return;
    auto *translator = new QTranslator(application);
    // Qt tries the names the locale suggests, from the specific to the general: for "de_AT" a file
    // such as "qtbase_de_AT.qm" before "qtbase_de.qm".
    if (translator->load(QLocale(code), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        // Remembered only after a successful load; a translator that failed to load is deleted at
        // once and leaves the pointer null.
        installed = translator;
    } else {
        delete translator;
    }
}

} // namespace

// The order matters. The code is stored first because GuiLocale() reads it back further down, and
// the counter is raised last, so whoever notices the new generation already finds the new lookup,
// Qt texts and default locale in place.
void SwitchLanguage(const QString &code) {
    currentCode() = code;
    if (code.isEmpty()) {
        SetCatalogLookup({});
    } else {
        const std::locale locale = CatalogueLocale(code);
        // The lambda keeps its own std::locale. Copying one only shares its reference-counted
        // contents, so the lookup does not depend on the cache entry and costs no second load.
        SetCatalogLookup([locale](const QString &english) { return Translate(english, locale); });
    }
    InstallQtCatalogue(code);
    QLocale::setDefault(GuiLocale());
    BumpCatalogGeneration();
}

// The empty code is handled apart because QLocale built from an empty name is the "C" locale, not
// the system's.
QLocale GuiLocale() {
    const QString code = CurrentLanguage();
    return code.isEmpty() ? QLocale::system() : QLocale(code);
}

QString CurrentLanguage() {
    return currentCode();
}

// "de_DE.UTF-8" gives "de_DE", and "C.UTF-8" gives "C". A value without a full stop, such as
// "de_DE@euro", is returned whole. LANG set to nothing counts as unset.
QString EnvironmentLanguage() {
    const QString lang = qEnvironmentVariable("LANG");
    if (lang.isEmpty())
        return QLocale::system().name();
    return lang.section(u'.', 0, 0);
}

// Worked out anew on each call, which is why the caches built on it carry the folder in their
// keys.
QString LocaleFolder() {
    return ResourcePath(QStringLiteral("locale")) + u'/';
}

QString HelpPagePath() {
    const QString code = CurrentLanguage();
    // For "de_AT" the candidates are "de_AT" and then "de". For "de" both are the same, and an
    // empty code gives two empty candidates that are skipped, leading straight to the English
    // page.
    for (const QString &candidate : {code, code.section(u'_', 0, 0)}) {
        if (candidate.isEmpty())
            continue;
        const QString page = ResourcePath(QStringLiteral("help.%1.htm").arg(candidate));
        if (QFileInfo::exists(page))
            return page;
    }
    // Returned without a check that the file exists; a caller that needs certainty has to test for
    // it.
    return ResourcePath(QStringLiteral("help.htm"));
}

// Asks each catalogue through the same cache SwitchLanguage uses, so the first call loads every
// catalogue in the folder and later ones find them ready. The current language plays no part in
// the result.
QStringList TranslationsInEveryCatalogue(const QString &english) {
    QStringList translations;
    const QDir folder(LocaleFolder());
    for (const QString &code : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Tested before CatalogueLocale() so that a folder without a catalogue does not get a
        // locale generated and cached for it.
        if (!QFileInfo::exists(folder.filePath(code + "/LC_MESSAGES/default.mo")))
            continue;
        const QString translation = Translate(english, CatalogueLocale(code));
        // A result equal to the English text means a missing entry or the same word, and neither
        // adds a form. If two catalogues both give "Ja", it is kept once.
        if (translation != english && !translations.contains(translation))
            translations << translation;
    }
    return translations;
}

int CatalogGeneration() {
    return generationCounter();
}

void BumpCatalogGeneration() {
    ++generationCounter();
}

// Built on the first call and kept to the end of the program, so references to it and its entries
// stay valid. The order is not strictly alphabetical ("zh_CN" and "zh_TW" stand before "zh"), so a
// binary search would not work. Names are not unique either: "fr_BE" and "wa" share one, so a name
// cannot be turned back into a code.
const QList<TLanguageEntry> &LanguageTable() {
    static const QList<TLanguageEntry> table{
        {"aa", N_("Afar")},
        {"ab", N_("Abkhazian")},
        {"ae", N_("Avestan")},
        {"af", N_("Afrikaans")},
        {"ak", N_("Akan")},
        {"am", N_("Amharic")},
        {"an", N_("Aragonese")},
        {"ar", N_("Arabic")},
        {"as", N_("Assamese")},
        {"av", N_("Avaric")},
        {"ay", N_("Aymara")},
        {"az", N_("Azerbaijani")},
        {"ba", N_("Bashkir")},
        {"be", N_("Belarusian")},
        {"bg", N_("Bulgarian")},
        {"bh", N_("Bihari")},
        {"bi", N_("Bislama")},
        {"bm", N_("Bambara")},
        {"bn", N_("Bengali")},
        {"bo", N_("Tibetan")},
        {"br", N_("Breton")},
        {"bs", N_("Bosnian")},
        {"ca", N_("Catalan")},
        {"ce", N_("Chechen")},
        {"ch", N_("Chamorro")},
        {"co", N_("Corsican")},
        {"cr", N_("Cree")},
        {"cs", N_("Czech")},
        {"cv", N_("Chuvash")},
        {"cy", N_("Welsh")},
        {"da", N_("Danish")},
        {"de", N_("German")},
        {"de_AT", N_("Austrian German")},
        {"de_CH", N_("Swiss German")},
        {"dv", N_("Divehi")},
        {"dz", N_("Dzongkha")},
        {"ee", N_("Ewe")},
        {"el", N_("Greek")},
        {"en", N_("English")},
        {"en_AU", N_("Australian English")},
        {"en_CA", N_("Canadian English")},
        {"en_GB", N_("British English")},
        {"en_US", N_("American English")},
        {"eo", N_("Esperanto")},
        {"es", N_("Spanish")},
        {"et", N_("Estonian")},
        {"eu", N_("Basque")},
        {"fa", N_("Persian")},
        {"ff", N_("Fulah")},
        {"fi", N_("Finnish")},
        {"fj", N_("Fijian")},
        {"fo", N_("Faroese")},
        {"fr", N_("French")},
        {"fr_BE", N_("Walloon")},
        {"fy", N_("Western Frisian")},
        {"ga", N_("Irish")},
        {"gd", N_("Scottish Gaelic")},
        {"gl", N_("Gallegan")},
        {"gn", N_("Guarani")},
        {"gu", N_("Gujarati")},
        {"gv", N_("Manx")},
        {"ha", N_("Hausa")},
        {"he", N_("Hebrew")},
        {"hi", N_("Hindi")},
        {"ho", N_("Hiri Motu")},
        {"hr", N_("Croatian")},
        {"ht", N_("Haitian")},
        {"hu", N_("Hungarian")},
        {"hy", N_("Armenian")},
        {"hz", N_("Herero")},
        {"ia", N_("Interlingua")},
        {"id", N_("Indonesian")},
        {"ie", N_("Interlingue")},
        {"ig", N_("Igbo")},
        {"ii", N_("Sichuan Yi")},
        {"ik", N_("Inupiaq")},
        {"io", N_("Ido")},
        {"is", N_("Icelandic")},
        {"it", N_("Italian")},
        {"iu", N_("Inuktitut")},
        {"ja", N_("Japanese")},
        {"jv", N_("Javanese")},
        {"ka", N_("Georgian")},
        {"kg", N_("Kongo")},
        {"ki", N_("Kikuyu")},
        {"kj", N_("Kuanyama")},
        {"kk", N_("Kazakh")},
        {"kl", N_("Kalaallisut")},
        {"km", N_("Khmer")},
        {"kn", N_("Kannada")},
        {"ko", N_("Korean")},
        {"kr", N_("Kanuri")},
        {"ks", N_("Kashmiri")},
        {"ku", N_("Kurdish")},
        {"kw", N_("Cornish")},
        {"kv", N_("Komi")},
        {"ky", N_("Kirghiz")},
        {"la", N_("Latin")},
        {"lb", N_("Luxembourgish")},
        {"lg", N_("Ganda")},
        {"li", N_("Limburgan")},
        {"ln", N_("Lingala")},
        {"lo", N_("Lao")},
        {"lt", N_("Lithuanian")},
        {"lu", N_("Luba-Katanga")},
        {"lv", N_("Latvian")},
        {"mg", N_("Malagasy")},
        {"mh", N_("Marshallese")},
        {"mi", N_("Maori")},
        {"mk", N_("Macedonian")},
        {"ml", N_("Malayalam")},
        {"mn", N_("Mongolian")},
        {"mo", N_("Moldavian")},
        {"mr", N_("Marathi")},
        {"ms", N_("Malay")},
        {"mt", N_("Maltese")},
        {"my", N_("Burmese")},
        {"na", N_("Nauru")},
        {"nb", N_("Norwegian Bokmaal")},
        {"nd", N_("Ndebele, North")},
        {"ne", N_("Nepali")},
        {"ng", N_("Ndonga")},
        {"nl", N_("Dutch")},
        {"nl_BE", N_("Flemish")},
        {"nn", N_("Norwegian Nynorsk")},
        {"no", N_("Norwegian")},
        {"nr", N_("Ndebele, South")},
        {"nv", N_("Navajo")},
        {"ny", N_("Chichewa")},
        {"oc", N_("Occitan")},
        {"oj", N_("Ojibwa")},
        {"om", N_("Oromo")},
        {"or", N_("Oriya")},
        {"os", N_("Ossetian")},
        {"pa", N_("Panjabi")},
        {"pi", N_("Pali")},
        {"pl", N_("Polish")},
        {"ps", N_("Pushto")},
        {"pt", N_("Portuguese")},
        {"pt_BR", N_("Brazilian Portuguese")},
        {"qu", N_("Quechua")},
        {"rm", N_("Romansh")},
        {"rn", N_("Rundi")},
        {"ro", N_("Romanian")},
        {"ru", N_("Russian")},
        {"rw", N_("Kinyarwanda")},
        {"sa", N_("Sanskrit")},
        {"sc", N_("Sardinian")},
        {"sd", N_("Sindhi")},
        {"se", N_("Northern Sami")},
        {"sg", N_("Sango")},
        {"si", N_("Sinhalese")},
        {"sk", N_("Slovak")},
        {"sl", N_("Slovenian")},
        {"sm", N_("Samoan")},
        {"sn", N_("Shona")},
        {"so", N_("Somali")},
        {"sq", N_("Albanian")},
        {"sr", N_("Serbian")},
        {"ss", N_("Swati")},
        {"st", N_("Sotho, Southern")},
        {"su", N_("Sundanese")},
        {"sv", N_("Swedish")},
        {"sw", N_("Swahili")},
        {"ta", N_("Tamil")},
        {"te", N_("Telugu")},
        {"tg", N_("Tajik")},
        {"th", N_("Thai")},
        {"ti", N_("Tigrinya")},
        {"tk", N_("Turkmen")},
        {"tl", N_("Tagalog")},
        {"tn", N_("Tswana")},
        {"to", N_("Tonga")},
        {"tr", N_("Turkish")},
        {"ts", N_("Tsonga")},
        {"tt", N_("Tatar")},
        {"tw", N_("Twi")},
        {"ty", N_("Tahitian")},
        {"ug", N_("Uighur")},
        {"uk", N_("Ukrainian")},
        {"ur", N_("Urdu")},
        {"uz", N_("Uzbek")},
        {"ve", N_("Venda")},
        {"vi", N_("Vietnamese")},
        {"vo", N_("Volapuk")},
        {"wa", N_("Walloon")},
        {"wo", N_("Wolof")},
        {"xh", N_("Xhosa")},
        {"yi", N_("Yiddish")},
        {"yo", N_("Yoruba")},
        {"za", N_("Zhuang")},
        {"zh_CN", N_("Chinese (Simplified)")},
        {"zh_TW", N_("Chinese (Tranditional)")},
        {"zh", N_("Chinese")},
        {"zu", N_("Zulu")},
    };
    return table;
}

// Scans the table without falling back to the bare language: "de_AT" is found, but "de_DE" has no
// entry and gives an empty string, although "de" has one.
QString LanguageName(const QString &code) {
    for (const TLanguageEntry &entry : LanguageTable()) {
        if (code == QLatin1String(entry.code))
            return QString::fromUtf8(entry.name);
    }
    return {};
}
