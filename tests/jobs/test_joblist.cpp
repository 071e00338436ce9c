// The job list's model: how entries get in, and how a folder job's stored
// text is read into its fields and written back.

#include "jobs/filelib.h"
#include "jobs/joblist.h"

#include "support/catalog.h"
#include "support/messagebox.h"
#include "tests/common/specialfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Qt Test calls init before and cleanup after every test function and every data row, so each row
// starts with its own temporary folder and an empty message list. A slot ending in _data fills the
// table for the slot of the same name, which fetches the columns by name.
class TestJobList : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root;
    // Gathers what the code under test hands to the message shower. addJob expects it to stay
    // empty: a failed AddJob reports through the returned error text and leaves showing it to the
    // caller.
    QStringList shownMessages;

    QString pathOf(const QString &name) const { return root->filePath(name); }

    // Needs root to be set, since pathOf builds on it. The file is closed when the QFile goes out
    // of scope, so the bytes are on disk before a test asks for the size. A failed QVERIFY marks
    // the test as failed but returns from this helper alone.
    void writeFile(const QString &name, const QByteArray &bytes) {
        QFile file(pathOf(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

  private slots:
    void init() {
        root = std::make_unique<QTemporaryDir>();
        QVERIFY(root->isValid());
        QVERIFY(QDir(root->path()).mkpath("docs"));
        QVERIFY(QDir(root->path()).mkpath("~drafts"));
        // Five bytes, which addJob expects back as the size text "5".
        writeFile("report.txt", "hello");
        writeFile("~$report.doc", "lock");
        shownMessages.clear();
        SetMessageShower([this](const QString &text) { shownMessages << text; });
    }
    void cleanup() {
        // The installed function holds a pointer to this object and writes to its list, so it is
        // taken out before the object can go away.
        SetMessageShower({});
        root.reset();
    }

    void addJob_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("excludeWords");
        QTest::addColumn<bool>("subFolders");
        QTest::addColumn<bool>("added");
        QTest::addColumn<QString>("subFolderText");
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<bool>("message");

        // A file job has no use for mask, words or the subfolder flag: all three are passed in
        // here, yet the stored text must stay empty.
        QTest::newRow("file") << "report.txt"
                              << "*.doc"
                              << "old" << true << true << "" << true << false;
        // The full form of the stored text: the marker for the subfolder flag, the mask in
        // brackets with its line breaks kept, then the words between <- and ->.
        QTest::newRow("folder with words")
            << "docs"
            << "*.doc\n*.rtf"
            << "backup;old" << true << true << "Convert(*.doc\n*.rtf)<-backup;old->" << false
            << false;
        // Without words the whole <-...-> part is left out, and a false flag turns the marker into
        // "No Convert".
        QTest::newRow("folder without words")
            << "docs"
            << "*.doc"
            << "" << false << true << "No Convert(*.doc)" << false << false;
        // The refusal is silent: nothing is added and no error text comes back, unlike for the
        // missing path below.
        QTest::newRow("~ file refused") << "~$report.doc"
                                        << ""
                                        << "" << false << false << "" << true << false;
        // The mask is cut at its first closing bracket, as it is when stored text is read.
        // "*(1).doc" becomes "*(1", and with the bracket that closes the text this gives
        // "Convert(*(1)".
        QTest::newRow("a bracket ends the mask, as it is run")
            << "docs"
            << "*(1).doc"
            << "" << true << true << "Convert(*(1)" << false << false;
        // The refusal of names with a leading ~ applies to files; a folder with such a name gets
        // in.
        QTest::newRow("~ folder added") << "~drafts"
                                        << "*.*"
                                        << "" << true << true << "Convert(*.*)" << false << false;
        // For rows that add nothing, isFile is a mere filler, because the test returns before it
        // is used.
        QTest::newRow("missing path") << "gone.doc"
                                      << ""
                                      << "" << false << false << "" << true << true;
    }
    void addJob() {
        QFETCH(QString, name);
        QFETCH(QString, filter);
        QFETCH(QString, excludeWords);
        QFETCH(bool, subFolders);
        QFETCH(bool, added);
        QFETCH(QString, subFolderText);
        QFETCH(bool, isFile);
        QFETCH(bool, message);

        TJobList list;
        const QString path = pathOf(name);
        const TJobAdded outcome = list.AddJob(true, path, "/out", filter, excludeWords, subFolders);
        QCOMPARE(outcome.added, added);
        QCOMPARE(outcome.error, message ? "Error, \"" + path + "\" is not exists!" : QString());
        QVERIFY(shownMessages.isEmpty());
        QCOMPARE(list.count(), added ? 1 : 0);
        // The checks below read the first entry, which exists only if the job was added.
        if (!added)
            return;

        const TJobEntry &entry = list.entries.first();
        QVERIFY(entry.checked);
        QVERIFY(entry.selected);
        QCOMPARE(entry.source, path);
        QCOMPARE(entry.destinationSpec, QString("/out"));
        QCOMPARE(StoredSubFolderText(entry), subFolderText);
        QCOMPARE(entry.folder, !isFile);
        // Checked for content first, because the comparison below would also pass if both sides
        // were empty. The name itself depends on the system, so it is asked for and not written
        // out here.
        QVERIFY(!entry.type.isEmpty());
        QCOMPARE(entry.type, GetFileTypeName(path));
        QCOMPARE(entry.size, isFile ? QString("5") : QString());
        QCOMPARE(entry.modifyTime, isFile ? FileDateTimeText(path) : QString());
        // Guards the line above in the same way: a file must have a time text, and a folder must
        // have none.
        QCOMPARE(entry.modifyTime.isEmpty(), !isFile);
    }

    // A FIFO added to the list is looked at, never opened: opening it would
    // wait for a writer. Its conversion says what it is.
    void aFifoIsAddedWithoutWaiting() {
        const QString fifo = pathOf("pipe.doc");
        QVERIFY(MakeFifo(fifo));
        TJobList list;
        // Must exist before AddJob is called: if that call waited for a writer, no later line
        // would be reached to end the wait.
        FifoWatchdog watchdog(fifo, 5000);
        const TJobAdded added = list.AddJob(true, fifo, "Same File Path", {}, {}, false);
        // Asked before the result is checked, so that a wait is reported as such and not as some
        // other failure.
        QVERIFY2(!watchdog.Fired(), "adding the FIFO waited for a writer");
        QVERIFY(added.added);
        QCOMPARE(list.count(), 1);
        // A FIFO counts as a file of size zero, so it shows "0", where a folder shows an empty
        // size.
        QCOMPARE(list.entries.first().size, QString("0"));
    }

    void sameFileTwiceGivesTwoEntriesAndOnlyTheNewOneSelected() {
        TJobList list;
        QVERIFY(list.AddJob(true, pathOf("report.txt"), "/out", {}, {}, false));
        QVERIFY(list.AddJob(false, pathOf("report.txt"), "/out", {}, {}, false));
        QCOMPARE(list.count(), 2);
        QVERIFY(!list.entries.at(0).selected);
        QVERIFY(list.entries.at(1).selected);
        // Check mark and selection are independent. The second job is added unchecked but still
        // takes the selection from the first, which keeps its check mark and so makes the count 1.
        QVERIFY(!list.entries.at(1).checked);
        QCOMPARE(list.checkedCount(), 1);
    }

    void readSubFolderText_data() {
        QTest::addColumn<QString>("subFolder");
        QTest::addColumn<bool>("subFolders");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("words");

        QTest::newRow("convert with words") << "Convert(*.doc)<-old->" << true << "*.doc"
                                            << "old";
        QTest::newRow("no convert") << "No Convert(*.rtf)" << false << "*.rtf"
                                    << "";
        // The first closing bracket ends the mask: "*.d" is kept and "oc)" is ignored.
        QTest::newRow(") cuts the filter") << "Convert(*.d)oc)" << true << "*.d"
                                           << "";
        // The first -> ends the words, so "a->b->" gives "a".
        QTest::newRow("-> cuts the words") << "Convert(*.doc)<-a->b->" << true << "*.doc"
                                           << "a";
        // With no closing bracket there is no mask, and with no -> there are no words. The marker
        // in front is still understood, so the subfolder flag is true.
        QTest::newRow("no closing bracket") << "Convert(*.doc<-a" << true << ""
                                            << "";
        // Empty text stands for a file job: the folder flag, the subfolder flag, the mask and the
        // words must all be cleared.
        QTest::newRow("empty") << "" << false << ""
                               << "";
    }
    void readSubFolderText() {
        QFETCH(QString, subFolder);
        QFETCH(bool, subFolders);
        QFETCH(QString, filter);
        QFETCH(QString, words);

        TJob job;
        job.source = "/docs";
        job.destinationSpec = "Same File Path";
        // Starts as the opposite of the expected value, and mask and words start with a text no
        // row expects. A field that ReadSubFolderText failed to set would therefore show, even
        // where the expected value is empty.
        job.includeSubFolders = !subFolders;
        job.mask = "unchanged";
        job.excludeWords = "unchanged";
        ReadSubFolderText(subFolder, job);
        QCOMPARE(job.includeSubFolders, subFolders);
        QCOMPARE(job.mask, filter);
        QCOMPARE(job.excludeWords, words);
        QCOMPARE(job.folder, !subFolder.isEmpty());
        // Source and destination are not part of the stored text and must survive the reading.
        QCOMPARE(job.source, QString("/docs"));
        QCOMPARE(job.destinationSpec, QString("Same File Path"));
    }

    // Stored text -> job -> stored text. Every text the list writes comes back
    // the same; a text it only tolerates comes back written from the fields
    // it was read as.
    void subFolderTextRoundTrip_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("storedBack");

        const auto same = [](const char *name, const QString &text) {
            QTest::newRow(name) << text << text;
        };
        same("words", "Convert(*.doc)<-old->");
        same("no words", "No Convert(*.rtf)");
        same("a mask per line", "Convert(*.doc\n*.rtf\n*.txt)<-old;backup->");
        same("empty mask", "Convert()");
        same("empty mask, words", "No Convert()<-tmp->");
        // An opening bracket does not count as nesting: the mask runs on to the first closing one
        // and is read as "Bericht (alt*.doc".
        same("( in the mask", "Convert(Bericht (alt*.doc)");
        // The words start at the first <-, so a second one belongs to them: "a<-b".
        same("<- in the words", "Convert(*.doc)<-a<-b->");
        same("brackets in the words", "Convert(*.doc)<-(draft)->");
        same("non-ASCII", "No Convert(Äpfel*.*)<-Übersicht ; alt->");
        same("file", "");

        QTest::newRow("a bracket in the mask ends it") << "Convert(*(1).doc)"
                                                       << "Convert(*(1)";
        QTest::newRow("-> in the words ends them") << "Convert(*.doc)<-a->b->"
                                                   << "Convert(*.doc)<-a->";
        // The mask is lost without its closing bracket, but the words are looked for on their own
        // and found, so they are written back behind an empty mask.
        QTest::newRow("no closing bracket") << "Convert(*.doc<-a->"
                                            << "Convert()<-a->";
        // Words that are opened but not ended by -> are dropped, while the mask stays.
        QTest::newRow("no end of the words") << "Convert(*.doc)<-old"
                                             << "Convert(*.doc)";
        QTest::newRow("empty words") << "Convert(*.doc)<-->"
                                     << "Convert(*.doc)";
        // A text without a known marker is read as a folder job without subfolders; its mask is
        // still used.
        QTest::newRow("no marker") << "(*.doc)"
                                   << "No Convert(*.doc)";
    }
    void subFolderTextRoundTrip() {
        QFETCH(QString, stored);
        QFETCH(QString, storedBack);

        TJob job;
        ReadSubFolderText(stored, job);
        QCOMPARE(StoredSubFolderText(job), storedBack);
        // What was written back reads as the same job.
        TJob again;
        ReadSubFolderText(storedBack, again);
        QCOMPARE(again.folder, job.folder);
        QCOMPARE(again.includeSubFolders, job.includeSubFolders);
        QCOMPARE(again.mask, job.mask);
        QCOMPARE(again.excludeWords, job.excludeWords);
    }

    // The markers are stored in English and shown in the GUI language; a text
    // an earlier version stored in its GUI language reads the same.
    void markersInTheGuiLanguage_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("storedBack");
        QTest::addColumn<QString>("shown");

        QTest::newRow("English") << "Convert(*.doc)<-old->"
                                 << "Convert(*.doc)<-old->"
                                 << "Konvertieren(*.doc)<-old->";
        QTest::newRow("German") << "Konvertieren(*.doc)"
                                << "Convert(*.doc)"
                                << "Konvertieren(*.doc)";
        QTest::newRow("German, no convert") << "Nicht konvertieren(*.rtf)"
                                            << "No Convert(*.rtf)"
                                            << "Nicht konvertieren(*.rtf)";
        QTest::newRow("file") << ""
                              << ""
                              << "";
    }
    void markersInTheGuiLanguage() {
        QFETCH(QString, stored);
        QFETCH(QString, storedBack);
        QFETCH(QString, shown);
        // Texts that are not in the table come back in English, so only the two markers change.
        SetCatalogLookup([](const QString &english) {
            const QHash<QString, QString> german = {{"Convert", "Konvertieren"},
                                                    {"No Convert", "Nicht konvertieren"}};
            return german.value(english, english);
        });

        TJob job;
        ReadSubFolderText(stored, job);
        const QString writtenBack = StoredSubFolderText(job);
        const QString shownText = ShownSubFolderText(job);
        // Removed before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the German lookup installed for the tests that follow.
        SetCatalogLookup({});
        QCOMPARE(writtenBack, storedBack);
        QCOMPARE(shownText, shown);
    }
};

QTEST_GUILESS_MAIN(TestJobList)
#include "test_joblist.moc"
