// The job list's model: how entries get in and how their texts are read back.

#include "jobs/filelib.h"
#include "jobs/joblist.h"

#include "support/messagebox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestJobList : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root;
    QStringList shownMessages;

    QString pathOf(const QString &name) const { return root->filePath(name); }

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
        writeFile("report.txt", "hello");
        writeFile("~$report.doc", "lock");
        shownMessages.clear();
        SetMessageShower([this](const QString &text) { shownMessages << text; });
    }
    void cleanup() {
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

        QTest::newRow("file") << "report.txt"
                              << "*.doc"
                              << "old" << true << true << "" << true << false;
        QTest::newRow("folder with words")
            << "docs"
            << "*.doc\n*.rtf"
            << "backup;old" << true << true << "Convert(*.doc\n*.rtf)<-backup;old->" << false
            << false;
        QTest::newRow("folder without words")
            << "docs"
            << "*.doc"
            << "" << false << true << "No Convert(*.doc)" << false << false;
        QTest::newRow("~ file refused") << "~$report.doc"
                                        << ""
                                        << "" << false << false << "" << true << false;
        QTest::newRow("~ folder added") << "~drafts"
                                        << "*.*"
                                        << "" << true << true << "Convert(*.*)" << false << false;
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
        QCOMPARE(list.AddJob(true, path, "/out", filter, excludeWords, subFolders), added);
        QCOMPARE(shownMessages,
                 message ? QStringList{"Error, \"" + path + "\" is not exists!"} : QStringList());
        QCOMPARE(list.count(), added ? 1 : 0);
        if (!added)
            return;

        const TJobEntry &entry = list.entries.first();
        QVERIFY(entry.checked);
        QVERIFY(entry.selected);
        QCOMPARE(entry.source, path);
        QCOMPARE(entry.destinationSpec, QString("/out"));
        QCOMPARE(entry.subFolder, subFolderText);
        QVERIFY(!entry.type.isEmpty());
        QCOMPARE(entry.type, GetFileTypeName(path));
        QCOMPARE(entry.size, isFile ? QString("5") : QString());
        QCOMPARE(entry.modifyTime, isFile ? FileDateTimeText(path) : QString());
        QCOMPARE(entry.modifyTime.isEmpty(), !isFile);
    }

    void sameFileTwiceGivesTwoEntriesAndOnlyTheNewOneSelected() {
        TJobList list;
        QVERIFY(list.AddJob(true, pathOf("report.txt"), "/out", {}, {}, false));
        QVERIFY(list.AddJob(false, pathOf("report.txt"), "/out", {}, {}, false));
        QCOMPARE(list.count(), 2);
        QVERIFY(!list.entries.at(0).selected);
        QVERIFY(list.entries.at(1).selected);
        QVERIFY(!list.entries.at(1).checked);
        QCOMPARE(list.checkedCount(), 1);
    }

    void accessors_data() {
        QTest::addColumn<QString>("subFolder");
        QTest::addColumn<bool>("subFolders");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("words");

        QTest::newRow("convert with words") << "Convert(*.doc)<-old->" << true << "*.doc"
                                            << "old";
        QTest::newRow("no convert") << "No Convert(*.rtf)" << false << "*.rtf"
                                    << "";
        QTest::newRow(") cuts the filter") << "Convert(*.d)oc)" << true << "*.d"
                                           << "";
        QTest::newRow("-> cuts the words") << "Convert(*.doc)<-a->b->" << true << "*.doc"
                                           << "a";
        QTest::newRow("no closing bracket") << "Convert(*.doc<-a" << true << ""
                                            << "";
        QTest::newRow("empty") << "" << false << ""
                               << "";
    }
    void accessors() {
        QFETCH(QString, subFolder);
        QFETCH(bool, subFolders);
        QFETCH(QString, filter);
        QFETCH(QString, words);

        TJobEntry entry;
        entry.source = "/docs";
        entry.destinationSpec = "Same File Path";
        entry.subFolder = subFolder;
        bool readSubFolders = !subFolders;
        QString readFilter = "unchanged";
        JobFolderFilter(entry, readSubFolders, readFilter);
        QCOMPARE(readSubFolders, subFolders);
        QCOMPARE(readFilter, filter);
        QCOMPARE(JobExcludeWords(entry), words);
        QCOMPARE(JobSource(entry), QString("/docs"));
        QCOMPARE(JobDestinationSpec(entry), QString("Same File Path"));
    }
};

QTEST_GUILESS_MAIN(TestJobList)
#include "test_joblist.moc"
