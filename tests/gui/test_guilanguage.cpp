// The window in another language: the language menu built from the catalogue
// folders, a choice re-translating the window at once (its caption stays),
// stored in "set.ini" and applied again at the next start, and dialogs shown
// after a switch in the new language.

#include "app/profilefile.h"
#include "app/settings.h"
#include "gui/joblistview.h"
#include "gui/mainwindow.h"
#include "gui/watchdialog.h"
#include "gui/watchlistview.h"
#include "jobs/destination.h"
#include "jobs/joblist.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/language.h"
#include "support/messagebox.h"
#include "tests/common/catalogue.h"
#include "tests/common/watchstatus.h"
#include "watcher/watchlist.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <memory>

namespace {

// Checks that a running main window can change its language, using a small German catalogue made
// for the purpose. Before each test init() lays out temporary resource and data folders, points
// the program at them and resets the language. A test then builds a window with newForm(),
// triggers items of its language menu and compares what the widgets show with what the models and
// "set.ini" hold. The language belongs to the process and outlives a window, so it is reset around
// each test. A program text that a test expects in German needs its pair in this table.
const QList<QPair<QString, QString>> GermanTexts{{"&File", "&Datei"},
                                                 {"&Edit", "&Bearbeiten"},
                                                 {"Manual Conversion", "Manuelle Konvertierung"},
                                                 {"Source File", "Quelldatei"},
                                                 {"Add Watch", "Überwachung hinzufügen"},
                                                 {"German", "Deutsch"},
                                                 {"English", "Englisch"},
                                                 {"British English", "Britisches Englisch"},
                                                 {"Source File Path:", "Quellpfad:"},
                                                 {"idle", "inaktiv"},
                                                 {"watching", "überwache"},
                                                 {"converting", "konvertiere"},
                                                 {"Same File Path", "Gleicher Dateipfad"},
                                                 {"Convert", "Konvertieren"},
                                                 {"No", "Nein"}};

} // namespace

