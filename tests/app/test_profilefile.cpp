/*
 * Checks TProfileFile against real files, mostly byte for byte: what it reads, what it changes on
 * a write, and what it leaves alone when a write is refused or fails. A typical test puts known
 * bytes at iniPath(), works on them through TProfileFile, then compares the returned values and
 * the raw file contents. Tests that must tell a rewritten file from an untouched one compare inode
 * numbers as well. QTest runs init before each test and each data row, so no settings file carries
 * over from one to the next, though the temporary folder is shared by them all.
 */
#include "app/profilefile.h"

#include "support/messagebox.h"
#include "tests/common/smalltmpfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// The doubled backslash is C++ escaping: the section name holds a single one, and the file must
// show it as it is, without an escape.
const QString Section = QStringLiteral("Velmora\\Quillmark");

// A file that cannot be opened gives an empty array, the same as an empty file, so a comparison
// with expected bytes fails rather than crashes.
QByteArray FileBytes(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Opening with WriteOnly drops any earlier content, and the bytes are on disk once the QFile goes
// out of scope at the end. A failed QVERIFY2 marks the test as failed but returns only from this
// helper, so the calling test runs on.
void WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(bytes);
}

// The file's inode: a file replaced by a new one has another.
ino_t InodeOf(const QString &path) {
    // lstat looks at the name itself and does not follow a symbolic link. A result of 0 stands for
    // a failed call.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A settings file as a user or an older version may have left it: a
// byte-order mark, LF line ends, blanks around values, a byte that is no
// UTF-8, and no line end after the last line.
const QByteArray HandWritten = "\xEF\xBB\xBF; options\n"
                               "[Velmora\\Quillmark]\n"
                               "Create Log File = 1   \n"
                               "Support Email=ann\xE9@example.org\n"
                               "Parallel Conversions=2\n"
                               "\n"
                               "[Other]\n"
                               "Key=x";

} // namespace

