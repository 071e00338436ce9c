// What users take for granted in the main window: its layout kept across
// starts, Space on a list row, access keys in every menu (English and
// German), Ctrl+Q, the log boxes' colours and scrolling, tool tips on cut
// cells, the file dialog's first filter, the language menu's own names, and
// the destination dialog opened on a row's own destination.

#include "app/profilefile.h"
#include "app/settings.h"
#include "gui/destinationdialog.h"
#include "gui/joblistview.h"
#include "gui/mainwindow.h"
#include "gui/watchlistview.h"
#include "jobs/filelib.h"
#include "jobs/joblist.h"
#include "support/appfolders.h"
#include "support/language.h"
#include "support/messagebox.h"
#include "tests/gui/windowtesthome.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTextBlock>
#include <QToolTip>
#include <QTreeWidget>
#include <memory>

namespace {

// The access key of a menu text (upper case), or a null character when the
// text has none; `count` is the number of access keys marked.
QChar AccessKey(const QString &text, int &count) {
    QChar key;
    count = 0;
    // The loop stops one short of the end, as an ampersand there has no letter to mark. In "Save
    // && E&xit" the pair is a literal ampersand and is stepped over whole, so the count is 1 and
    // the key X. With several keys marked, the last one is returned.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != u'&')
            continue;
        if (text.at(i + 1) == u'&') {
            ++i;
            continue;
        }
        ++count;
        key = text.at(i + 1).toUpper();
    }
    return key;
}

QString WithoutAccessKeys(QString text) {
    return text.remove(u'&');
}

QStringList FileDialogFilterList() {
    return TJobListView::FileDialogFilters().split(QStringLiteral(";;"));
}

} // namespace

// The tests share one home, renewed before each, and build their own windows. Those that press
// keys wait for an active window, since one that is merely exposed may lack the focus.
class TestWindowPolish : public QObject {
    Q_OBJECT

    TWindowTestHome home;
    QStringList messages;

    std::unique_ptr<TFormMain> newForm() {
        auto form = std::make_unique<TFormMain>(QStringList{QStringLiteral("quillmark")});
        // The window opens links through this hook; an empty one keeps the tests from starting a
        // browser.
        form->OpenUrl = [](const QUrl &) {};
        return form;
    }

    // A missing child gives null; the warning puts its name in the test log, which a failed check
    // or a null pointer later on would not do.
    template <typename T> static T *child(QObject &form, const char *name) {
        T *found = form.findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qWarning("missing child %s", name);
        return found;
    }

    // Writes to the settings file directly, so it has to run before newForm(): the window takes
    // its layout from there as it is built.
    static void writeSetting(const QString &key, const QString &value) {
        TProfileFile file(DataFolder() + QStringLiteral("set.ini"));
        file.writeString(SettingsSection, key, value);
    }

    // The job starts unchecked, and jobs keep the order they are added in, so tests find the first
    // as row 0 and the second as row 1. The rows are rebuilt because the job goes into the core's
    // list past the view.
    void addJob(TFormMain &form, const QString &name, const QString &destinationSpec) {
        const QString path = home.filePath(name);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("text");
        file.close();
        form.Core().JobList.AddJob(false, path, destinationSpec, {}, {}, false);
        form.JobListView().ReloadRows();
    }

    void addWatch(TFormMain &form, const QString &folder) {
        QVERIFY(QDir(home.path()).mkpath(folder));
        form.WatchList().AddWatchRow(false, home.filePath(folder), "Same File Path", "*.doc", {},
                                     "No", "8=Html Files(*.htm;*.html)");
        form.WatchListView().ReloadRows();
    }

    // A QSplitter becomes the parent of the widgets put in it, so the list's parent is the page's
    // splitter. The cast gives null when the parent is some other widget.
    static QSplitter *pageSplitter(TFormMain &form, const char *listName) {
        auto *list = child<QTreeWidget>(form, listName);
        return list ? qobject_cast<QSplitter *>(list->parentWidget()) : nullptr;
    }

