// The language table, the environment's language, switching catalogues (a
// region falling back to its language, an unknown code staying English), a
// window's texts following a switch and the help page of the language.

#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/language.h"
#include "tests/common/catalogue.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The tests share state of the whole process: LANG, the resource folder and the current language.
// The folder of catalogues and help pages is a member so that it outlives every test that reads
// from it.
class TestLanguage : public QObject {
    Q_OBJECT

    QTemporaryDir resources;
    // Taken before the first test, since later ones overwrite LANG and one removes it.
    QByteArray originalLang;

  private slots:
    // Sets up the cases the tables below rely on. German has a general catalogue and a Swiss one
    // with a different word, so the result tells which was used. Chinese has a catalogue without a
    // region and no help page. Nothing is made for de_AT, zh_CN or xx.
    void initTestCase() {
        originalLang = qgetenv("LANG");
        QVERIFY(MakeCatalogue(resources.path(), "de",
                              {{"Convert", "Konvertieren"}, {"German", "Deutsch"}}));
        QVERIFY(MakeCatalogue(resources.path(), "de_CH", {{"Convert", "Konvertiere"}}));
        QVERIFY(MakeCatalogue(resources.path(), "zh", {{"Convert", "转换"}}));
        for (const char *page : {"help.htm", "help.de.htm", "help.de_CH.htm"}) {
            QFile file(QDir(resources.path()).filePath(page));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<!DOCTYPE html>");
        }
        // From here on catalogues and help pages are looked up in the temporary folder instead of
        // the program's own resources.
        SetResourceFolderOverride(resources.path());
    }

    void cleanupTestCase() {
        SwitchLanguage({});
        SetResourceFolderOverride({});
        qputenv("LANG", originalLang);
    }

    // An empty code means no language chosen. Running this after each row keeps one row's
    // catalogue from deciding the next one's result.
    void cleanup() { SwitchLanguage({}); }

    // The set drops duplicates, so finding 195 codes in a table of 195 entries means that no code
    // occurs twice. An added language changes both numbers.
    void tableHasEveryCodeOnce() {
        const QList<TLanguageEntry> &table = LanguageTable();
        QCOMPARE(table.size(), 195);
        QSet<QString> codes;
        for (const TLanguageEntry &entry : table) {
            codes.insert(QString::fromLatin1(entry.code));
            QVERIFY2(*entry.name != '\0', entry.code);
        }
        QCOMPARE(codes.size(), 195);
        // Looks at the two ends only; the order of the entries between them is not checked.
        QCOMPARE(QString(table.first().code), QString("aa"));
        QCOMPARE(QString(table.last().code), QString("zu"));
    }

    // Names are not unique: fr_BE and wa are both Walloon, so a name cannot be turned back into
    // one code. A code not in the table gives an empty name, not an error.
    void languageNames_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("de") << "de"
                            << "German";
        QTest::newRow("de_CH") << "de_CH"
                               << "Swiss German";
        QTest::newRow("en_GB") << "en_GB"
                               << "British English";
        QTest::newRow("fr_BE") << "fr_BE"
                               << "Walloon";
        QTest::newRow("wa") << "wa"
                            << "Walloon";
        QTest::newRow("nl_BE") << "nl_BE"
                               << "Flemish";
        QTest::newRow("zh_TW") << "zh_TW"
                               << "Chinese (Tranditional)";
        QTest::newRow("nd") << "nd"
                            << "Ndebele, North";
        QTest::newRow("nb") << "nb"
                            << "Norwegian Bokmaal";
        QTest::newRow("ISO name") << "ka"
                                  << "Georgian";
        // Codes are compared exactly, so "DE" is unknown although "de" exists.
        QTest::newRow("case matters") << "DE"
                                      << "";
        QTest::newRow("unknown") << "xx"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void languageNames() {
        QFETCH(QString, code);
        QFETCH(QString, name);
        QCOMPARE(LanguageName(code), name);
    }

    // The part from the dot on is the encoding and is cut off: "de_DE.UTF-8" gives "de_DE". A code
    // without a region stays as it is.
    void environmentLanguage_data() {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("code");
        QTest::newRow("with encoding") << QByteArray("de_DE.UTF-8") << "de_DE";
        QTest::newRow("without encoding") << QByteArray("pt_BR") << "pt_BR";
        QTest::newRow("language only") << QByteArray("fr.ISO-8859-1") << "fr";
    }
    void environmentLanguage() {
        QFETCH(QByteArray, lang);
        QFETCH(QString, code);
        qputenv("LANG", lang);
        QCOMPARE(EnvironmentLanguage(), code);
    }

    // LANG stays unset for the tests after this one, until cleanupTestCase puts it back.
    void withoutLangTheSystemLocaleDecides() {
        qunsetenv("LANG");
        QCOMPARE(EnvironmentLanguage(), QLocale::system().name());
    }

