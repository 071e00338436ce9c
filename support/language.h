#pragma once
// The GUI language: GNU gettext catalogues "locale/CODE/LC_MESSAGES/default.mo"
// in the resource folder, read with Boost.Locale. The catalogue of the current
// language answers every Msg() lookup; English needs none. Qt's own texts
// (file dialogs, key names) come from Qt's catalogue of the same language,
// and dates are shown in its locale.

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

// Makes the code the current language. Its catalogue is loaded on first use;
// a code with a region ("zh_CN") falls back to the catalogue of its language
// ("zh"), and a code without any catalogue leaves every text in English.
// With an application object, Qt's catalogue "qtbase" of the language is
// installed in place of the one before; GuiLocale() becomes the default locale.
void SwitchLanguage(const QString &code);
// The locale of the current language; the system's before the first switch
// and for an empty code.
QLocale GuiLocale();
// The current language code; empty before the first switch.
QString CurrentLanguage();

// The language of the environment: LANG without what follows a full stop;
// without LANG, the name of the system locale.
QString EnvironmentLanguage();

// The folder the catalogues are looked for in: "locale/" of the resource folder.
QString LocaleFolder();

// The help page in the current language: "help.CODE.htm" of the resource
// folder for the full code, else for its language ("de" for "de_AT"); the
// English "help.htm" when neither exists.
QString HelpPagePath();

// The English text as each catalogue in the locale folder translates it; the
// texts that differ from the English one, without repeats.
QStringList TranslationsInEveryCatalogue(const QString &english);

// A counter that goes up with every switch; windows translate their texts
// again when it differs from the one they last translated with.
int CatalogGeneration();
void BumpCatalogGeneration();

// The generation a window's texts were last translated with.
class TLanguageStamp {
  public:
    bool Outdated() const { return generation != CatalogGeneration(); }
    void Stamp() { generation = CatalogGeneration(); }

  private:
    int generation = -1;
};

struct TLanguageEntry {
    const char *code;
    const char *name; // English
};

// Every language code the program knows with its English name, in table order.
const QList<TLanguageEntry> &LanguageTable();
// The English name of a code (exact, case-sensitive match); empty for an
// unknown code. Callers pass it through Msg() before showing it.
QString LanguageName(const QString &code);
