/*
 * Checks the watch list in memory, its loading from and saving to watcher.ini, and the lock file
 * beside it. A test builds a TWatchList or writes raw bytes, calls the list or the load and save
 * functions, and compares rows as flat lists of texts or the file byte for byte. The tests share
 * one temporary folder and mostly one path in it, so init clears that path and the catalog lookup
 * first. The lookup, the resource folder override and the environment are process-wide, so tests
 * that change them also put them back or rely on init to do so.
 */
#include "watcher/watchlist.h"

#include "jobs/destination.h"
#include "support/appfolders.h"

#include "support/catalog.h"
#include "tests/common/smalltmpfs.h"
#include "tests/common/watchstatus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A row's saved fields and its status, in file order.
QStringList RowTexts(const TWatchRow &row) {
    // These six texts stand in the order of a record's lines in the file, so expected rows can be
    // read against the raw bytes. The status follows at index 6, and roundTrip addresses it by
    // that number.
    const QStringList saved = {row.checked ? "1" : "0", row.sourcePath, row.destinationSpec,
                               row.filterField,         row.subFolder,  row.destFormat};
    // The status text depends on the catalog lookup in force. Expected rows that end in "idle"
    // hold because init has emptied the lookup.
    return saved + QStringList{ShownWatchStatus(row.status)};
}

// One comparison of the result checks the number of rows, their order and their fields together.
QList<QStringList> AllRowTexts(const TWatchList &list) {
    QList<QStringList> texts;
    for (const TWatchRow &row : list.rows)
        texts << RowTexts(row);
    return texts;
}

// A file that cannot be opened gives the same empty array as an empty file, so only a comparison
// with non-empty bytes also proves that the file is there.
QByteArray ReadBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening for writing alone truncates, so the bytes replace whatever the file held. The file is
// closed when the helper returns, so a load that follows sees them all. A failed check leaves this
// helper, not the test that called it.
void WriteBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(bytes);
}

// Three rows of every kind of field: checked and not, with and without
// exclude words and sub-folders, an empty destination format, non-ASCII text.
void FillSampleList(TWatchList &list) {
    // The bytes in saveWritesTheFileFormat and the row numbers in roundTrip follow these rows and
    // their order; change them together.
    list.AddWatchRow(true, "/home/ann/inbox", "Same File Path", "*.doc;*.docx;*.rtf;*.txt", "",
                     "Yes", "HTML Document");
    // The empty destination format must still take up a line in the file, or each row after this
    // one would be read one line off.
    list.AddWatchRow(false, "/srv/Äpfel & Birnen", "[With Same File Tree]/srv/out", "*.doc",
                     "backup;old", "No", "");
    list.AddWatchRow(true, "/data/w", "/data/out[Specified File]<name>.htm", "*.*", "~*", "Yes",
                     "Web Page, Filtered");
}

} // namespace

