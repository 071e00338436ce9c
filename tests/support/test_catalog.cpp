#include "support/catalog.h"

#include <QTest>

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
        QCOMPARE(MsgF("Error, \"%s\" is not exists!", {"/a/b"}),
                 QString("Fehler, \"/a/b\" fehlt!"));
    }

    void fillPlaceholders_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("in order") << "'%s' is an invalid mask at (%d)" << QStringList{"[a", "1"}
                                  << "'[a' is an invalid mask at (1)";
        QTest::newRow("percent sign") << "100%% of %s" << QStringList{"x"} << "100% of x";
        QTest::newRow("too few args") << "%s and %s" << QStringList{"a"} << "a and %s";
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
