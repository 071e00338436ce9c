// The window texts registered with their English wording and set again in
// the language chosen.

#include "gui/formtranslation.h"
#include "support/appfolders.h"
#include "support/language.h"
#include "tests/common/catalogue.h"

#include <QAction>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// Uses a small German catalogue in a temporary folder to check that registered texts follow
// language switches. The folder is a member, so it exists until the test object is destroyed.
class TestFormTranslation : public QObject {
    Q_OBJECT

    QTemporaryDir resources;

  private slots:
    void initTestCase() {
        QVERIFY(resources.isValid());
        // The catalogue is written before the folder override is set, so it is in place when a
        // test switches to German.
        QVERIFY(MakeCatalogue(resources.path(), "de",
                              {{"Convert", "Konvertieren"}, {"German", "Deutsch"}}));
        SetResourceFolderOverride(resources.path());
    }
    void cleanupTestCase() {
        SwitchLanguage({});
        SetResourceFolderOverride({});
    }

    void formTextsFollowTheLanguage() {
        TFormTranslation translation;
        auto label = std::make_unique<QLabel>();
        auto action = std::make_unique<QAction>();
        int applied = 0;
        translation.Text(label.get(), "Convert");
        // The action is the owner that decides how long this entry lives; the callback puts the
        // text in place and counts its calls.
        translation.Add(action.get(), "German", [&](const QString &text) {
            action->setText(text);
            ++applied;
        });
        // An empty text is not registered, so EnglishTexts lists only two entries below.
        translation.Add(action.get(), "", [](const QString &) {});
        QCOMPARE(label->text(), QString("Convert"));
        QCOMPARE(translation.EnglishTexts(), QStringList({"Convert", "German"}));

        SwitchLanguage("de");
        translation.Retranslate();
        QCOMPARE(label->text(), QString("Konvertieren"));
        QCOMPARE(action->text(), QString("Deutsch"));
        // Unchanged language: nothing is set again.
        translation.Retranslate();
        // One call came from Add and one from the first Retranslate; the second Retranslate added
        // none.
        QCOMPARE(applied, 2);

        // A text added under German joins in German; a gone owner is dropped.
        label.reset();
        auto later = std::make_unique<QLabel>();
        translation.Text(later.get(), "Convert");
        QCOMPARE(later->text(), QString("Konvertieren"));
        SwitchLanguage("en");
        translation.Retranslate();
        QCOMPARE(later->text(), QString("Convert"));
        QCOMPARE(action->text(), QString("German"));
        // The first label's "Convert" went with its owner, so "German" moves up and the later
        // label's entry follows it.
        QCOMPARE(translation.EnglishTexts(), QStringList({"German", "Convert"}));
    }
};

QTEST_MAIN(TestFormTranslation)
#include "test_formtranslation.moc"