// The folder lives as long as the test object, not one test. Files made under names other than
// watcher.ini stay for later tests unless the test that made them removes them.
class TestWatchList : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

    QString iniPath() const { return tmp.filePath("watcher.ini"); }

  private slots:
    // Runs before each test function and each data row, so no row sees the file of the row before
    // it.
    void init() {
        // A missing file is no problem here, the result is ignored. The removal matters to
        // symbolicLinkIsRefused, since QFile::link does not replace an existing name.
        QFile::remove(iniPath());
        SetCatalogLookup({});
    }
    // init resets the lookup before a test, not after it, so this clears one left by the last test
    // to run.
    void cleanupTestCase() { SetCatalogLookup({}); }

    // The columns are the stored field, the exclude words and filter read from it, and the field
    // composed again from those two parts. The last differs from the first where the markers held
    // nothing or the start marker was absent.
    void filterFieldReadBack_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("excludeWords");
        QTest::addColumn<QString>("filterText");
        QTest::addColumn<QString>("storedBack");

        QTest::newRow("words and filter") << "<-backup;old->*.doc"
                                          << "backup;old"
                                          << "*.doc"
                                          << "<-backup;old->*.doc";
        QTest::newRow("filter alone") << "*.doc;*.rtf"
                                      << ""
                                      << "*.doc;*.rtf"
                                      << "*.doc;*.rtf";
        // Empty words are composed without markers, so the four characters "<-->" are gone after
        // one reading and writing.
        QTest::newRow("nothing between the markers") << "<-->*.doc"
                                                     << ""
                                                     << "*.doc"
                                                     << "*.doc";
        QTest::newRow("empty field") << ""
                                     << ""
                                     << ""
                                     << "";
        // Without "->" there is no word part at all: the whole field, its "<-" included, is the
        // filter.
        QTest::newRow("no end marker") << "<-backup"
                                       << ""
                                       << "<-backup"
                                       << "<-backup";
        // The text before "->" goes to neither part here. "backup->*.doc" gives no words and the
        // filter "*.doc", so "backup" is lost when the field is composed again.
        QTest::newRow("no start marker") << "backup->*.doc"
                                         << ""
                                         << "*.doc"
                                         << "*.doc";
        // The first "->" ends the words: "<-a->b->c" splits into "a" and "b->c", and joining them
        // gives the same field back.
        QTest::newRow("second end marker stays in the filter") << "<-a->b->c"
                                                               << "a"
                                                               << "b->c"
                                                               << "<-a->b->c";
        // An empty filter does not drop the markers; only empty words do.
        QTest::newRow("words and no filter") << "<-tmp->"
                                             << "tmp"
                                             << ""
                                             << "<-tmp->";
    }
    void filterFieldReadBack() {
        QFETCH(QString, field);
        QFETCH(QString, excludeWords);
        QFETCH(QString, filterText);
        QFETCH(QString, storedBack);

        QCOMPARE(FilterFieldExcludeWords(field), excludeWords);
        QCOMPARE(FilterFieldFilterText(field), filterText);
        // The filter comes first in the arguments and the exclude words second, the reverse of
        // their order in the stored field.
        QCOMPARE(ComposeFilterField(FilterFieldFilterText(field), FilterFieldExcludeWords(field)),
                 storedBack);
    }

    // A status is shown in the GUI language current when it is shown; a
    // switch of the language changes the text, not whether the watch runs.
    void shownStatusFollowsTheLanguage_data() {
        // The state travels as an int and is cast back in the test, so the column needs no meta
        // type for the enum.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");

        QTest::newRow("idle") << int(TWatchState::Idle) << "" << false << "idle"
                              << "untätig";
        QTest::newRow("watching") << int(TWatchState::Watching) << "" << true << "watching"
                                  << "überwache";
        // A detail on a watching row is appended after a colon, and the row still counts as
        // running. Only the state word is translated; the detail is shown as given.
        QTest::newRow("watching part of the folders")
            << int(TWatchState::Watching) << "Cannot watch /in/full" << true
            << "watching: Cannot watch /in/full"
            << "überwache: Cannot watch /in/full";
        QTest::newRow("converting")
            << int(TWatchState::Converting) << "/in/a b.doc" << true << "converting /in/a b.doc"
            << "konvertiere /in/a b.doc";
        // A byte that is not valid UTF-8 is held in the string as a lone surrogate, 0xDC00 plus
        // the byte. Here 0xDCE9 less 0xDC00 is 0xE9, shown as the four characters \xe9.
        QTest::newRow("converting a name that is not UTF-8")
            << int(TWatchState::Converting) << "/in/a" + QString(QChar(0xDCE9)) + ".doc" << true
            << "converting /in/a\\xe9.doc"
            << "konvertiere /in/a\\xe9.doc";
    }
    void shownStatusFollowsTheLanguage() {
        QFETCH(int, state);
        QFETCH(QString, detail);
        QFETCH(bool, running);
        QFETCH(QString, english);
        QFETCH(QString, german);

        TWatchList list;
        list.AddWatchRow(true, "/in", "/out", "*.doc", "", "No", "HTML");
        const TWatchStatus status{TWatchState(state), detail};
        // The status is set once, before the language changes. The German text further down can
        // therefore only come from translating at the time of showing, not from a stored text.
        list.SetWatchStatus(0, status);
        QCOMPARE(ShownWatchStatus(list.WatchStatus(0)), english);
        QCOMPARE(list.IsWatchRunning(0), running);

        // The parameter and the hash hide the fetched texts of the same names. A text without an
        // entry comes back as it is, and the function captures nothing, so it stays valid after
        // the test returns.
        SetCatalogLookup([](const QString &english) {
            const QHash<QString, QString> german = {
                {"idle", "untätig"}, {"watching", "überwache"}, {"converting", "konvertiere"}};
            return german.value(english, english);
        });
        QCOMPARE(ShownWatchStatus(list.WatchStatus(0)), german);
        // The stored status compares equal after the switch, so code that compares states does not
        // depend on the language.
        QCOMPARE(list.WatchStatus(0), status);
        QCOMPARE(list.IsWatchRunning(0), running);
    }

    void addWatchRowComposesAndSelects() {
        TWatchList list;
        list.AddWatchRow(true, "/a", "Same File Path", "*.doc", "", "Yes", "HTML Document");
        // The first row gets a status other than idle so that the second add can be seen to leave
        // it alone.
        list.SetWatchStatus(0, WatchingStatus);
        const TWatchId id = list.AddWatchRow(false, "/b", "/out", "*.rtf", "old", "yes", "Text");

        QCOMPARE(list.count(), 2);
        // The exclude words are folded into the filter field, and the sub-folder word "yes" in
        // lower case is stored as "No": case counts when a row is added.
        QCOMPARE(RowTexts(list.rows.at(1)),
                 QStringList({"0", "/b", "/out", "<-old->*.rtf", "No", "Text", "idle"}));
        QCOMPARE(list.rows.at(0).subFolder, QString("Yes"));
        QCOMPARE(list.rows.at(0).status, WatchingStatus);
        // Adding moves both selection and focus to the new row, so the row selected before must
        // lose its mark.
        QVERIFY(!list.rows.at(0).selected);
        QVERIFY(list.rows.at(1).selected);
        QCOMPARE(list.FocusedRow(), 1);
        QCOMPARE(list.IndexOfWatch(id), 1);
        QVERIFY(!list.WatchMonitor(1));
    }

    // The update replaces the settings and puts the status back to idle, while the id, the monitor
    // and the focus stay with the row.
    void updateWatchRowOverwritesSettingsOnly() {
        TWatchList list;
        const TWatchId id = list.AddWatchRow(true, "/a", "/out", "*.doc", "", "Yes", "HTML");
        list.AddWatchRow(true, "/b", "/out", "*.doc", "", "Yes", "HTML");
        // Adding the second row took the focus to row 1, so it is set back to show that the update
        // does not move it.
        list.SetFocusedRow(0);
        // Declared after the list, the monitor is destroyed before it. The list copes with that,
        // as monitorReferenceClearsWhenDestroyed shows.
        QObject monitor;
        list.SetWatchMonitor(0, &monitor);
        list.SetWatchStatus(0, WatchingStatus);

        list.UpdateWatchRow(0, false, "/c", "Same File Path", "*.txt", "bak", "yes", "Text");

        // The sub-folder word is stored here as given, "yes", whereas AddWatchRow turns the same
        // word into "No".
        QCOMPARE(RowTexts(list.rows.at(0)),
                 QStringList({"0", "/c", "Same File Path", "<-bak->*.txt", "yes", "Text", "idle"}));
        QCOMPARE(list.WatchMonitor(0), &monitor);
        QCOMPARE(list.rows.at(0).id, id);
        // Focus and selection are separate: the row ends with the focus and without the selection
        // mark.
        QVERIFY(!list.rows.at(0).selected);
        QCOMPARE(list.FocusedRow(), 0);
    }

    // Row numbers shift when a row above is deleted, so code that holds on to a watch across edits
    // needs its id and looks the row up with IndexOfWatch.
    void idsSurviveDeletes() {
        TWatchList list;
        QList<TWatchId> ids;
        for (const char *path : {"/a", "/b", "/c", "/d"})
            ids << list.AddWatchRow(true, path, "/out", "*.doc", "", "No", "HTML");
        QCOMPARE(QSet<TWatchId>(ids.cbegin(), ids.cend()).size(), 4);
        // 0 is not given to a row, so it can stand for no watch; looked up below, it gives -1 like
        // a deleted id.
        QVERIFY(!ids.contains(0));
        list.SetFocusedRow(2);

        // Deleting row 1 of /a, /b, /c, /d moves /c from 2 to 1 and /d from 3 to 2. The focus was
        // on /c and follows it to 1.
        list.DeleteWatchRow(1);
        QCOMPARE(list.IndexOfWatch(ids[0]), 0);
        QCOMPARE(list.IndexOfWatch(ids[1]), -1);
        QCOMPARE(list.IndexOfWatch(ids[2]), 1);
        QCOMPARE(list.IndexOfWatch(ids[3]), 2);
        QCOMPARE(list.WatchSourcePath(list.IndexOfWatch(ids[2])), QString("/c"));
        QCOMPARE(list.FocusedRow(), 1);

        // Row 1 is now /c, the focused row itself. Its deletion leaves no row focused, rather than
        // passing the focus to /d.
        list.DeleteWatchRow(1);
        QCOMPARE(list.FocusedRow(), -1);
        QCOMPARE(list.IndexOfWatch(ids[2]), -1);
        QCOMPARE(list.IndexOfWatch(0), -1);

        // A new row never takes a deleted row's id, not even in another list.
        TWatchList other;
        // Were ids counted afresh in each list, this first row of a second list would get the same
        // id as /a.
        const TWatchId fresh = other.AddWatchRow(true, "/e", "/out", "*.doc", "", "No", "HTML");
        QVERIFY(!ids.contains(fresh));
        QCOMPARE(list.IndexOfWatch(fresh), -1);
    }

    // The row starts with a value in each field that differs from the one set below, so a setter
    // without effect would be noticed.
    void accessorsReadAndWriteTheirField() {
        TWatchList list;
        list.AddWatchRow(false, "/a", "/out", "*.doc", "", "No", "HTML");
        QVERIFY(!list.IsWatchRunning(0));
        QVERIFY(!list.WatchesSubFolders(0));

        list.SetWatchChecked(0, true);
        list.SetWatchSourcePath(0, "/src");
        list.SetWatchDestination(0, "[With Same File Tree]/dest");
        list.SetWatchFilter(0, "*.rtf", "draft*");
        list.SetWatchSubFolder(0, "Yes");
        list.SetWatchDestFormat(0, "Text");
        list.SetWatchStatus(0, ConvertingStatus("/src/x.rtf"));

        QVERIFY(list.WatchChecked(0));
        QCOMPARE(list.WatchSourcePath(0), QString("/src"));
        QCOMPARE(list.WatchDestination(0), QString("[With Same File Tree]/dest"));
        // SetWatchFilter takes filter and words apart and stores them as one field; the two
        // readers below split that field again.
        QCOMPARE(list.WatchFilterField(0), QString("<-draft*->*.rtf"));
        QCOMPARE(list.WatchFilterText(0), QString("*.rtf"));
        QCOMPARE(list.WatchExcludeWords(0), QString("draft*"));
        QCOMPARE(list.WatchSubFolder(0), QString("Yes"));
        QVERIFY(list.WatchesSubFolders(0));
        QCOMPARE(list.WatchDestFormat(0), QString("Text"));
        QCOMPARE(list.WatchStatus(0), ConvertingStatus("/src/x.rtf"));
        QVERIFY(list.IsWatchRunning(0));

        // Setting the whole field replaces both parts, so the words "draft*" set earlier are gone.
        list.SetWatchFilterField(0, "*.doc");
        QCOMPARE(list.WatchExcludeWords(0), QString());
        QCOMPARE(list.WatchFilterText(0), QString("*.doc"));
    }

    void monitorReferenceClearsWhenDestroyed() {
        TWatchList list;
        list.AddWatchRow(true, "/a", "/out", "*.doc", "", "No", "HTML");
        // The list does not own the monitor. Whoever made it deletes it, and the row's reference
        // then reads as null instead of pointing to a destroyed object.
        auto *monitor = new QObject;
        list.SetWatchMonitor(0, monitor);
        QCOMPARE(list.WatchMonitor(0), monitor);
        delete monitor;
        QVERIFY(!list.WatchMonitor(0));
    }

    void changesAreReported() {
        TWatchList list;
        QList<int> changed;
        // The callback gets the number of the row that changed, or -1 when the rows as a whole
        // did, as after an add.
        list.Changed = [&changed](int row) { changed << row; };
        list.AddWatchRow(true, "/a", "/out", "*.doc", "", "No", "HTML");
        list.SetWatchStatus(0, WatchingStatus);
        list.SetWatchChecked(0, false);
        // The add reports -1, and the status and the check mark each report row 0.
        QCOMPARE(changed, QList<int>({-1, 0, 0}));

        changed.clear();
        // Between BeginUpdate and EndUpdate nothing is reported. The status change of row 0 and
        // the add then come out as a single -1, so a view redraws once.
        list.BeginUpdate();
        list.SetWatchStatus(0, IdleStatus);
        list.AddWatchRow(true, "/b", "/out", "*.doc", "", "No", "HTML");
        QVERIFY(changed.isEmpty());
        list.EndUpdate();
        QCOMPARE(changed, QList<int>({-1}));
    }

    // The sub-folder word is stored in English whatever the GUI language, and
    // one an earlier version stored in the GUI language is read as well.
    void subFolderWordStoredInEnglish() {
        // The lookup must be in place before the rows are added, since the word is turned into
        // English at that moment.
        SetCatalogLookup([](const QString &english) {
            const QHash<QString, QString> german = {
                {"Yes", "Ja"}, {"No", "Nein"}, {"idle", "untätig"}};
            return german.value(english, english);
        });
        TWatchList list;
        list.AddWatchRow(true, "/a", "/out", "*.doc", "", "Ja", "HTML");
        // The English word is understood under a German lookup too, so a stored word can be passed
        // back in.
        list.AddWatchRow(true, "/b", "/out", "*.doc", "", "Yes", "HTML");
        QCOMPARE(list.WatchSubFolder(0), QString("Yes"));
        QVERIFY(list.WatchesSubFolders(0));
        // ShownYesNo is the way back: the stored "Yes" becomes "Ja" for display and the row keeps
        // its English word.
        QCOMPARE(ShownYesNo(list.WatchSubFolder(0)), QString("Ja"));
        QCOMPARE(list.WatchSubFolder(1), QString("Yes"));
        list.AddWatchRow(true, "/c", "/out", "*.doc", "", "Nein", "HTML");
        QCOMPARE(list.WatchSubFolder(2), QString("No"));
        QCOMPARE(ShownYesNo(list.WatchSubFolder(2)), QString("Nein"));
        QCOMPARE(list.WatchStatus(0), IdleStatus);
        QCOMPARE(ShownWatchStatus(list.WatchStatus(0)), QString("untätig"));
        QVERIFY(!list.IsWatchRunning(0));
    }

    void saveWritesTheFileFormat() {
        TWatchList list;
        FillSampleList(list);
        // A status other than idle is set to show that it leaves no trace in the bytes.
        list.SetWatchStatus(0, WatchingStatus);
        SaveWatchList(iniPath(), list);

        // The header gives the number of rows, and each row is six lines ended by CR LF, in UTF-8:
        // "Ä" is C3 84. The escape \x84 ends there because "p" is no hexadecimal digit. The second
        // row's empty format is the bare line break after "No".
        const QByteArray expected =
            "record count2=3\r\n"
            "1\r\n/home/ann/inbox\r\nSame File Path\r\n"
            "*.doc;*.docx;*.rtf;*.txt\r\nYes\r\nHTML Document\r\n"
            "0\r\n/srv/\xC3\x84pfel & Birnen\r\n[With Same File Tree]/srv/out\r\n"
            "<-backup;old->*.doc\r\nNo\r\n\r\n"
            "1\r\n/data/w\r\n/data/out[Specified File]<name>.htm\r\n"
            "<-~*->*.*\r\nYes\r\nWeb Page, Filtered\r\n";
        QCOMPARE(ReadBytes(iniPath()), expected);
    }

    void roundTrip() {
        TWatchList list;
        FillSampleList(list);
        list.SetWatchStatus(2, ConvertingStatus("/data/w/a.doc"));
        SaveWatchList(iniPath(), list);

        TWatchList loaded;
        LoadWatchList(iniPath(), loaded);
        QList<QStringList> expected = AllRowTexts(list);
        // Index 6 is the status. It is not in the file, so the row that was converting when saved
        // is idle when loaded.
        expected[2][6] = "idle";
        QCOMPARE(AllRowTexts(loaded), expected);
        for (int row = 0; row < loaded.count(); ++row)
            QVERIFY(!loaded.WatchMonitor(row));

        // Saving the loaded list again gives the same bytes.
        const QByteArray firstBytes = ReadBytes(iniPath());
        SaveWatchList(iniPath(), loaded);
        QCOMPARE(ReadBytes(iniPath()), firstBytes);
    }

    void emptyListRoundTrip() {
        // An empty list still writes its header, so the file is not left empty or absent.
        SaveWatchList(iniPath(), TWatchList());
        QCOMPARE(ReadBytes(iniPath()), QByteArray("record count2=0\r\n"));
        TWatchList loaded;
        LoadWatchList(iniPath(), loaded);
        QCOMPARE(loaded.count(), 0);
    }

    void saveReplacesAnEarlierFile() {
        // The old content is far longer than the new, 500 bytes against 47, so a save that did not
        // cut the file off would leave x's at the end.
        WriteBytes(iniPath(), QByteArray(500, 'x'));
        TWatchList list;
        list.AddWatchRow(true, "/a", "/out", "*.doc", "", "No", "HTML");
        SaveWatchList(iniPath(), list);
        QCOMPARE(ReadBytes(iniPath()),
                 QByteArray("record count2=1\r\n1\r\n/a\r\n/out\r\n*.doc\r\nNo\r\nHTML\r\n"));
    }

    // The folder of the path does not exist. The save makes no file there, and the row in memory
    // is not lost with it.
    void saveFailureIsSilent() {
        TWatchList list;
        list.AddWatchRow(true, "/a", "/out", "*.doc", "", "No", "HTML");
        const QString path = tmp.filePath("missing-folder/watcher.ini");
        SaveWatchList(path, list);
        QVERIFY(!QFile::exists(path));
        QCOMPARE(list.count(), 1);
    }

    // A full disk: the save fails with the file and the system's reason, and
    // the file stays as it was; a list that holds what the file holds needs
    // no write and succeeds.
    void saveOnAFullFolderLeavesTheFile() {
        // A small file system of its own can be filled up without touching the real disk. Where it
        // cannot be mounted the test is skipped with the reason.
        TSmallTmpfs disk;
        QString why;
        if (!disk.Mount(why))
            QSKIP(qPrintable(why));
        const QString path = disk.FilePath("watcher.ini");
        TWatchList list;
        FillSampleList(list);
        QString errorText;
        // The first save has to come before the disk is filled, as it needs room for the file the
        // rest of the test compares with.
        QCOMPARE(SaveWatchList(path, list, errorText), TStoreResult::Written);
        const QByteArray stored = ReadBytes(path);
        QVERIFY2(disk.Fill(why), qPrintable(why));

        QCOMPARE(SaveWatchList(path, list, errorText), TStoreResult::Unchanged);
        // The list gets shorter, yet saving it still fails: new content needs room of its own,
        // even when it is smaller than the old.
        list.DeleteWatchRow(1);
        QCOMPARE(SaveWatchList(path, list, errorText), TStoreResult::Failed);
        QVERIFY2(errorText.contains(path), qPrintable(errorText));
        QVERIFY2(errorText.contains("No space left on device"), qPrintable(errorText));
        QCOMPARE(ReadBytes(path), stored);
        // Hidden files are listed as well, so a partly written file left behind under a dotted
        // name would show up. Names come sorted, "fill" before "watcher.ini".
        QCOMPARE(QDir(disk.Path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"fill", "watcher.ini"}));
    }

    // A list file that cannot be read (here a folder at its name) loads no
    // row, and no save then puts the loaded, empty list in its place.
    void unreadableFileIsNeverWrittenOver() {
        const QString listFile = tmp.filePath("unreadable/watcher.ini");
        // The folder takes the place of the file. Unlike missing permissions, this also stops a
        // reader that runs as root.
        QVERIFY(QDir().mkpath(listFile));
        TWatchList list;
        TFormatList formats;
        AddFormatNode(formats, "HTML", "8", ".htm");
        QStringList problems;
        QVERIFY(!LoadWatchList(listFile, list, formats, problems));
        QCOMPARE(list.count(), 0);
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.first().contains(listFile), qPrintable(problems.first()));
        // The folder has to go before WriteBytes can make a file of the same name.
        QDir().rmdir(listFile);

        // Readable again, but the list in memory never held its rows.
        WriteBytes(listFile, "record count2=1\r\n1\r\n/a\r\n/out\r\n*.doc\r\nNo\r\nHTML\r\n");
        const QByteArray stored = ReadBytes(listFile);
        list.AddWatchRow(true, "/b", "/out", "*.doc", "", "No", "HTML");
        QString errorText;
        // The list remembers the failed load, so the save is refused although the file could be
        // read and written by now. Otherwise the row /a on disk would be replaced by /b alone.
        QCOMPARE(SaveWatchList(listFile, list, errorText), TStoreResult::Failed);
        QVERIFY2(errorText.contains(listFile), qPrintable(errorText));
        QCOMPARE(ReadBytes(listFile), stored);

        // The mark belongs to the list that failed to load, not to the path: a fresh list loads
        // the same file and may save it.
        TWatchList plain;
        QVERIFY(LoadWatchList(listFile, plain));
        QCOMPARE(plain.count(), 1);
        QVERIFY(!plain.fileUnreadable);
        QFile::remove(listFile);
        QVERIFY(LoadWatchList(listFile, plain)); // a missing file is an empty list
    }

    // A list file larger than a settings file holds is not read into memory:
    // it loads no row, says why, and no save writes over it.
    void oversizedFileIsNeitherReadNorWrittenOver() {
        const QString listFile = tmp.filePath("watcher.ini");
        WriteBytes(listFile, "record count2=1\r\n1\r\n/a\r\n/out\r\n*.doc\r\nNo\r\nHTML\r\n");
        QFile grown(listFile);
        // The valid header and row stay at the start of the grown file, so its size is the one
        // reason left to refuse it.
        QVERIFY(grown.resize(MaxSettingsFileBytes * 5));
        TWatchList list;
        TFormatList formats;
        AddFormatNode(formats, "HTML", "8", ".htm");
        QStringList problems;
        QVERIFY(!LoadWatchList(listFile, list, formats, problems));
        QCOMPARE(list.count(), 0);
        // Five times the limit is shown as 5.0 MB against 1.0 MB. The whole list is compared, so
        // no second line, such as one about a row, may follow.
        QCOMPARE(problems, QStringList{"Error, " + listFile +
                                       " cannot be read: it is 5.0 MB, more than a settings file "
                                       "holds (1.0 MB)"});
        list.AddWatchRow(true, "/b", "/out", "*.doc", "", "No", "HTML");
        QString errorText;
        QCOMPARE(SaveWatchList(listFile, list, errorText), TStoreResult::Failed);
        // The size stands in for the content here: a save that went through would leave a file of
        // a few dozen bytes.
        QCOMPARE(QFileInfo(listFile).size(), MaxSettingsFileBytes * 5);
        QFile::remove(listFile);
    }

    // A symbolic link at the name is neither written through nor replaced.
    void symbolicLinkIsRefused() {
        const QString target = tmp.filePath("elsewhere.ini");
        WriteBytes(target, "record count2=0\r\n");
        // The existing file comes first and the name of the link second.
        QVERIFY(QFile::link(target, iniPath()));
        TWatchList list;
        list.AddWatchRow(true, "/a", "/out", "*.doc", "", "No", "HTML");
        QString errorText;
        QCOMPARE(SaveWatchList(iniPath(), list, errorText), TStoreResult::Failed);
        QVERIFY2(errorText.contains("symbolic link"), qPrintable(errorText));
        // The unchanged target shows that nothing was written through the link, and the next check
        // that the link itself was not swapped for a file.
        QCOMPARE(ReadBytes(target), QByteArray("record count2=0\r\n"));
        QVERIFY(QFileInfo(iniPath()).isSymLink());
        // Removing the link leaves its target, which needs a removal of its own.
        QFile::remove(iniPath());
        QFile::remove(target);
    }

    void loadFormats_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<QStringList>>("rows");

        using Rows = QList<QStringList>;
        // The header is recognised whatever its case.
        QTest::newRow("capital header")
            << QByteArray("RECORD COUNT2=1\r\n1\r\n/a\r\n/out\r\n*.doc\r\nYes\r\nHTML\r\n")
            << Rows{{"1", "/a", "/out", "*.doc", "Yes", "HTML", "idle"}};
        QTest::newRow("line feeds only")
            << QByteArray("record count2=1\n0\n/a\n/out\n<-bak->*.doc\nNo\nHTML\n")
            << Rows{{"0", "/a", "/out", "<-bak->*.doc", "No", "HTML", "idle"}};
        // A lone carriage return ends a line, and a last line without a break still counts, or the
        // row would be one line short of six.
        QTest::newRow("carriage returns only, no final break")
            << QByteArray("record count2=1\r1\r/a\r/out\r*.doc\rYes\rHTML")
            << Rows{{"1", "/a", "/out", "*.doc", "Yes", "HTML", "idle"}};
        // The header without the 2 marks records of five lines, which have no destination format;
        // it is loaded as empty.
        QTest::newRow("previous header, 5 lines per record")
            << QByteArray("record count=2\r\n"
                          "1\r\n/a\r\n/out\r\n<-old->*.doc\r\nYes\r\n"
                          "0\r\n/b\r\nSame File Path\r\n*.rtf\r\nNo\r\n")
            << Rows{{"1", "/a", "/out", "<-old->*.doc", "Yes", "", "idle"},
                    {"0", "/b", "Same File Path", "*.rtf", "No", "", "idle"}};
        // Without a header the first line is already a check mark, and the number of rows comes
        // from the lines: 12 lines of 4 each make 3 rows. The sub-folder field becomes "No" and
        // the format empty.
        QTest::newRow("no header, 4 lines per record")
            << QByteArray("1\r\n/a\r\n/out\r\n*.doc\r\n"
                          "0\r\n/b\r\nSame File Path\r\n<-x->*.rtf\r\n"
                          "1\r\n/c\r\n/out2\r\n*.txt\r\n")
            << Rows{{"1", "/a", "/out", "*.doc", "No", "", "idle"},
                    {"0", "/b", "Same File Path", "<-x->*.rtf", "No", "", "idle"},
                    {"1", "/c", "/out2", "*.txt", "No", "", "idle"}};
        // Only the exact word counts, so "yes" loads as "No". The load with a list of formats
        // skips such a row instead.
        QTest::newRow("sub-folder in lower case")
            << QByteArray("record count2=1\r\n1\r\n/a\r\n/out\r\n*.doc\r\nyes\r\nHTML\r\n")
            << Rows{{"1", "/a", "/out", "*.doc", "No", "HTML", "idle"}};
        // The line is compared as a whole: " 1" with its space and "2" both load as unchecked.
        QTest::newRow("only exactly 1 is checked")
            << QByteArray("record count2=2\r\n"
                          " 1\r\n/a\r\n/out\r\n*.doc\r\nNo\r\nHTML\r\n"
                          "2\r\n/b\r\n/out\r\n*.doc\r\nNo\r\nHTML\r\n")
            << Rows{{"0", "/a", "/out", "*.doc", "No", "HTML", "idle"},
                    {"0", "/b", "/out", "*.doc", "No", "HTML", "idle"}};
        QTest::newRow("markers with nothing between")
            << QByteArray("record count2=1\r\n1\r\n/a\r\n/out\r\n<-->*.doc\r\nNo\r\nHTML\r\n")
            << Rows{{"1", "/a", "/out", "*.doc", "No", "HTML", "idle"}};
        QTest::newRow("records beyond the count are ignored")
            << QByteArray("record count2=1\r\n"
                          "1\r\n/a\r\n/out\r\n*.doc\r\nNo\r\nHTML\r\n"
                          "1\r\n/b\r\n/out\r\n*.doc\r\nNo\r\nHTML\r\n")
            << Rows{{"1", "/a", "/out", "*.doc", "No", "HTML", "idle"}};
        // This load knows no formats and takes the text as it stands; the load that is given them
        // refuses such a row.
        QTest::newRow("unknown format text kept")
            << QByteArray("record count2=1\r\n1\r\n/a\r\n/out\r\n*.doc\r\nNo\r\nNo Such Format\r\n")
            << Rows{{"1", "/a", "/out", "*.doc", "No", "No Such Format", "idle"}};
        QTest::newRow("empty file") << QByteArray() << Rows{};
        QTest::newRow("count zero with records")
            << QByteArray("record count2=0\r\n1\r\n/a\r\n/out\r\n*.doc\r\nNo\r\nHTML\r\n")
            << Rows{};
        QTest::newRow("count not a number")
            << QByteArray("record count2=two\r\n1\r\n/a\r\n/out\r\n*.doc\r\nNo\r\nHTML\r\n")
            << Rows{};
        QTest::newRow("negative count")
            << QByteArray("record count2=-1\r\n1\r\n/a\r\n/out\r\n*.doc\r\nNo\r\nHTML\r\n")
            << Rows{};
        // The count is an upper bound. The two lines present do not make one row of six, so
        // nothing is loaded and nothing past the end is read.
        QTest::newRow("count beyond the lines present")
            << QByteArray("record count2=9\r\n1\r\n/a\r\n") << Rows{};
        // The second row has 3 of its 6 lines and is dropped, while the complete row before it
        // stays.
        QTest::newRow("cut inside its last row")
            << QByteArray("record count2=2\r\n1\r\n/a\r\n/out\r\n*.doc\r\nNo\r\nHTML\r\n"
                          "1\r\n/b\r\n/out\r\n")
            << Rows{{"1", "/a", "/out", "*.doc", "No", "HTML", "idle"}};
        // Three lines are fewer than the four of one record, so they make no row.
        QTest::newRow("no header, fewer than 4 lines")
            << QByteArray("1\r\n/a\r\n/out\r\n") << Rows{};
    }
    void loadFormats() {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<QStringList>, rows);
        WriteBytes(iniPath(), bytes);

        TWatchList list;
        LoadWatchList(iniPath(), list);
        QCOMPARE(AllRowTexts(list), rows);
    }

    void loadAppendsToTheList() {
        WriteBytes(iniPath(), "record count2=1\r\n1\r\n/b\r\n/out\r\n*.doc\r\nNo\r\nHTML\r\n");
        TWatchList list;
        list.AddWatchRow(false, "/a", "/out", "*.doc", "", "No", "HTML");
        QList<int> changed;
        // The callback is installed after the first add, so only the load is recorded. However
        // many rows it brings, it reports once, with -1.
        list.Changed = [&changed](int row) { changed << row; };

        LoadWatchList(iniPath(), list);
        QCOMPARE(list.count(), 2);
        QCOMPARE(list.WatchSourcePath(0), QString("/a"));
        QCOMPARE(list.WatchSourcePath(1), QString("/b"));
        // The focus goes to the last row loaded, as it does for a row added by hand.
        QCOMPARE(list.FocusedRow(), 1);
        QCOMPARE(changed, QList<int>({-1}));
    }

    // A watcher.ini that an earlier version wrote under German reads the same
    // under English: the sub-folder word comes back in English, and the
    // destination's markers in German still name the same destination.
    void fileWrittenInGermanReadsUnderEnglish() {
        // No German lookup is set, so the German words are recognised while English is the
        // language shown. The override covers both the load and the splitting of the destinations.
        SetResourceFolderOverride(QUILLMARK_BUILD_DIR);
        WriteBytes(iniPath(), "record count2=2\r\n"
                              "1\r\n/in\r\nGleicher Dateipfad\r\n*.doc\r\nJa\r\nHTML\r\n"
                              "1\r\n/in2\r\n[Mit gleicher Ordnerstruktur]/out\r\n*.doc\r\nNein\r\n"
                              "HTML\r\n");
        TWatchList list;
        LoadWatchList(iniPath(), list);
        QCOMPARE(list.count(), 2);
        QVERIFY(list.WatchesSubFolders(0));
        QCOMPARE(list.WatchSubFolder(0), QString("Yes"));
        QVERIFY(!list.WatchesSubFolders(1));
        QCOMPARE(list.WatchSubFolder(1), QString("No"));
        QString base;
        QString pattern;
        bool sameTree = false;
        // The call fills base, pattern and sameTree. The second call overwrites them, so the first
        // destination is checked in between.
        SplitDestinationSpec(list.WatchDestination(0), base, pattern, sameTree);
        QVERIFY(IsSameFilePath(base));
        SplitDestinationSpec(list.WatchDestination(1), base, pattern, sameTree);
        SetResourceFolderOverride({});
        QVERIFY(sameTree);
        QCOMPARE(base, QString("/out"));
    }

    void loadOfAMissingFileIsSilent() {
        TWatchList list;
        list.AddWatchRow(false, "/a", "/out", "*.doc", "", "No", "HTML");
        LoadWatchList(tmp.filePath("no-such-file.ini"), list);
        QCOMPARE(list.count(), 1);
        // A null cursor means that the load left no override cursor behind when it gave up early.
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void fileLivesInTheDataFolder() {
        qputenv("QUILLMARK_HOME", tmp.path().toUtf8());
        QCOMPARE(WatchListFilePath(), tmp.path() + "/watcher.ini");
        // The variable belongs to the whole process and would otherwise still point later tests at
        // this folder.
        qunsetenv("QUILLMARK_HOME");
    }

    // The load for a list that runs skips each row that cannot run, with one
    // line naming the file, the row and the field; the other rows load.
    void checkedLoadSkipsRowsThatCannotRun_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("loaded");   // the source folders of the rows loaded
        QTest::addColumn<QStringList>("problems"); // a piece of each line, in order

        // This is the complete text of the one format the list is built with, number and masks
        // included; a row must carry exactly this text to be loaded.
        const QByteArray html = "8=Html Files(*.htm;*.html)\r\n";
        const QByteArray good = "1\r\n/good\r\n/out\r\n*.doc\r\nNo\r\n" + html;
        // The good row comes first, so what a case passes as its second part is row 2 in the
        // messages, and /good must load whatever is wrong with it.
        const auto file = [&good](int count, const QByteArray &second) {
            return "record count2=" + QByteArray::number(count) + "\r\n" + good + second;
        };
        // An unchecked row is loaded too: the check mark decides whether a watch runs, not whether
        // its row is valid.
        QTest::newRow("every row runs")
            << file(2, "0\r\n/b\r\nSame File Path\r\n<-x->*.rtf\r\nYes\r\n" + html)
            << QStringList{"/good", "/b"} << QStringList{};
        // "Ja" is accepted although init has emptied the lookup, so a stored German word does not
        // depend on the current language.
        QTest::newRow("sub-folder word in German")
            << file(2, "1\r\n/b\r\n/out\r\n*.doc\r\nJa\r\n" + html)
            << QStringList{"/good", "/b"} << QStringList{};
        QTest::newRow("format written by hand")
            << file(2, "1\r\n/b\r\n/out\r\n*.doc\r\nNo\r\nHTML\r\n") << QStringList{"/good"}
            << QStringList{"row 2: the destination format \"HTML\" is not one of the formats "
                           "(8=Html Files(*.htm;*.html)); the row is skipped"};
        QTest::newRow("empty source folder")
            << file(2, "1\r\n\r\n/out\r\n*.doc\r\nNo\r\n" + html)
            << QStringList{"/good"} << QStringList{"row 2: the source folder is empty"};
        QTest::newRow("empty destination")
            << file(2, "1\r\n/b\r\n\r\n*.doc\r\nNo\r\n" + html)
            << QStringList{"/good"} << QStringList{"row 2: the destination is empty"};
        QTest::newRow("sub-folder neither yes nor no")
            << file(2, "1\r\n/b\r\n/out\r\n*.doc\r\nyes\r\n" + html)
            << QStringList{"/good"}
            << QStringList{"row 2: the sub-folder field \"yes\" is neither Yes nor No"};
        QTest::newRow("check mark neither 1 nor 0")
            << file(2, "x\r\n/b\r\n/out\r\n*.doc\r\nNo\r\n" + html)
            << QStringList{"/good"}
            << QStringList{"row 2: the check mark \"x\" is neither 1 nor 0"};
        // With 4 of 6 lines the row is reported as cut short, and no further line follows about
        // its missing format.
        QTest::newRow("last row cut short")
            << file(2, "1\r\n/b\r\n/out\r\n*.doc\r\n") << QStringList{"/good"}
            << QStringList{"row 2: the file ends after 4 of the row's 6 lines, but its header "
                           "counts 2 rows"};
        // Rows are numbered as they stand in the file, not as they are loaded: /good is row 2
        // here, and the cut row stays row 3 although the first was skipped.
        QTest::newRow("first of three rows broken, the third cut short")
            << "record count2=3\r\n1\r\n/a\r\n/out\r\n*.doc\r\nNo\r\nHTML\r\n" + good + "1\r\n"
            << QStringList{"/good"}
            << QStringList{"row 1: the destination format \"HTML\"",
                           "row 3: the file ends after 1 of the row's 6 lines"};
        // Five-line records have no format, so this load skips each of them, while the load
        // without formats takes them with an empty one.
        QTest::newRow("previous format: no format")
            << QByteArray("record count=1\r\n1\r\n/a\r\n/out\r\n*.doc\r\nNo\r\n") << QStringList{}
            << QStringList{"row 1: the destination format \"\" is not one of the formats"};
        // Without a number of rows nothing is loaded, not even the complete row that follows. The
        // message names no row, so the colon comes right after the path.
        QTest::newRow("damaged header")
            << QByteArray("record count2=two\r\n") + good << QStringList{}
            << QStringList{": the first line \"record count2=two\" gives no number of rows"};
    }
    void checkedLoadSkipsRowsThatCannotRun() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, loaded);
        QFETCH(QStringList, problems);
        // The formats are built while the resource folder points at the build folder, so the
        // override must be set before BuildFormatList.
        SetResourceFolderOverride(QUILLMARK_BUILD_DIR);
        WriteBytes(iniPath(), bytes);
        TFormatList formats;
        QString errorText;
        BuildFormatList(formats, errorText);

        TWatchList list;
        QStringList lines;
        LoadWatchList(iniPath(), list, formats, lines);
        SetResourceFolderOverride({});
        QStringList sources;
        for (const TWatchRow &row : list.rows)
            sources << row.sourcePath;
        QCOMPARE(sources, loaded);
        // The sizes are compared first, which keeps the index into both lists valid in the loop
        // below.
        QCOMPARE(lines.size(), problems.size());
        for (int i = 0; i < lines.size(); ++i) {
            QVERIFY2(lines.at(i).startsWith("Error, " + iniPath()), qPrintable(lines.at(i)));
            QVERIFY2(lines.at(i).contains(problems.at(i)), qPrintable(lines.at(i)));
        }
    }

    // A list loaded with a row it cannot run, and saved (the window's save),
    // still holds that row as it was: a hand-edited row is never lost.
    void skippedRowsSurviveASave() {
        SetResourceFolderOverride(QUILLMARK_BUILD_DIR);
        TFormatList formats;
        QString errorText;
        BuildFormatList(formats, errorText);
        SetResourceFolderOverride({});
        // Taking the text from the list itself makes the second row one that can run, whatever the
        // first format is called.
        const QString format = formats.at(0).DisplayText;
        WriteBytes(iniPath(), "record count2=2\r\n"
                              "1\r\n/a\r\n/out\r\n*.doc\r\nYes\r\nHTML\r\n"
                              "1\r\n/b\r\nSame File Path\r\n*.rtf\r\nNo\r\n" +
                                  format.toUtf8() + "\r\n");
        TWatchList list;
        QStringList problems;
        LoadWatchList(iniPath(), list, formats, problems);
        QCOMPARE(list.count(), 1);
        QCOMPARE(problems.size(), 1);
        list.AddWatchRow(true, "/c", "Same File Path", "*.docx", {}, "No", format);
        QVERIFY(SaveWatchList(iniPath(), list));

        QStringList ignored;
        // ReadWatchRecords gives the stored fields without judging them, so the skipped row is
        // visible here although a checked load would leave it out.
        const QList<QStringList> records = ReadWatchRecords(iniPath(), ignored);
        QCOMPARE(records.size(), 3);
        QCOMPARE(records.at(0).at(1), "/b");
        QCOMPARE(records.at(1).at(1), "/c");
        // The skipped row was first in the file and is now last: the rows of the list are written
        // first and the skipped ones after them, so the row numbers in later messages change.
        QCOMPARE(records.at(2), QStringList({"1", "/a", "/out", "*.doc", "Yes", "HTML"}));
    }

    // Rows are edited as their stored fields: a row that cannot run is
    // written back exactly as it was read.
    void recordsRoundTrip() {
        // The first record has a check mark, a sub-folder word and a format that a checked load
        // refuses, and the second ends in an empty line for its format.
        const QByteArray bytes = "record count2=2\r\n"
                                 "x\r\n/a\r\n/out\r\n<-bak->*.doc\r\nyes\r\nHTML\r\n"
                                 "1\r\n/b\r\nSame File Path\r\n*.rtf\r\nNo\r\n\r\n";
        WriteBytes(iniPath(), bytes);
        QStringList problems;
        const QList<QStringList> records = ReadWatchRecords(iniPath(), problems);
        QVERIFY(problems.isEmpty());
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0), QStringList({"x", "/a", "/out", "<-bak->*.doc", "yes", "HTML"}));
        // With the file still there the save would find the same content and could return
        // Unchanged without having written anything.
        QFile::remove(iniPath());
        QString errorText;
        QCOMPARE(SaveWatchRecords(iniPath(), records, errorText), TStoreResult::Written);
        QCOMPARE(ReadBytes(iniPath()), bytes);
    }

    // While one writer holds the list's lock, another cannot take it.
    void lockExcludesAnotherWriter() {
        // The lock is held for the lifetime of the object, hence the pointer: the test can end it
        // midway. It is taken on a file of its own beside the list, named with ".lock" added.
        auto held = std::make_unique<TWatchListLock>(iniPath());
        const QByteArray lockPath = QFile::encodeName(iniPath() + ".lock");
        // A second open gives a second holder in the eyes of flock, so one process can play both
        // writers. O_CREAT is left out: the open succeeds only because the lock object has made
        // the file.
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // LOCK_NB makes the refused call return -1 at once; without it the test would wait forever
        // for a lock it holds itself.
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), -1);
        held.reset();
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }
};

// The test needs a GUI application object for its check of the override cursor, so the main
// function is not the one for tests without a GUI.
QTEST_MAIN(TestWatchList)
#include "test_watchlist.moc"
