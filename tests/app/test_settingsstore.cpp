/*
 * Tests a settings store against real ini files: which values loading takes, what it writes back,
 * and what the setters store, signal and report. Before each test or data row, init() points path
 * at a set.ini that does not exist and gathers message texts in shownMessages. A test then writes
 * a file if it needs one, puts a TProfileFile on it and a TSettingsStore on top, and sets the
 * callbacks it watches before the call that triggers them. The results are read from Values(), the
 * bytes on disk, the changed signal and the messages.
 */
#include "app/settingsstore.h"

#include "app/profilefile.h"
#include "app/settings.h"
#include "support/errors.h"
#include "support/messagebox.h"
#include "tests/common/smalltmpfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// The data rows carry a TSettings through QVariant, which needs the type registered, outside any
// namespace and before its first use there.
Q_DECLARE_METATYPE(TSettings)

namespace {

// As bytes in the file the doubled backslash is one character. Contents are compared byte for
// byte, so the CR LF line ends count too.
const QByteArray Header = "[Velmora\\Quillmark]\r\n";

// The values the store loads and sets.
void CompareValues(const TSettingsStore &store, const TSettings &expected) {
    // A failed QCOMPARE leaves only this helper: the test is marked as failed but its body runs
    // on. Language, ManualDestFormat and the numbers for conversions and timeouts are not compared
    // here; tests that need them check them on their own.
    const TSettings &values = store.Values();
    QCOMPARE(values.AddToRightPopupMenu, expected.AddToRightPopupMenu);
    QCOMPARE(values.AutoRunAtStartup, expected.AutoRunAtStartup);
    QCOMPARE(values.AutoStartWatch, expected.AutoStartWatch);
    QCOMPARE(values.MinimizedToTray, expected.MinimizedToTray);
    QCOMPARE(values.AutoCheckUpdate, expected.AutoCheckUpdate);
    QCOMPARE(values.DeleteSourceAfterConversion, expected.DeleteSourceAfterConversion);
    QCOMPARE(values.CreateLogFile, expected.CreateLogFile);
    QCOMPARE(values.TextDelimitFormat, expected.TextDelimitFormat);
    QCOMPARE(values.CreateFilesDir, expected.CreateFilesDir);
}

TFormatList TwoFormats() {
    TFormatList formats;
    AddFormatNode(formats, "Html Files(*.htm;*.html)", "8", ".htm");
    AddFormatNode(formats, "Text Files(*.txt)", "2", ".txt");
    return formats;
}

using TBoolSetter = void (TSettingsStore::*)(bool);

// One test body runs through this map, so a new boolean setter is tested by adding its line. The
// map is built on the first call and lives until the program ends, which keeps the returned
// reference valid.
const QMap<QString, TBoolSetter> &BoolSetters() {
    static const QMap<QString, TBoolSetter> setters{
        {KeyDeleteSourceAfterConversion, &TSettingsStore::SetDeleteSourceAfterConversion},
        {KeyCreateLogFile, &TSettingsStore::SetCreateLogFile},
        {KeyCreateFilesDir, &TSettingsStore::SetCreateFilesDir},
        {KeyAutoStartWatch, &TSettingsStore::SetAutoStartWatch},
        {KeyMinimizedToTray, &TSettingsStore::SetMinimizedToTray},
        {KeyAutoCheckUpdate, &TSettingsStore::SetAutoCheckUpdate},
        {KeyAutoRunAtStartup, &TSettingsStore::SetAutoRunAtStartup},
    };
    return setters;
}

} // namespace