  private slots:
    void initTestCase() {
        home.Begin([this](const QString &text) { messages << text; });
    }

    void init() {
        QVERIFY(home.Renew());
        messages.clear();
    }

    void cleanup() { SwitchLanguage({}); }

    void layoutKeptAcrossStarts() {
        QRect geometry;
        QList<int> manualSizes;
        {
            // The braces end the first window's life before the second is built, as between two
            // real starts.
            const auto form = newForm();
            form->show();
            QVERIFY(QTest::qWaitForWindowExposed(form.get()));
            form->setGeometry(40, 50, 760, 480);
            QSplitter *manual = pageSplitter(*form, "ListViewManual");
            QVERIFY(manual);
            manual->setSizes({150, 200});
            // The splitter shares out the height it really has, so the sizes it took can differ
            // from 150 and 200. They are read back, as is the geometry further on, which a window
            // manager may change.
            manualSizes = manual->sizes();
            // 321 and 123 differ from the default widths of 180 and 250, so a second window that
            // restored nothing would fail.
            child<QTreeWidget>(*form, "ListViewManual")->setColumnWidth(0, 321);
            child<QTreeWidget>(*form, "ListViewWatcher")->setColumnWidth(1, 123);
            geometry = form->geometry();
            QVERIFY(form->close());
        }
        const auto form = newForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(form->geometry(), geometry);
        QCOMPARE(child<QTreeWidget>(*form, "ListViewManual")->columnWidth(0), 321);
        QCOMPARE(child<QTreeWidget>(*form, "ListViewWatcher")->columnWidth(1), 123);
        QCOMPARE(pageSplitter(*form, "ListViewManual")->sizes(), manualSizes);
    }

    void brokenLayoutFallsBack_data() {
        QTest::addColumn<QString>("value");
        // Three ways for stored data to be useless: nothing there, text that isn't base64, and
        // proper base64 whose bytes are no saved layout.
        QTest::newRow("empty") << QString();
        QTest::newRow("not base64") << QStringLiteral("%%%not base64%%%");
        QTest::newRow("base64 of garbage") << QString::fromLatin1(QByteArray("garbage").toBase64());
    }
    void brokenLayoutFallsBack() {
        QFETCH(QString, value);
        // The six entries are broken together, and the checks take a sample: the window size and
        // one column of each list.
        for (const char *key : {"Window Geometry", "Window State", "Manual List Columns",
                                "Watch List Columns", "Manual Splitter", "Watch Splitter"})
            writeSetting(QString::fromLatin1(key), value);
        const auto form = newForm();
        QCOMPARE(form->size(), QSize(927, 565));
        QCOMPARE(child<QTreeWidget>(*form, "ListViewManual")->columnWidth(0), 180);
        QCOMPARE(child<QTreeWidget>(*form, "ListViewWatcher")->columnWidth(1), 250);
    }