// The private slots are the tests. A slot whose name ends in _data fills the table for the slot of
// the same name without that ending, which then runs once per row and picks up its columns with
// QFETCH.
class TestProfileFile : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Collects every text passed to the message shower that init installs, so a test can tell that
    // nothing was shown to the user.
    QStringList shownMessages;

    QString iniPath() const { return tmp.filePath("set.ini"); }

  private slots:
    // Removing the file first lets a test start with no settings file, whether the last one passed
    // or stopped halfway. The call does no harm when there is none, and on a symbolic link it
    // removes the link, not its target.
    void init() {
        QFile::remove(iniPath());
        shownMessages.clear();
        SetMessageShower([this](const QString &text) { shownMessages << text; });
    }
    // The installed lambda holds a pointer to this object, so it is taken out again after each
    // test instead of outliving it.
    void cleanup() { SetMessageShower({}); }

    void roundTripWritesSectionWithBackslashAsWritten() {
        // There is no file yet: the first write has to create it, and the next two add to it.
        TProfileFile ini(iniPath());
        QVERIFY(ini.writeString(Section, "Language", "en"));
        QVERIFY(ini.writeInteger(Section, "Text File Delimited Format", -1));
        QVERIFY(ini.writeString("Other", "Path", "/home/Ann/Out dir"));

        // A file made from nothing gets CR LF line ends, no blanks around the equals sign and no
        // empty line between sections. Keys and sections stand in the order they were written.
        QCOMPARE(FileBytes(iniPath()), QByteArray("[Velmora\\Quillmark]\r\n"
                                                  "Language=en\r\n"
                                                  "Text File Delimited Format=-1\r\n"
                                                  "[Other]\r\n"
                                                  "Path=/home/Ann/Out dir\r\n"));
        // A second object has seen none of the writes, so its answers can only come from the file.
        // The defaults differ from the stored values, which makes a failed lookup show: -1 was
        // written, 5 would mean not found.
        TProfileFile again(iniPath());
        QCOMPARE(again.readString(Section, "Language", "x"), QString("en"));
        QCOMPARE(again.readInteger(Section, "Text File Delimited Format", 5), -1);
        QCOMPARE(again.readString("Other", "Path", ""), QString("/home/Ann/Out dir"));
        QCOMPARE(again.sections(), QStringList({Section, "Other"}));
        QCOMPARE(again.keys(Section), QStringList({"Language", "Text File Delimited Format"}));
    }

    void namesMatchWithoutCaseAndKeepTheirSpelling() {
        TProfileFile ini(iniPath());
        QVERIFY(ini.writeInteger(Section, "Create Log File", 1));
        // Differs from the line before only in case and value, so it must hit the same entry. The
        // 1 becomes 0 in place, and the section and key keep the spelling of the first write.
        QVERIFY(ini.writeInteger("VELMORA\\quillmark", "create LOG file", 0));

        QCOMPARE(FileBytes(iniPath()), QByteArray("[Velmora\\Quillmark]\r\nCreate Log File=0\r\n"));
        QCOMPARE(ini.readInteger("velmora\\QUILLMARK", "CREATE LOG FILE", 7), 0);
        QVERIFY(ini.sectionExists("velmora\\quillmark"));
        QCOMPARE(ini.sections(), QStringList({Section}));
        QCOMPARE(ini.keys("VELMORA\\QUILLMARK"), QStringList({"Create Log File"}));
    }

    void lfInputIsReadAndWrittenWithLayoutKept() {
        // The indented line with blanks around its equals sign must read as the key "Create Log
        // File" with the value 0, and must come through the later writes with all its blanks.
        WriteFile(iniPath(), "; options\n"
                             "[Velmora\\Quillmark]\n"
                             "  Create Log File =  0  \n"
                             "Language=de\n"
                             "\n"
                             "; watches follow\n"
                             "[Watch]\n"
                             "Count=2\n");
        TProfileFile ini(iniPath());
        QCOMPARE(ini.readInteger(Section, "Create Log File", 1), 0);
        QCOMPARE(ini.readString(Section, "Language", ""), QString("de"));
        QCOMPARE(ini.readInteger("Watch", "Count", 0), 2);

        // Three kinds of change: a value replaced in its line, a key added to a section in the
        // middle, and a section added at the end. The added key goes right after the section's
        // last key, before the empty line, so the comment about watches stays next to its own
        // section.
        QVERIFY(ini.writeString(Section, "Language", "fr"));
        QVERIFY(ini.writeInteger(Section, "Minimized TrayIcon", 1));
        QVERIFY(ini.writeInteger("New", "Key", 3));

        // The lines keep the file's line ends, the new ones too.
        QCOMPARE(FileBytes(iniPath()), QByteArray("; options\n"
                                                  "[Velmora\\Quillmark]\n"
                                                  "  Create Log File =  0  \n"
                                                  "Language=fr\n"
                                                  "Minimized TrayIcon=1\n"
                                                  "\n"
                                                  "; watches follow\n"
                                                  "[Watch]\n"
                                                  "Count=2\n"
                                                  "[New]\n"
                                                  "Key=3\n"));
    }

    // The test passes 55 as the default, so a row expecting 55 says that the text does not count
    // as a number. Digits at the start are enough, as "12abc" gives 12, but a lone sign is not.
    // 99999999999 is beyond a 32-bit int, whose largest value is 2147483647, and gives the default
    // instead of being cut to fit.
    void readInteger_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("expected");
        QTest::newRow("digits") << QByteArray("Value=12") << 12;
        QTest::newRow("negative") << QByteArray("Value=-7") << -7;
        QTest::newRow("plus sign") << QByteArray("Value=+3") << 3;
        QTest::newRow("blanks around") << QByteArray("Value=  42  ") << 42;
        QTest::newRow("leading digits") << QByteArray("Value=12abc") << 12;
        QTest::newRow("word") << QByteArray("Value=yes") << 55;
        QTest::newRow("empty") << QByteArray("Value=") << 55;
        QTest::newRow("sign only") << QByteArray("Value=-") << 55;
        QTest::newRow("too large") << QByteArray("Value=99999999999") << 55;
        QTest::newRow("missing key") << QByteArray("Other=1") << 55;
    }
    void readInteger() {
        QFETCH(QByteArray, line);
        QFETCH(int, expected);
        WriteFile(iniPath(), "[Velmora\\Quillmark]\r\n" + line + "\r\n");
        QCOMPARE(TProfileFile(iniPath()).readInteger(Section, "Value", 55), expected);
    }

    void writesAreVisibleToAnotherReaderAtOnce() {
        // Both objects are made before the file exists, so the reader passes only if it looks at
        // the file when asked, not just when constructed. Then the roles change: the reader's
        // write must keep the key the writer stored, or the list of two keys at the end would be
        // short by one.
        TProfileFile writer(iniPath());
        TProfileFile reader(iniPath());
        QVERIFY(writer.writeInteger(Section, "Delete Source File After Conversion", 1));
        QCOMPARE(reader.readInteger(Section, "Delete Source File After Conversion", 0), 1);
        QVERIFY(reader.writeInteger(Section, "Create Log File", 0));
        QCOMPARE(writer.keys(Section),
                 QStringList({"Delete Source File After Conversion", "Create Log File"}));
    }

    void sectionExistsOnlyWithAKey() {
        // The first section has a header and a comment but no key, and that counts as not
        // existing, just like a section that is not in the file at all.
        WriteFile(iniPath(), "[Empty]\r\n; nothing\r\n[Full]\r\nA=1\r\n");
        TProfileFile ini(iniPath());
        QVERIFY(!ini.sectionExists("Empty"));
        QVERIFY(ini.sectionExists("full"));
        QVERIFY(!ini.sectionExists("Missing"));
    }

    void eraseSectionKeepsTheOthers() {
        WriteFile(iniPath(), "[A]\r\nX=1\r\n[B]\r\nY=2\r\n[C]\r\nZ=3\r\n");
        TProfileFile ini(iniPath());
        // The section is found without regard to case, and its header goes together with its keys.
        // Erasing a section that is not there also returns true, since nothing is left to do.
        QVERIFY(ini.eraseSection("b"));
        QVERIFY(ini.eraseSection("Missing"));
        QCOMPARE(FileBytes(iniPath()), QByteArray("[A]\r\nX=1\r\n[C]\r\nZ=3\r\n"));
    }

    // Only the line a write is about changes; every other byte stays, and a
    // value the file holds already is not written at all.
    void writeKeepsTheOtherBytes_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("expected");
        // The file has "Create Log File = 1   ", which reads as "1". Writing "1" is therefore no
        // change, although the line would look different if it were written anew.
        QTest::newRow("same value, other blanks") << Section << "create log file"
                                                  << "1" << HandWritten;
        QTest::newRow("same text") << Section << "Parallel Conversions"
                                   << "2" << HandWritten;
        QTest::newRow("same value in the last line") << "Other"
                                                     << "Key"
                                                     << "x" << HandWritten;
        // The blank between the equals sign and the value stays, while the blanks after the old
        // value go with it. The copy is needed because replace changes the array it is called on.
        QTest::newRow("value changed") << Section << "Create Log File"
                                       << "0" << QByteArray(HandWritten).replace("= 1   ", "= 0");
        QTest::newRow("key added to the section")
            << Section << "Language"
            << "de"
            << QByteArray(HandWritten)
                   .replace("Parallel Conversions=2\n", "Parallel Conversions=2\nLanguage=de\n");
        // The last line of HandWritten has no line end, so one must be added before the new key.
        // Without it the result would be "Key=xNext=1", a changed value instead of a second key.
        QTest::newRow("key added after the last line") << "Other"
                                                       << "Next"
                                                       << "1" << HandWritten + "\nNext=1\n";
        QTest::newRow("section added") << "New"
                                       << "A"
                                       << "b" << HandWritten + "\n[New]\nA=b\n";
    }
    void writeKeepsTheOtherBytes() {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, expected);
        WriteFile(iniPath(), HandWritten);
        // Taken before the write, to compare with the inode afterwards.
        const ino_t before = InodeOf(iniPath());
        TProfileFile ini(iniPath());
        QString errorText;
        // The row's expected bytes also decide the expected result: if they equal the starting
        // bytes, the write must report Unchanged, otherwise Written.
        QCOMPARE(ini.writeString(section, key, value, errorText),
                 expected == HandWritten ? TStoreResult::Unchanged : TStoreResult::Written);
        QVERIFY(errorText.isEmpty());
        QCOMPARE(FileBytes(iniPath()), expected);
        // A real change must leave a new file under the name, hence another inode. An unchanged
        // value must leave the very same file in place.
        QCOMPARE(InodeOf(iniPath()) == before, expected == HandWritten);
        QCOMPARE(ini.readString(section, key, "missing"), value);
    }

    // A full disk: every change fails with the file's name and the system's
    // reason, and leaves the file, and the folder, as they were.
    void fullFolderLeavesTheFile_data() {
        // The column "change" picks the call the test makes. In the last row there is no file to
        // begin with, and the failed write must not leave one behind.
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QString>("change");
        QTest::newRow("value changed") << true << "change";
        QTest::newRow("key added") << true << "add";
        QTest::newRow("section erased") << true << "erase";
        QTest::newRow("no file yet") << false << "add";
    }
    void fullFolderLeavesTheFile() {
        QFETCH(bool, fileExists);
        QFETCH(QString, change);
        TSmallTmpfs disk;
        QString why;
        // Where the small file system cannot be mounted, the test is skipped with the reason and
        // does not count as failed.
        if (!disk.Mount(why))
            QSKIP(qPrintable(why));
        const QString path = disk.FilePath("set.ini");
        const QByteArray bytes = "[Velmora\\Quillmark]\r\nCreate Log File=1\r\n"
                                 "Parallel Conversions=2\r\nOffice Restart After=50\r\n"
                                 "[Other]\r\nKey=x\r\n";
        if (fileExists)
            WriteFile(path, bytes);
        // The disk is filled only after the settings file is in place, since that file needs room
        // of its own.
        QVERIFY2(disk.Fill(why), qPrintable(why));

        TProfileFile ini(path);
        QString errorText;
        TStoreResult written = TStoreResult::Unchanged;
        if (change == "change")
            written = ini.writeInteger(Section, "Create Log File", 0, errorText);
        else if (change == "add")
            written = ini.writeString(Section, "Language", "de", errorText);
        else
            written = ini.eraseSection("Other", errorText);
        QCOMPARE(written, TStoreResult::Failed);
        QVERIFY2(errorText.contains(path), qPrintable(errorText));
        QVERIFY2(errorText.contains("No space left on device"), qPrintable(errorText));
        QCOMPARE(QFileInfo::exists(path), fileExists);
        if (fileExists)
            QCOMPARE(FileBytes(path), bytes);
        // Hidden files are listed too, so a temporary file left by the failed write would show up.
        // Besides the settings file only "fill", which takes up the space, may be there.
        QCOMPARE(QDir(disk.Path()).entryList(QDir::Files | QDir::Hidden),
                 fileExists ? QStringList({"fill", "set.ini"}) : QStringList({"fill"}));
        // Nothing to change, nothing to write: that succeeds on a full disk.
        if (fileExists)
            QCOMPARE(ini.writeInteger(Section, "Create Log File", 1, errorText),
                     TStoreResult::Unchanged);

        // With room again, the same object must succeed, so an earlier failure may not stick to
        // it. In the row without a file this write creates it.
        disk.Unfill();
        QCOMPARE(ini.writeString(Section, "Language", "de", errorText), TStoreResult::Written);
        QCOMPARE(ini.readString(Section, "Language", {}), "de");
    }

    // A file larger than a settings file holds is not read, whatever it
    // begins with: it reads as empty, its problem is told as a write would
    // tell it, and no write changes a byte of it. One of the largest size
    // is read.
    void oversizedFileIsNeitherReadNorWritten_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("problem"); // empty: read
        QTest::newRow("as large as a settings file may be") << MaxSettingsFileBytes << QString();
        // Sizes are told with one decimal, so a single byte over the limit still appears as 1.0 MB
        // on both sides of the message.
        QTest::newRow("a byte more")
            << MaxSettingsFileBytes + 1 << "it is 1.0 MB, more than a settings file holds (1.0 MB)";
        // The cast gives the value the column's type: QTest does not accept a plain int in a
        // qint64 column.
        QTest::newRow("100 MB") << qint64(100) * 1024 * 1024
                                << "it is 100.0 MB, more than a settings file holds (1.0 MB)";
    }
    void oversizedFileIsNeitherReadNorWritten() {
        QFETCH(qint64, size);
        QFETCH(QString, problem);
        // The file starts with a valid setting of 0, while the reads below use 7 as the default: 0
        // means the content was read, 7 that it was not. The semicolon at the end opens the
        // comment line which the added zero bytes continue.
        WriteFile(iniPath(), "[Velmora\\Quillmark]\r\nCreate Log File=0\r\n;");
        QFile grown(iniPath());
        QVERIFY(grown.resize(size)); // the rest a comment of zero bytes, taking no disk
        const ino_t inode = InodeOf(iniPath());

        TProfileFile ini(iniPath());
        const bool read = problem.isEmpty();
        QCOMPARE(ini.readInteger(Section, "Create Log File", 7), read ? 0 : 7);
        QCOMPARE(ini.values().readInteger(Section, "Create Log File", 7), read ? 0 : 7);
        QCOMPARE(ini.sectionExists(Section), read);
        // The exact text is built once and compared twice, with readProblem and with the error of
        // a failed write, so the two cannot drift apart.
        const QString told =
            read ? QString()
                 : "Error, " + iniPath() + " cannot be read: " + problem + "; it is left as it was";
        QCOMPARE(ini.readProblem(), told);
        if (read)
            return;
        QString errorText;
        QCOMPARE(ini.writeInteger(Section, "Create Log File", 1, errorText), TStoreResult::Failed);
        QCOMPARE(errorText, told);
        QCOMPARE(ini.eraseSection(Section, errorText), TStoreResult::Failed);
        // Size and inode show that the file was neither cut nor replaced, without loading up to
        // 100 MB to compare.
        QCOMPARE(QFileInfo(iniPath()).size(), size);
        QCOMPARE(InodeOf(iniPath()), inode);
        QFile::remove(iniPath());
    }

    // Values read once are those read key by key: names without regard to
    // case, the first of a key, only the first block of a section.
    void valuesReadOnceAreTheKeysRead_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::newRow("as written") << "Velmora\\Quillmark"
                                    << "Create Log File";
        QTest::newRow("another case") << "VELMORA\\quillmark"
                                      << "create log file";
        QTest::newRow("the first of a key") << "Other"
                                            << "Key";
        QTest::newRow("in a second block of the section") << "Other"
                                                          << "Late";
        QTest::newRow("missing key") << "Other"
                                     << "None";
        QTest::newRow("missing section") << "Nowhere"
                                         << "Key";
        QTest::newRow("a value with blanks") << "Velmora\\Quillmark"
                                             << "Support Email";
    }
    void valuesReadOnceAreTheKeysRead() {
        QFETCH(QString, section);
        QFETCH(QString, key);
        // The line end in front closes the last line of HandWritten, so "key=second" becomes a
        // second entry for Key in the section Other. After it come a repeated, empty block of the
        // first section and a second block of Other, whose key Late must not be found.
        WriteFile(iniPath(), HandWritten + "\nkey=second\n[Velmora\\Quillmark]\n[other]\nLate=1\n");
        const TProfileFile ini(iniPath());
        const TProfileValues values = ini.values();
        // The two ways of reading are compared with each other, not with fixed values. Where
        // nothing is found, both must give the default: "def" for text, -5 for a number. A text
        // that is no number, such as "x", also gives -5.
        QCOMPARE(values.readString(section, key, "def"), ini.readString(section, key, "def"));
        QCOMPARE(values.readInteger(section, key, -5), ini.readInteger(section, key, -5));
        QCOMPARE(values.sectionExists(section), ini.sectionExists(section));
        QFile::remove(iniPath());
    }

    // A symbolic link at the name is neither written through nor replaced.
    void symbolicLinkIsRefused() {
        const QString target = tmp.filePath("elsewhere.ini");
        const QByteArray bytes = "[Velmora\\Quillmark]\r\nCreate Log File=1\r\n";
        WriteFile(target, bytes);
        QVERIFY(QFile::link(target, iniPath()));
        TProfileFile ini(iniPath());
        // Reading does follow the link, so the 1 comes from the target. Only changes are refused.
        QCOMPARE(ini.readInteger(Section, "Create Log File", 7), 1);
        QString errorText;
        QCOMPARE(ini.writeInteger(Section, "Create Log File", 0, errorText), TStoreResult::Failed);
        QVERIFY2(errorText.contains(iniPath()), qPrintable(errorText));
        QVERIFY2(errorText.contains("symbolic link"), qPrintable(errorText));
        // The target keeps its bytes and the name still is a link to it, so the write neither went
        // through the link nor put a plain file in its place.
        QCOMPARE(FileBytes(target), bytes);
        QCOMPARE(QFileInfo(iniPath()).symLinkTarget(), target);
        QFile::remove(target);
    }

    void unwritableFileFailsSilently() {
        // The folders on the way are missing, and a write must fail instead of creating them.
        // Reading from there gives the default, as for any missing file.
        TProfileFile missingFolder(tmp.filePath("no/such/folder/set.ini"));
        QVERIFY(!missingFolder.writeString(Section, "Language", "en"));
        QCOMPARE(missingFolder.readString(Section, "Language", "def"), QString("def"));
        QVERIFY(!missingFolder.sectionExists(Section));

        // A folder where the file should be: neither readable nor replaceable.
        QVERIFY(QDir(tmp.path()).mkpath("blocked.ini"));
        TProfileFile blocked(tmp.filePath("blocked.ini"));
        QVERIFY(!blocked.writeInteger(Section, "Create Log File", 1));
        QVERIFY(!blocked.eraseSection(Section));
        QCOMPARE(blocked.readInteger(Section, "Create Log File", 9), 9);
        // These overloads report a failure only by returning false. No message may reach the user
        // on the way.
        QVERIFY(shownMessages.isEmpty());
    }
};

// The guiless form creates a QCoreApplication, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestProfileFile)
#include "test_profilefile.moc"