// QtTest calls the private slots in the order they are declared. A slot with a partner ending in
// _data runs once per row, with init() and cleanup() around each run.
class TestSettingsStore : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString path;
    QStringList shownMessages;

    void writeFile(const QByteArray &body) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(body);
    }
    QByteArray fileText() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

  private slots:
    void init() {
        path = tmp.filePath("set.ini");
        // The temporary folder is shared by all tests, so without this a test would load the
        // set.ini left by the one before.
        QFile::remove(path);
        shownMessages.clear();
        SetMessageShower([this](const QString &text) { shownMessages << text; });
    }
    void cleanup() { SetMessageShower({}); }

    // With no file, loading leaves the default values and writes nine keys. The tenth comes from
    // SetManualDestFormat(), which follows the load because the list of formats is built
    // separately; that is why its line is the last one.
    void firstStartWritesTheTableInOrder() {
        TProfileFile file(path);
        TSettingsStore store(file);
        QStringList languages;
        store.OnLanguage = [&](const QString &code) { languages << code; };
        store.LoadSettings();
        CompareValues(store, TSettings());

        TFormatList formats;
        QString error;
        BuildFormatList(formats, error);
        store.SetManualDestFormat(formats, 0);

        QCOMPARE(fileText(), QByteArray("[Velmora\\Quillmark]\r\n"
                                        "Add to Right Popup Menu=1\r\n"
                                        "Auto Run At Startup=0\r\n"
                                        "Auto Start Watch When Run=1\r\n"
                                        "Minimized TrayIcon=0\r\n"
                                        "Auto Check Update Information=0\r\n"
                                        "Delete Source File After Conversion=0\r\n"
                                        "Create Log File=1\r\n"
                                        "Text File Delimited Format=-1\r\n"
                                        "Create the xxxx.files Dir=1\r\n"
                                        "Manual Destination File Format=8\r\n"));
        QCOMPARE(store.Values().ManualDestFormat, "8");
        QVERIFY(languages.isEmpty());
    }

    void load_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<TSettings>("expected");
        QTest::addColumn<QByteArray>("afterLoad");

        // What the setters write back, in their order, after the given keys.
        const QByteArray writtenBack = "Auto Run At Startup=0\r\n"
                                       "Auto Start Watch When Run=1\r\n"
                                       "Minimized TrayIcon=0\r\n"
                                       "Auto Check Update Information=0\r\n";

        TSettings s;
        s.CreateLogFile = false;
        // A key that is present keeps its line and missing ones are appended, except two: Add to
        // Right Popup Menu and Text File Delimited Format take their defaults but are not added to
        // an existing file, unlike on the first start.
        QTest::newRow("only Create Log File=0") << Header + "Create Log File=0\r\n"
                                                << s
                                                << Header + "Create Log File=0\r\n" + writtenBack +
                                                       "Delete Source File After Conversion=0\r\n"
                                                       "Create the xxxx.files Dir=1\r\n";

        // The text yes gives the default 0, and the write that follows puts this 0 into the same
        // line, replacing the text.
        QTest::newRow("not a number reads as the default")
            << Header + "Delete Source File After Conversion=yes\r\n"
            << TSettings()
            << Header + "Delete Source File After Conversion=0\r\n" + writtenBack +
                   "Create Log File=1\r\n"
                   "Create the xxxx.files Dir=1\r\n";

        s = TSettings();
        s.TextDelimitFormat = 9;
        // The value is taken as 9, without clamping. The text stays 09 where a write would have
        // made it 9, which shows that loading does not write this key back.
        QTest::newRow("delimited format outside the box kept, not rewritten")
            << Header + "Text File Delimited Format=09\r\n"
            << s
            << Header + "Text File Delimited Format=09\r\n" + writtenBack +
                   "Delete Source File After Conversion=0\r\n"
                   "Create Log File=1\r\n"
                   "Create the xxxx.files Dir=1\r\n";

        const QByteArray everyKey = "Add to Right Popup Menu=0\r\n"
                                    "Language=de\r\n"
                                    "Auto Run At Startup=1\r\n"
                                    "Auto Start Watch When Run=0\r\n"
                                    "Minimized TrayIcon=2\r\n"
                                    "Auto Check Update Information=1\r\n"
                                    "Delete Source File After Conversion=-1\r\n"
                                    "Create Log File=0\r\n"
                                    "Manual Destination File Format=5\r\n"
                                    "Text File Delimited Format=3\r\n"
                                    "Create the xxxx.files Dir=0\r\n"
                                    "Conversion Timeout=45\r\n";
        s = TSettings();
        s.AddToRightPopupMenu = false;
        s.AutoRunAtStartup = true;
        s.AutoStartWatch = false;
        s.MinimizedToTray = true;
        s.AutoCheckUpdate = true;
        s.DeleteSourceAfterConversion = true;
        s.CreateLogFile = false;
        s.TextDelimitFormat = 3;
        s.CreateFilesDir = false;
        QByteArray normalised = everyKey;
        // Both 2 and -1 read as true and are written back as 1, in their old place; the other
        // lines stay unchanged.
        normalised.replace("TrayIcon=2", "TrayIcon=1").replace("Conversion=-1", "Conversion=1");
        QTest::newRow("every key set") << Header + everyKey << s << Header + normalised;
    }
    void load() {
        QFETCH(QByteArray, body);
        QFETCH(TSettings, expected);
        QFETCH(QByteArray, afterLoad);
        writeFile(body);
        TProfileFile file(path);
        TSettingsStore store(file);
        store.LoadSettings();
        CompareValues(store, expected);
        QCOMPARE(fileText(), afterLoad);
    }

    void loadHandsOnLanguageAndFormat() {
        writeFile(Header + "Language=de\r\nManual Destination File Format=5\r\n");
        TProfileFile file(path);
        TSettingsStore store(file);
        QStringList languages, formatCodes;
        store.OnLanguage = [&](const QString &code) { languages << code; };
        store.OnManualDestFormat = [&](const QString &code) { formatCodes << code; };
        store.LoadSettings();
        QCOMPARE(languages, QStringList{"de"});
        QCOMPARE(formatCodes, QStringList{"5"});
        // The code 5 goes to the callback only: after LoadSettings() alone this field is still
        // empty, until SetManualDestFormat() or Read() fills it.
        QCOMPARE(store.Values().ManualDestFormat, QString());

        // The format list is built after LoadSettings; its first format wins.
        store.SetManualDestFormat(TwoFormats(), 0);
        // A new TProfileFile reads the result, not the object the store writes with. The 5 has
        // become 8, the code at index 0, and the Language line has survived the write.
        QCOMPARE(TProfileFile(path).readString(SettingsSection, KeyManualDestFormat, {}), "8");
        QCOMPARE(TProfileFile(path).readString(SettingsSection, KeyLanguage, {}), "de");
    }

    void manualDestFormatOutOfRange() {
        writeFile(Header + "Manual Destination File Format=5\r\n");
        TProfileFile file(path);
        TSettingsStore store(file);
        QSignalSpy changes(&store, &TSettingsStore::changed);
        // Two formats allow the indexes 0 and 1. With 2 the setter throws before it signals or
        // writes, so the file still says 5, and the same store goes on to accept index 1.
        QVERIFY_THROWS_EXCEPTION(QuillError, store.SetManualDestFormat(TwoFormats(), 2));
        QCOMPARE(changes.count(), 0);
        QCOMPARE(fileText(), Header + "Manual Destination File Format=5\r\n");
        store.SetManualDestFormat(TwoFormats(), 1);
        QCOMPARE(TProfileFile(path).readString(SettingsSection, KeyManualDestFormat, {}), "2");
    }

    void booleanSetterWritesAtOnce_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("value");
        for (const QString &key : BoolSetters().keys()) {
            QTest::addRow("%s on", qPrintable(key)) << key << true;
            QTest::addRow("%s off", qPrintable(key)) << key << false;
        }
    }
    void booleanSetterWritesAtOnce() {
        QFETCH(QString, key);
        QFETCH(bool, value);
        // The file starts with the opposite value, so the last check on it can pass only if the
        // setter wrote: for true the line begins as 0 and has to end as 1.
        writeFile(Header + key.toUtf8() + "=" + (value ? "0" : "1") + "\r\n");
        TProfileFile file(path);
        TSettingsStore store(file);
        QSignalSpy changes(&store, &TSettingsStore::changed);
        QList<bool> autoRun;
        store.ApplyAutoRun = [&](bool on) { autoRun << on; };

        (store.*BoolSetters().value(key))(value);

        QCOMPARE(changes.count(), 1);
        QCOMPARE(TProfileFile(path).readString(SettingsSection, key, {}), value ? "1" : "0");
        QCOMPARE(autoRun, key == KeyAutoRunAtStartup ? QList<bool>{value} : QList<bool>{});
    }

    // Neither -1 nor 9 is corrected: the setter stores the index as given, without comparing it
    // with the items.
    void textDelimitFormatStoredUnchanged_data() {
        QTest::addColumn<int>("index");
        QTest::newRow("an item") << 2;
        QTest::newRow("none") << -1;
        QTest::newRow("outside the box") << 9;
    }
    void textDelimitFormatStoredUnchanged() {
        QFETCH(int, index);
        TProfileFile file(path);
        TSettingsStore store(file);
        QSignalSpy changes(&store, &TSettingsStore::changed);
        store.SetTextDelimitFormat(index);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(store.Values().TextDelimitFormat, index);
        // No file existed, so the setter creates it with the section line and its own key, not
        // with the whole table.
        QCOMPARE(fileText(),
                 Header + "Text File Delimited Format=" + QByteArray::number(index) + "\r\n");
    }

    void startWatches_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("starts");
        // writeFile() still creates the file, with zero bytes. The default, on, applies and the
        // watches start once.
        QTest::newRow("first start") << QByteArray() << 1;
        QTest::newRow("auto start on") << Header + "Auto Start Watch When Run=1\r\n" << 1;
        QTest::newRow("auto start off") << Header + "Auto Start Watch When Run=0\r\n" << 0;
        QTest::newRow("key missing") << Header + "Create Log File=0\r\n" << 1;
    }
    void startWatches() {
        QFETCH(QByteArray, body);
        QFETCH(int, starts);
        writeFile(body);
        TProfileFile file(path);
        TSettingsStore store(file);
        int started = 0;
        store.StartWatches = [&] { ++started; };
        store.LoadSettings();
        QCOMPARE(started, starts);
    }

    // A file that cannot be written: every value is still loaded and set;
    // only the stored copy is missing, which is said once for all the writes.
    void unwritableFile_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("folder missing") << "missing";
        QTest::newRow("read-only file") << "read-only";
        QTest::newRow("a folder in its place") << "folder";
    }
    void unwritableFile() {
        QFETCH(QString, how);
        // Permission bits do not stop root, so the write would succeed and no message would come.
        if (how == "read-only" && geteuid() == 0)
            QSKIP("root writes read-only files");
        QString settingsPath = tmp.filePath("missing/set.ini");
        if (how == "read-only") {
            writeFile(Header + "Create Log File=0\r\nAuto Start Watch When Run=1\r\n");
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
            settingsPath = path;
        } else if (how == "folder") {
            settingsPath = tmp.filePath("folder.ini");
            QVERIFY(QDir().mkpath(settingsPath));
        }
        TProfileFile file(settingsPath);
        TSettingsStore store(file);
        int started = 0;
        store.StartWatches = [&] { ++started; };
        store.LoadSettings();
        QCOMPARE(started, 1);
        // The read-only file can still be read and says 0; the other two rows have nothing to read
        // and keep the default, true. After the toggle below the expectation is therefore
        // reversed.
        QCOMPARE(store.Values().CreateLogFile, how != "read-only");
        store.SetCreateLogFile(!store.Values().CreateLogFile);
        store.SetLanguage("de");
        QCOMPARE(store.Values().CreateLogFile, how == "read-only");
        QCOMPARE(store.Values().Language, "de");
        // Gives write access back before the last checks, since a failing one leaves the function.
        // In the other rows no file is at path and the call changes nothing.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        // Loading already had missing keys to write, and the two setters add further failed
        // writes, yet one message is all that appears.
        QCOMPARE(shownMessages.size(), 1);
        QVERIFY2(shownMessages.first().contains(settingsPath), qPrintable(shownMessages.first()));
    }

    // A run on a full data folder: the file stays as it was, the values read
    // from it hold for the run, and a change that cannot be stored is said
    // once, with the file and the reason, until a write succeeds again.
    void fullFolder() {
        TSmallTmpfs disk;
        QString why;
        if (!disk.Mount(why))
            QSKIP(qPrintable(why));
        path = disk.FilePath("set.ini");
        // Holds each key that loading or SetManualDestFormat() would write, already in its written
        // form, with the code 8 that index 0 gives. Nothing is left to write, so no message may
        // appear although the disk is full. Auto Start Watch When Run=0 differs from the default,
        // which shows that the file was read.
        const QByteArray body = Header + "Add to Right Popup Menu=1\r\n"
                                         "Auto Run At Startup=0\r\n"
                                         "Auto Start Watch When Run=0\r\n"
                                         "Minimized TrayIcon=0\r\n"
                                         "Auto Check Update Information=0\r\n"
                                         "Delete Source File After Conversion=0\r\n"
                                         "Create Log File=1\r\n"
                                         "Text File Delimited Format=-1\r\n"
                                         "Create the xxxx.files Dir=1\r\n"
                                         "Manual Destination File Format=8\r\n"
                                         "Parallel Conversions=2\r\n"
                                         "Office Restart After=50\r\n"
                                         "Conversion Timeout=30\r\n";
        writeFile(body);
        QVERIFY2(disk.Fill(why), qPrintable(why));

        TProfileFile file(path);
        TSettingsStore store(file);
        store.Read();
        store.LoadSettings();
        store.SetManualDestFormat(TwoFormats(), 0);
        QCOMPARE(store.Values().ParallelConversions, 2);
        QCOMPARE(store.Values().OfficeRestartAfter, 50);
        QCOMPARE(store.Values().ConversionTimeout, 30);
        QVERIFY(!store.Values().AutoStartWatch);
        QCOMPARE(fileText(), body);
        QCOMPARE(shownMessages, QStringList());

        // Three of these four calls have something new to write and fail. The values change in
        // memory all the same, and the three failures share one message.
        store.SetCreateLogFile(false);
        store.SetAutoCheckUpdate(false); // what the file holds: nothing to write
        store.SetLanguage("de");
        store.SetAutoStartWatch(true);
        QVERIFY(!store.Values().CreateLogFile);
        QCOMPARE(store.Values().Language, "de");
        QCOMPARE(fileText(), body);
        QCOMPARE(shownMessages.size(), 1);
        QVERIFY2(shownMessages.first().contains(path), qPrintable(shownMessages.first()));
        QVERIFY2(shownMessages.first().contains("No space left on device"),
                 qPrintable(shownMessages.first()));

        disk.Unfill();
        // The value is already false in memory, but the file still says 1 after the failed write.
        // The same call now stores it, so a setter must not skip writing because its value is
        // unchanged in memory. This success ends the silence: the failure after the next Fill()
        // brings a second message.
        store.SetCreateLogFile(false);
        QCOMPARE(file.readInteger(SettingsSection, KeyCreateLogFile, 1), 0);
        QVERIFY2(disk.Fill(why), qPrintable(why));
        store.SetMinimizedToTray(true);
        QCOMPARE(shownMessages.size(), 2);
    }

    // A set.ini larger than a settings file holds: the run has the defaults,
    // is told once (at the reading, and not again by the writes that follow),
    // and the file is never written.
    void oversizedFileHoldsTheDefaultsAndIsSaidOnce() {
        writeFile(Header + "Create Log File=0\r\nParallel Conversions=3\r\n;");
        QFile grown(path);
        QVERIFY(grown.resize(MaxSettingsFileBytes * 3));
        // These 64 bytes are exactly the section line (21), the Create Log File line (19) and the
        // Parallel Conversions line (24). Compared again at the end, with the size, they show that
        // the file was left alone.
        const QByteArray head = fileText().left(64);
        TProfileFile file(path);
        TSettingsStore store(file);
        store.Read();
        store.LoadSettings();
        store.SetManualDestFormat(TwoFormats(), 0);
        store.SetCreateLogFile(false);
        CompareValues(store, [] {
            TSettings expected;
            expected.CreateLogFile = false; // as set, not as read
            return expected;
        }());
        const TSettings defaults = ReadSettings(TProfileFile(tmp.filePath("missing.ini")));
        QCOMPARE(store.Values().ParallelConversions, defaults.ParallelConversions);
        QCOMPARE(shownMessages,
                 QStringList{"Error, " + path +
                             " cannot be read: it is 3.0 MB, more than a settings file holds "
                             "(1.0 MB); it is left as it was"});
        QCOMPARE(QFileInfo(path).size(), MaxSettingsFileBytes * 3);
        QCOMPARE(fileText().left(64), head);
    }

    // Read takes every key as ReadSettings does, the ones the store never
    // writes too, and writes nothing.
    void readTakesEveryKeyAndWritesNothing() {
        const QByteArray body = Header + "Create Log File=0\r\n"
                                         "Manual Destination File Format=5\r\n"
                                         "Parallel Conversions=3\r\n"
                                         "Conversion Timeout=45\r\n"
                                         "Language=de\r\n";
        writeFile(body);
        TProfileFile file(path);
        TSettingsStore store(file);
        QSignalSpy changes(&store, &TSettingsStore::changed);
        store.Read();
        // One signal stands for the whole read, not one per key.
        QCOMPARE(changes.count(), 1);
        const TSettings expected = ReadSettings(file);
        CompareValues(store, expected);
        QCOMPARE(store.Values().ManualDestFormat, "5");
        QCOMPARE(store.Values().ParallelConversions, 3);
        QCOMPARE(store.Values().ConversionTimeout, 45);
        QCOMPARE(store.Values().Language, "de");
        // Keys such as Auto Run At Startup are missing from this body. LoadSettings() would append
        // them, whereas Read() leaves the file as it is.
        QCOMPARE(fileText(), body);
    }

    // The language is a live value like the others.
    void languageSetterWritesAtOnce() {
        TProfileFile file(path);
        TSettingsStore store(file);
        QSignalSpy changes(&store, &TSettingsStore::changed);
        store.SetLanguage("de");
        QCOMPARE(changes.count(), 1);
        QCOMPARE(store.Values().Language, "de");
        QCOMPARE(fileText(), Header + "Language=de\r\n");
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "test_settingsstore.moc"