// Qt Test runs each private slot as a test, with init() before it and cleanup() after it. The
// helpers above the slots are plain members and are not run by themselves.
class TestGuiLanguage : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> resources;
    // Stands in for the user's data folder, where "set.ini" and "watcher.ini" are kept. It is new
    // for each test, so a language stored by one test cannot decide how the next one starts.
    std::unique_ptr<QTemporaryDir> home;
    // The value found before init() first overwrites the variable, put back once after the last
    // test.
    QByteArray originalHome;

    // Builds a window as a program start would, with the program name as its only argument.
    // OpenUrl is replaced by a function that does nothing, so no test can open a browser.
    std::unique_ptr<TFormMain> newForm() {
        auto form = std::make_unique<TFormMain>(QStringList{"quillmark"});
        form->OpenUrl = [](const QUrl &) {};
        return form;
    }

    // Finds the menu by its object name, which does not change with the language as its title may.
    // The result is null if the name is changed in the window, and the callers use it unchecked.
    static QMenu *languageMenu(TFormMain &form) {
        return form.findChild<QMenu *>("ChangeGUILanguage1");
    }

    // Puts each item into one string, text, code and check mark together, so that a single
    // comparison covers the order as well. A checked German item reads "&Deutsch=de*".
    static QStringList languageItems(TFormMain &form) {
        QStringList items;
        for (QAction *item : languageMenu(form)->actions())
            items << item->text() + "=" + item->data().toString() + (item->isChecked() ? "*" : "");
        return items;
    }

    // Looks an item up by its code because its text may change. The first match wins, which
    // matters under German, where two items carry "en". Tests trigger the result directly, so they
    // must ask for a code the menu has.
    static QAction *languageItem(TFormMain &form, const QString &code) {
        for (QAction *item : languageMenu(form)->actions())
            if (item->data() == code)
                return item;
        return nullptr;
    }

    // Takes just the first two titles, File and Edit, because those are the menu titles the German
    // table translates.
    static QStringList menuTitles(TFormMain &form) {
        QStringList titles;
        for (QAction *menu : form.menuBar()->actions().mid(0, 2))
            titles << menu->text();
        return titles;
    }

    // Texts from each kind of place: a menu, a tab, a list header.
    static QStringList windowTexts(TFormMain &form) {
        // These object names tie the test to the window: renaming either widget makes findChild
        // return null here.
        auto *pages = form.findChild<QTabWidget *>("PageControl1");
        auto *list = form.findChild<QTreeWidget *>("ListViewManual");
        return menuTitles(form) << pages->tabText(0) << list->headerItem()->text(0);
    }

    QString storedLanguage() const {
        const TProfileFile file(DataFolder() + "set.ini");
        return file.readString(SettingsSection, KeyLanguage, "<none>");
    }

  private slots:
    // Runs once, before the first init(), which is the last moment to read the original home.
    // Messages are swallowed so that no box can wait for a click that will not come.
    void initTestCase() {
        originalHome = qgetenv("QUILLMARK_HOME");
        SetMessageShower([](const QString &) {});
    }
    // Undoes the process-wide settings: the home folder, the resource folder and the message
    // function.
    void cleanupTestCase() {
        qputenv("QUILLMARK_HOME", originalHome);
        SetResourceFolderOverride({});
        SetMessageShower({});
    }

    // The order counts: the catalogue folders are complete and both overrides are set before the
    // language is reset and before a test builds its window, since the window reads them as it
    // starts.
    void init() {
        resources = std::make_unique<QTemporaryDir>();
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(MakeCatalogue(resources->path(), "de", GermanTexts));
        // These folders get no German-style catalogue from the test. They check which folder names
        // become menu items: "en_GB" does, "xx" does not. The plain file beside them must not be
        // taken for a language either.
        for (const char *folder : {"locale/xx", "locale/en", "locale/en_GB"})
            QVERIFY(QDir(resources->path()).mkpath(folder));
        QFile readme(resources->filePath("locale/readme.txt"));
        QVERIFY(readme.open(QIODevice::WriteOnly));
        SetResourceFolderOverride(resources->path());
        qputenv("QUILLMARK_HOME", QFile::encodeName(home->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->filePath("config")));
        // An empty code returns to the language of the environment and drops whatever an earlier
        // test chose.
        SwitchLanguage({});
    }
    void cleanup() { SwitchLanguage({}); }

    void menuOffersTheCataloguesWithKnownNames() {
        const auto form = newForm();
        // "en" has no item while "English" is untranslated; "xx" has no name.
        // Each language is named in itself, its access key a letter no other took.
        QCOMPARE(languageItems(*form),
                 QStringList({"&English=en*", "&Deutsch=de", "&British English=en_GB"}));
        // Asks the menu's action, whose visible flag says whether the menu is offered in the menu
        // bar. The menu's own isVisible() would be true only while it is popped up.
        QVERIFY(languageMenu(*form)->menuAction()->isVisible());
    }

    void menuIsHiddenWithoutCatalogues() {
        // Removed before the window is built, so that it starts with no catalogue folder to find.
        // The built-in English item is still created, but a menu with a single choice is hidden.
        QVERIFY(QDir(resources->filePath("locale")).removeRecursively());
        const auto form = newForm();
        QCOMPARE(languageItems(*form), QStringList({"&English=en*"}));
        QVERIFY(!languageMenu(*form)->menuAction()->isVisible());
    }

    void choosingALanguageTranslatesTheWindowAtOnce() {
        const auto form = newForm();
        // Taken before the switch, to compare with afterwards: the caption must survive the
        // re-translation unchanged.
        const QString caption = form->windowTitle();
        languageItem(*form, "de")->trigger();
        QCOMPARE(windowTexts(*form),
                 QStringList({"&Datei", "&Bearbeiten", "Manuelle Konvertierung", "Quelldatei"}));
        QCOMPARE(form->windowTitle(), caption);
        QCOMPARE(form->CheckedLanguageCode(), QString("de"));
        QCOMPARE(storedLanguage(), QString("de"));
        // A dialog shown after the switch is in the new language.
        TFormSetWatch &dialog = form->FormSetWatch();
        dialog.show();
        QCOMPARE(dialog.findChild<QLabel *>("LabelSourcePath")->text(), QString("Quellpfad:"));
        dialog.hide();

        // Going back must restore the English texts in the same window, and must store "en" as a
        // choice of its own instead of removing the key.
        languageItem(*form, "en")->trigger();
        QCOMPARE(windowTexts(*form),
                 QStringList({"&File", "&Edit", "Manual Conversion", "Source File"}));
        QCOMPARE(storedLanguage(), QString("en"));
    }

    void theChoiceComesBackAtTheNextStart() {
        {
            // The inner block destroys the first window before the next one is built, as the end
            // of a program run would. After that, only "set.ini" can carry the choice over,
            // because the language is reset as well.
            const auto form = newForm();
            languageItem(*form, "de")->trigger();
        }
        SwitchLanguage({}); // a new process starts in the environment's language
        const auto form = newForm();
        QCOMPARE(windowTexts(*form),
                 QStringList({"&Datei", "&Bearbeiten", "Manuelle Konvertierung", "Quelldatei"}));
        // Under a catalogue that translates "English", "en" gets an item too;
        // the names stay each language's own.
        QCOMPARE(languageItems(*form), QStringList({"&English=en", "&Deutsch=de*", "E&nglish=en",
                                                    "&British English=en_GB"}));
    }

    void shutDownStoresTheCheckedLanguage() {
        { const auto form = newForm(); }
        // Nothing was chosen in this window, yet by the end of its life the code of the checked
        // item is in the file.
        QCOMPARE(storedLanguage(), QString("en"));
    }

    // A switch changes how the statuses read, not what they are: the running
    // watches still count as running, the idle one as idle, and only the idle
    // one can be edited.
    void watchStatusesFollowTheLanguage() {
        TWatchList rows;
        for (const char *folder : {"a", "b", "c"}) {
            // The first letter of the folder name decides whether the watch is running: "a" and
            // "c" are, "b" is not. Row 1 is therefore the idle one in all the checks below.
            QDir(home->path()).mkpath(folder);
            rows.AddWatchRow(*folder != 'b', home->filePath(folder), "Same File Path", "*.doc", {},
                             "No", "8=Html Files(*.htm;*.html)");
        }
        // Saved before the window exists, because the window fills its own list from this file at
        // the start. From here on "rows" is no longer used, and "model" is the window's list.
        SaveWatchList(home->filePath("watcher.ini"), rows);
        const auto form = newForm();
        TWatchList &model = form->WatchList();
        const TWatchStatus converting = ConvertingStatus(home->filePath("c/x.doc"));
        // Sets the status by hand, so row 2 counts as converting without any conversion taking
        // place.
        model.SetWatchStatus(2, converting);
        const QList<TWatchStatus> statuses{WatchingStatus, IdleStatus, converting};
        auto *list = form->findChild<QTreeWidget *>("ListViewWatcher");
        // Reads the status column from the widget at each call, so the same function serves before
        // and after the switch.
        const auto shownStatuses = [list] {
            QStringList texts;
            for (int row = 0; row < list->topLevelItemCount(); ++row)
                texts << list->topLevelItem(row)->text(5);
            return texts;
        };
        QCOMPARE(shownStatuses(),
                 QStringList({"watching", "idle", "converting " + home->filePath("c/x.doc")}));

        languageItem(*form, "de")->trigger();
        QCOMPARE(shownStatuses(),
                 QStringList({"überwache", "inaktiv", "konvertiere " + home->filePath("c/x.doc")}));
        // Statuses are compared as values, not as shown texts. A status that kept its translated
        // word as its identity would fail here, and IsWatchRunning() with it.
        for (int row = 0; row < model.count(); ++row) {
            QCOMPARE(model.WatchStatus(row), statuses.at(row));
            QCOMPARE(model.IsWatchRunning(row), row != 1);
        }
        // The stored English words are shown in the new language; the rows keep them.
        QCOMPARE(list->topLevelItem(1)->text(1), QString("Gleicher Dateipfad"));
        QCOMPARE(list->topLevelItem(1)->text(3), QString("Nein"));
        QCOMPARE(model.WatchSubFolder(1), QString("No"));

        int dialogs = 0;
        // Counts the dialogs and cancels each one, so that the edits leave the rows as they are.
        form->WatchListView().RunDialog = [&](QDialog &) {
            ++dialogs;
            return int(QDialog::Rejected);
        };
        // Rows 0 and 2 are running, so EditWatch() must return without a dialog for them. Row 1 is
        // idle and accounts for the single dialog counted.
        for (const int row : {0, 2, 1}) {
            model.SetFocusedRow(row);
            form->WatchListView().EditWatch();
        }
        QCOMPARE(dialogs, 1);
    }

    // Editing a watch after a switch: the dialog is translated before it is
    // filled, so the name pattern it shows is the stored one and OK keeps it.
    void editAfterASwitchKeepsTheNamePattern() {
        QDir(home->path()).mkpath("in");
        TDestinationChoice choice;
        choice.appointedFilePath = true;
        choice.destPath = home->filePath("out");
        choice.pattern = "*-yyyymmdd";
        // Composed by the program's own function, so the later comparison is with exactly the text
        // the watch was stored with.
        const QString spec = ComposeDestinationSpec(choice);
        TWatchList rows;
        rows.AddWatchRow(false, home->filePath("in"), spec, "*.doc", {}, "No",
                         "8=Html Files(*.htm;*.html)");
        SaveWatchList(home->filePath("watcher.ini"), rows);
        const auto form = newForm();
        languageItem(*form, "de")->trigger();

        // Really shows the dialog and lets pending events run before accepting, so that any work
        // done on showing it has happened by the time its fields are read back.
        form->WatchListView().RunDialog = [](QDialog &dialog) {
            dialog.show();
            QCoreApplication::processEvents();
            dialog.hide();
            return int(QDialog::Accepted);
        };
        form->WatchList().SetFocusedRow(0);
        form->WatchListView().EditWatch();
        QCOMPARE(form->WatchList().WatchDestination(0), spec);
    }

    // A job's words are stored in English and shown in the language chosen.
    void jobRowsFollowTheLanguage() {
        const auto form = newForm();
        QVERIFY(
            form->Core().JobList.AddJob(true, home->path(), "Same File Path", "*.doc", {}, true));
        // The job went straight into the model, so the view has to be told to build its rows.
        form->JobListView().ReloadRows();
        auto *list = form->findChild<QTreeWidget *>("ListViewManual");
        QCOMPARE(list->topLevelItem(0)->text(1), QString("Same File Path"));
        languageItem(*form, "de")->trigger();
        QCOMPARE(list->topLevelItem(0)->text(1), QString("Gleicher Dateipfad"));
        // Only the word "Convert" is translated; the mask in the brackets is data and stays as it
        // is.
        QCOMPARE(list->topLevelItem(0)->text(2), QString("Konvertieren(*.doc)"));
        QCOMPARE(form->Core().JobList.entries.at(0).destinationSpec, QString("Same File Path"));
        QCOMPARE(StoredSubFolderText(form->Core().JobList.entries.at(0)),
                 QString("Convert(*.doc)"));
    }

    // Qt's own texts (key names, file dialogs) and the dates the window shows
    // are in the language chosen too.
    void qtTextsAndDatesFollowTheLanguage() {
        // Qt's translations are installed separately from its libraries, so a machine without the
        // German one skips the test instead of failing it.
        if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm"))
            QSKIP("Qt's German catalogue is not installed");
        const QString document = home->filePath("a.doc");
        QFile file(document);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A fixed time makes the date text predictable: 7 March 2024, 9:05 must read "07.03.24
        // 09:05". The file has to be open for setFileTime() to work.
        QVERIFY(file.setFileTime(QDateTime(QDate(2024, 3, 7), QTime(9, 5)),
                                 QFileDevice::FileModificationTime));
        file.close();
        const auto form = newForm();
        // Added before the switch and after it: both in the language's format.
        QVERIFY(form->Core().JobList.AddJob(true, document, "Same File Path", {}, {}, false));
        const auto deleteKey = [] {
            // NativeText gives the translated key name. PortableText would stay English whatever
            // the language.
            return QKeySequence(QKeySequence::Delete).toString(QKeySequence::NativeText);
        };
        QCOMPARE(deleteKey(), QString("Del"));
        languageItem(*form, "de")->trigger();
        QCOMPARE(deleteKey(), QString("Entf"));
        QCOMPARE(QKeySequence(Qt::CTRL | Qt::Key_A).toString(QKeySequence::NativeText),
                 QString("Strg+A"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("Suchen in:"));
        QVERIFY(form->Core().JobList.AddJob(true, document, "Same File Path", {}, {}, false));
        form->JobListView().ReloadRows();
        auto *list = form->findChild<QTreeWidget *>("ListViewManual");
        QCOMPARE(list->topLevelItem(0)->text(5), QString("07.03.24  09:05"));
        QCOMPARE(list->topLevelItem(1)->text(5), QString("07.03.24  09:05"));

        // Switching back must also take Qt's German catalogue out of use, or the key would still
        // read "Entf".
        languageItem(*form, "en")->trigger();
        QCOMPARE(deleteKey(), QString("Del"));
    }

    void theEnvironmentsRegionRunsOnItsLanguage() {
        // There is a catalogue for "de" but none for "de_AT", so the region falls back to its
        // language. The checked item is then "de", a code the menu offers.
        SwitchLanguage("de_AT");
        const auto form = newForm();
        QCOMPARE(menuTitles(*form), QStringList({"&Datei", "&Bearbeiten"}));
        QCOMPARE(form->CheckedLanguageCode(), QString("de"));
    }
};

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestGuiLanguage)
#include "test_guilanguage.moc"
