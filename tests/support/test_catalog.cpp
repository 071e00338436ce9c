/*
 * Checks how English texts are translated through an installed lookup function and how their
 * placeholders are filled. Msg returns the answer of the lookup, or the English text if there is
 * no lookup or its answer is empty; MsgF then puts the arguments in. The lookup is shared by all
 * threads of the process, so one test swaps it while others read, and cleanup removes it after
 * each test.
 */
#include "support/catalog.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

class TestCatalog : public QObject {
    Q_OBJECT
  private slots:
    void cleanup() { SetCatalogLookup({}); }

    void passesEnglishThroughWithoutCatalog() {
        QCOMPARE(Msg("Same File Path"), QString("Same File Path"));
    }

    void usesInstalledLookupAndFallsBackOnMissingEntries() {
        SetCatalogLookup([](const QString &en) { return en == "Yes" ? QString("Ja") : QString(); });
        QCOMPARE(Msg("Yes"), QString("Ja"));
        QCOMPARE(Msg("No"), QString("No"));
    }

    void fillsPlaceholdersAfterLookup() {
        SetCatalogLookup([](const QString &en) {
            return en == "Error, \"%s\" is not exists!" ? QString("Fehler, \"%s\" fehlt!")
                                                        : QString();
        });
        // The lookup key is the English text with %s still in it. Filling it first would give a
        // different key for each path.
        QCOMPARE(MsgF("Error, \"%s\" is not exists!", {"/a/b"}),
                 QString("Fehler, \"/a/b\" fehlt!"));
    }

    // Office threads look texts up while the window switches the language:
    // every lookup answers from one whole catalogue, old or new.
    void lookupsGoOnWhileTheLanguageChanges() {
        const auto catalogue = [](const QString &word) {
            // Captures enough to live on the heap, so that a lookup replaced
            // under a reader would show as freed memory.
            return [word, padding = QString(64, u'.')](const QString &english) {
                return english == "Yes" ? word : QString();
            };
        };
        SetCatalogLookup(catalogue("Ja"));
        std::atomic<bool> stop{false};
        // The readers merely count bad answers; the count is checked on the test's own thread
        // after they have ended.
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 3; ++i) {
            readers.emplace_back([&] {
                while (!stop) {
                    const QString answer = Msg("Yes");
                    // "Yes" is accepted too, as the English fallback. Anything else would be a
                    // mixed or damaged answer.
                    if (answer != "Ja" && answer != "Oui" && answer != "Yes")
                        ++wrong;
                }
            });
        }
        for (int i = 0; i < 20000; ++i)
            SetCatalogLookup(catalogue(i % 2 ? "Ja" : "Oui"));
        // Must come before the joins, because the readers loop until they see it.
        stop = true;
        for (std::thread &reader : readers)
            reader.join();
        QCOMPARE(wrong.load(), 0);
    }

    void fillPlaceholders_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        // The arguments are texts, even for %d, and are used from left to right.
        QTest::newRow("in order") << "'%s' is an invalid mask at (%d)" << QStringList{"[a", "1"}
                                  << "'[a' is an invalid mask at (1)";
        // A doubled percent sign gives a single one and uses up no argument, so "x" is left for
        // %s.
        QTest::newRow("percent sign") << "100%% of %s" << QStringList{"x"} << "100% of x";
        // A placeholder without an argument stays as it is.
        QTest::newRow("too few args") << "%s and %s" << QStringList{"a"} << "a and %s";
        // An unknown specifier is copied and takes no argument: "a" goes to the %s after it.
        QTest::newRow("other specifier") << "%x %s" << QStringList{"a"} << "%x a";
    }
    void fillPlaceholders() {
        QFETCH(QString, text);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QCOMPARE(FillPlaceholders(text, args), expected);
    }
};

QTEST_APPLESS_MAIN(TestCatalog)
#include "test_catalog.moc"