    void spaceTogglesTheCurrentRow_data() {
        QTest::addColumn<QString>("listName");
        QTest::addColumn<int>("column");
        QTest::newRow("batch list, first column") << "ListViewManual" << 0;
        // The check box is in column 0. With another column current, Qt's own handling of Space
        // finds no box there, so this case shows that the list passes the key on to the row's box.
        QTest::newRow("batch list, another column") << "ListViewManual" << 3;
        QTest::newRow("watch list, first column") << "ListViewWatcher" << 0;
        QTest::newRow("watch list, another column") << "ListViewWatcher" << 2;
    }
    void spaceTogglesTheCurrentRow() {
        QFETCH(QString, listName);
        QFETCH(int, column);
        const auto form = newForm();
        addJob(*form, "a.txt", "Same File Path");
        addJob(*form, "b.txt", "Same File Path");
        addWatch(*form, "a");
        addWatch(*form, "b");
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        auto *list = form->findChild<QTreeWidget *>(listName);
        QVERIFY(list);
        // A list on the hidden page can't take the focus, so its page comes to the front first.
        form->findChild<QTabWidget *>("PageControl1")
            ->setCurrentIndex(listName == "ListViewManual" ? 0 : 1);
        list->setFocus();
        QTreeWidgetItem *row = list->topLevelItem(1);
        list->setCurrentItem(row, column);
        const Qt::CheckState before = row->checkState(0);
        QTest::keyClick(list, Qt::Key_Space);
        QVERIFY(row->checkState(0) != before);
        QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Unchecked);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(row->checkState(0), before);
    }

    void menusHaveUniqueAccessKeys_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("menu");
        for (const char *language : {"en", "de"})
            for (const char *menu : {"MainMenu1", "File1", "Edit1", "Manual1", "Watch1", "Option1",
                                     "ChangeGUILanguage1", "Help1", "PopupMenuWatch"})
                QTest::addRow("%s %s", language, menu) << language << menu;
    }
    void menusHaveUniqueAccessKeys() {
        QFETCH(QString, language);
        QFETCH(QString, menu);
        const auto form = newForm();
        form->SetGuiLanguage(language);
        // Looked up as a QWidget because the names cover both the menu bar and menus, which share
        // that base and its actions().
        auto *widget = form->findChild<QWidget *>(menu);
        QVERIFY(widget);
        QStringList taken;
        for (QAction *action : widget->actions()) {
            if (action->isSeparator())
                continue;
            int count = 0;
            const QChar key = AccessKey(action->text(), count);
            // Exactly one key per text: none leaves the entry out of reach by letter, and two
            // would be ambiguous. AccessKey gives upper case, so "&s" and "&S" clash in the check
            // below.
            QVERIFY2(count == 1, qPrintable(action->text()));
            QVERIFY2(!taken.contains(key), qPrintable(action->text()));
            taken << key;
        }
        QVERIFY(!taken.isEmpty());
    }

    void controlQQuits() {
        const auto form = newForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key_Q, Qt::ControlModifier);
        // The window may close some time after the key event returns, so this polls instead of
        // checking once.
        QTRY_VERIFY(!form->isVisible());
    }

    void errorLinesStandOut() {
        const auto form = newForm();
        auto *memo = child<QPlainTextEdit>(*form, "MemoManualLog");
        form->Core().Log.OnLine(QStringLiteral("converted a.doc"), false);
        form->Core().Log.OnLine(QStringLiteral("failed b.doc"), true);
        // A new log starts empty, so the first line is its first block. The colour sits in the
        // character format of the text fragment, not in the block, hence the way through
        // begin().fragment().
        const QTextBlock info = memo->document()->firstBlock();
        const QTextBlock error = info.next();
        QCOMPARE(error.text(), QStringLiteral("failed b.doc"));
        QCOMPARE(error.begin().fragment().charFormat().foreground().color(), QColor(Qt::red));
        QVERIFY(info.begin().fragment().charFormat().foreground().color() != QColor(Qt::red));
        // The next line is plain again.
        form->Core().Log.OnLine(QStringLiteral("converted c.doc"), false);
        // Text inserted at a cursor takes on the format found there, so red could run on from the
        // error line into this one.
        QVERIFY(
            memo->document()->lastBlock().begin().fragment().charFormat().foreground().color() !=
            QColor(Qt::red));
    }

    void logFollowsNewLinesAfterAResize_data() {
        QTest::addColumn<bool>("scrolledUp");
        QTest::newRow("at the end") << false;
        QTest::newRow("scrolled up") << true;
    }
    void logFollowsNewLinesAfterAResize() {
        QFETCH(bool, scrolledUp);
        const auto form = newForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        auto *memo = child<QPlainTextEdit>(*form, "MemoManualLog");
        for (int line = 0; line < 200; ++line)
            form->Core().Log.OnLine(QStringLiteral("line %1").arg(line), false);
        QScrollBar *bar = memo->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        if (scrolledUp)
            bar->setValue(10);
        // A lower box holds fewer lines, so the maximum grows while the value may stay. Comparing
        // the two when the next line arrives would then take a user at the end for one who had
        // scrolled up, and the log would stop following.
        form->resize(form->width(), form->height() - 150);
        QApplication::processEvents();
        form->Core().Log.OnLine(QStringLiteral("the last line"), false);
        QApplication::processEvents();
        if (scrolledUp)
            QCOMPARE(bar->value(), 10);
        else
            QCOMPARE(bar->value(), bar->maximum());
    }

    void cutCellsShowTheirTextAsToolTip_data() {
        QTest::addColumn<QString>("listName");
        QTest::addColumn<int>("columnWidth");
        QTest::addColumn<bool>("tipShown");
        QTest::newRow("batch list, cut") << "ListViewManual" << 40 << true;
        QTest::newRow("batch list, whole") << "ListViewManual" << 2000 << false;
        QTest::newRow("watch list, cut") << "ListViewWatcher" << 40 << true;
        QTest::newRow("watch list, whole") << "ListViewWatcher" << 2000 << false;
    }
    void cutCellsShowTheirTextAsToolTip() {
        QFETCH(QString, listName);
        QFETCH(int, columnWidth);
        QFETCH(bool, tipShown);
        const auto form = newForm();
        addJob(*form, "a-rather-long-document-name-for-its-column.txt", "Same File Path");
        addWatch(*form, "a-rather-long-folder-name-for-its-column");
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        auto *list = form->findChild<QTreeWidget *>(listName);
        form->findChild<QTabWidget *>("PageControl1")
            ->setCurrentIndex(listName == "ListViewManual" ? 0 : 1);
        list->setColumnWidth(0, columnWidth);
        QTreeWidgetItem *row = list->topLevelItem(0);
        const QPoint at = list->visualItemRect(row).topLeft() + QPoint(10, 4);
        QToolTip::hideText();
        // Item views get their help events through the viewport, so the event is sent there with a
        // position relative to it; the global position is for placing the tip on the screen.
        QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &help);
        if (tipShown) {
            QTRY_VERIFY(QToolTip::isVisible());
            QCOMPARE(QToolTip::text(), row->text(0));
        } else {
            QVERIFY(!QToolTip::isVisible());
        }
        QToolTip::hideText();
    }

    void firstFileFilterHoldsEveryConvertedMask() {
        const QStringList filters = FileDialogFilterList();
        QCOMPARE(filters.first(),
                 QStringLiteral("All supported documents (*.doc *.docx *.rtf *.txt)"));
        const QString first = filters.first();
        // The first entry of OfferedFileMasks() is one string of masks joined by semicolons.
        // Checking them one by one makes a mask that is offered there but absent from the dialog's
        // filter fail by name.
        for (const QString &mask : OfferedFileMasks().first().split(u';'))
            QVERIFY2(first.contains(mask), qPrintable(mask));
        // The others follow, each once.
        QCOMPARE(filters.size(), QSet<QString>(filters.cbegin(), filters.cend()).size());
        QVERIFY(filters.last().endsWith(QStringLiteral("(*)")));
    }

    void languagesInTheirOwnName_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("English window") << "en";
        QTest::newRow("German window") << "de";
    }
    void languagesInTheirOwnName() {
        QFETCH(QString, language);
        const auto form = newForm();
        form->SetGuiLanguage(language);
        QStringList names;
        // Pairs the shown name with the language code in the action's data, so a wrong name, code
        // or order fails. The access key is taken out because it isn't part of the name.
        for (QAction *item : child<QMenu>(*form, "ChangeGUILanguage1")->actions())
            names << WithoutAccessKeys(item->text()) + "=" + item->data().toString();
        QCOMPARE(names, QStringList({"English=en", "Deutsch=de"}));
    }

    void destinationDialogOpensOnTheRowsDestination_data() {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<bool>("samePath");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("same path") << "Same File Path" << true << QString() << "*";
        QTest::newRow("folder") << "/srv/pages" << false << "/srv/pages"
                                << "*";
        // "[Specified File]" parts the folder from the name pattern: here the folder is
        // "/srv/pages" and the pattern "*_%Y". Without that mark the pattern is "*", as in the row
        // before.
        QTest::newRow("folder and name pattern")
            << "/srv/pages[Specified File]*_%Y" << false << "/srv/pages"
            << "*_%Y";
        // The tree prefix must not show up in the folder box; that it isn't lost is checked by
        // comparing the whole destination at the end.
        QTest::newRow("folder with its tree")
            << "[With Same File Tree]/srv/pages[Specified File]*_%Y" << false << "/srv/pages"
            << "*_%Y";
        QTest::newRow("same path and name pattern")
            << "Same File Path[Specified File]web_*" << true << QString() << "web_*";
    }
    void destinationDialogOpensOnTheRowsDestination() {
        QFETCH(QString, spec);
        QFETCH(bool, samePath);
        QFETCH(QString, folder);
        QFETCH(QString, pattern);
        const auto form = newForm();
        // The two rows differ in folder and pattern because the form hands out one dialog for
        // both: values left over from the first would show up in the second.
        addJob(*form, "a.txt", "/elsewhere[Specified File]other_*");
        addJob(*form, "b.txt", spec);
        TFormSetDestPath &dialog = form->FormSetDestPath();
        TJobListView &view = form->JobListView();
        // The first row's destination is in the dialog before the second opens.
        view.RunDialog = [](QDialog &) { return int(QDialog::Rejected); };
        view.EditDestination(view.listView()->topLevelItem(0));
        bool shownSamePath = false;
        QString shownFolder;
        QString shownPattern;
        // RunDialog is called in place of a modal run, which would block the test. The values are
        // stored and compared later, because QCOMPARE returns without a value and can't be used in
        // a lambda that returns int.
        view.RunDialog = [&](QDialog &) {
            shownSamePath = child<QRadioButton>(dialog, "RadioButtonSourceFilePath")->isChecked();
            shownFolder = child<QLineEdit>(dialog, "EditDestPath")->text();
            shownPattern =
                dialog.findChild<QComboBox *>("ComboBoxSpecialDestFileName")->currentText();
            return int(QDialog::Accepted);
        };
        view.EditDestination(view.listView()->topLevelItem(1));
        QCOMPARE(shownSamePath, samePath);
        if (!samePath)
            QCOMPARE(shownFolder, folder);
        QCOMPARE(shownPattern, pattern);
        // Accepted unchanged, the row keeps its destination.
        QCOMPARE(form->Core().JobList.entries.at(1).destinationSpec, spec);
    }

    void setCommandEditsTheCurrentRowsDestination() {
        const auto form = newForm();
        addJob(*form, "a.txt", "Same File Path");
        addJob(*form, "b.txt", "Same File Path");
        TJobListView &view = form->JobListView();
        view.listView()->setCurrentItem(view.listView()->topLevelItem(1));
        int runs = 0;
        view.RunDialog = [&](QDialog &dialog) {
            ++runs;
            // Changing the folder text alone must take the row off "Same File Path"; the test
            // doesn't touch the radio buttons.
            child<QLineEdit>(dialog, "EditDestPath")->setText(home.filePath("out"));
            return int(QDialog::Accepted);
        };
        QAction *set = child<QAction>(*form, "Set1");
        QVERIFY(set);
        QVERIFY(set->isVisible());
        QCOMPARE(set->shortcut(), QKeySequence(Qt::Key_F8));
        // Triggering the action takes the same path as the menu entry or F8, and the run count
        // shows that the dialog opened once.
        set->trigger();
        QCOMPARE(runs, 1);
        QCOMPARE(form->Core().JobList.entries.at(0).destinationSpec,
                 QStringLiteral("Same File Path"));
        QCOMPARE(form->Core().JobList.entries.at(1).destinationSpec, home.filePath("out"));
    }
};

QTEST_MAIN(TestWindowPolish)
#include "test_windowpolish.moc"