    void switchingPicksTheCatalogue_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("convert");
        QTest::newRow("language") << "de"
                                  << "Konvertieren";
        // No catalogue was made for de_AT, so the lookup drops the region and finds the one for
        // de.
        QTest::newRow("region falls back to its language") << "de_AT"
                                                           << "Konvertieren";
        QTest::newRow("region with its own catalogue") << "de_CH"
                                                       << "Konvertiere";
        QTest::newRow("non-Latin script") << "zh_CN"
                                          << "转换";
        QTest::newRow("no catalogue") << "xx"
                                      << "Convert";
        QTest::newRow("English") << "en"
                                 << "Convert";
    }
    void switchingPicksTheCatalogue() {
        QFETCH(QString, code);
        QFETCH(QString, convert);
        // Read before the switch, because the count has to change with it, even for "xx" and "en",
        // which bring no catalogue from the folder. Whoever keeps translated texts can tell from
        // the number that they are out of date.
        const int generation = CatalogGeneration();
        SwitchLanguage(code);
        // The code asked for is kept, not the one whose catalogue was found: after "de_AT" the
        // language is still "de_AT", though the texts come from "de".
        QCOMPARE(CurrentLanguage(), code);
        QVERIFY(CatalogGeneration() != generation);
        QCOMPARE(Msg("Convert"), convert);
        // A text the catalogue lacks stays English.
        QCOMPARE(Msg("Delete"), QString("Delete"));
        // MsgF looks up the pattern first and then puts the arguments in for %s. This pattern is
        // in none of the catalogues made above, so it stays English.
        QCOMPARE(MsgF("%s files", {"3"}), QString("3 files"));
    }

    // Qt's own texts and the dates follow the switch: Qt's catalogue of the
    // language (or of its language for a region) and its locale.
    void qtTextsAndLocaleFollowTheLanguage_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("deleteKey");
        QTest::addColumn<QString>("date");
        QTest::newRow("German") << "de"
                                << "Entf"
                                << "07.03.24";
        QTest::newRow("region falls back to its language") << "de_AT"
                                                           << "Entf"
                                                           << "07.03.24";
        // Plain "en" brings the American order, month before day, while the German rows put the
        // day first.
        QTest::newRow("English") << "en"
                                 << "Del"
                                 << "3/7/24";
    }
    void qtTextsAndLocaleFollowTheLanguage() {
        QFETCH(QString, code);
        QFETCH(QString, deleteKey);
        QFETCH(QString, date);
        const QString qtCatalogues = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        // These texts come from Qt's own catalogues, which may be installed separately. Without
        // them the German key name could not appear, so the rows are skipped rather than failed.
        if (!QFile::exists(qtCatalogues + "/qtbase_de.qm"))
            QSKIP("Qt's German catalogue is not installed");
        SwitchLanguage(code);
        QCOMPARE(QCoreApplication::translate("QShortcut", "Del"), deleteKey);
        QCOMPARE(GuiLocale().toString(QDate(2024, 3, 7), QLocale::ShortFormat), date);
        // The switch also sets Qt's default locale, so code that creates a plain QLocale formats
        // like the rest of the program.
        QCOMPARE(QLocale(), GuiLocale());
        // Done here although cleanup does it too, because the way back is part of the test: Qt's
        // texts return to English and the locale to that of the system.
        SwitchLanguage({});
        QCOMPARE(QCoreApplication::translate("QShortcut", "Del"), QString("Del"));
        QCOMPARE(GuiLocale(), QLocale::system());
    }

    void helpPageOfTheLanguage_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("page");
        QTest::newRow("before the first switch") << ""
                                                 << "help.htm";
        QTest::newRow("English") << "en"
                                 << "help.htm";
        QTest::newRow("German") << "de"
                                << "help.de.htm";
        QTest::newRow("region falls back to its language") << "de_AT"
                                                           << "help.de.htm";
        QTest::newRow("region with its own page") << "de_CH"
                                                  << "help.de_CH.htm";
        // Catalogue and help page are looked up separately. The texts for zh_CN are Chinese, yet
        // the page is the English one, since neither zh_CN nor zh has its own.
        QTest::newRow("catalogue without a page") << "zh_CN"
                                                  << "help.htm";
    }
    void helpPageOfTheLanguage() {
        QFETCH(QString, code);
        QFETCH(QString, page);
        SwitchLanguage(code);
        QCOMPARE(HelpPagePath(), ResourcePath(page));
    }
};

// Translators are installed on the application object, so this test needs a QCoreApplication, but
// no display.
QTEST_GUILESS_MAIN(TestLanguage)
#include "test_language.moc"
