// The core's settings: read at start and applied to the run, and every
// change applied again, in one place.

#include "app/appcore.h"

#include <QFile>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A change of the settings, and what the run shows of it afterwards.
struct TChange {
    // Plain function pointers: the lambdas in the table capture nothing and get the store or the
    // core as an argument.
    void (*make)(TSettingsStore &settings);
    bool (*seen)(const TAppCore &core);
};

// One table serves both the data function and the test, so a new entry becomes a test row by
// itself. The key is the row's name and the way back to the entry.
const QMap<QString, TChange> &Changes() {
    static const QMap<QString, TChange> changes{
        {"log file off",
         {[](TSettingsStore &settings) { settings.SetCreateLogFile(false); },
          [](const TAppCore &core) { return !core.Log.CreateLogFile; }}},
        {"delete sources",
         {[](TSettingsStore &settings) { settings.SetDeleteSourceAfterConversion(true); },
          [](const TAppCore &core) { return core.Batch.DeleteSourceAfterConversion; }}},
        {"no pictures' folders",
         {[](TSettingsStore &settings) { settings.SetCreateFilesDir(false); },
          [](const TAppCore &core) { return !core.Batch.CreateFilesDir; }}},
        {"text delimiter",
         {[](TSettingsStore &settings) { settings.SetTextDelimitFormat(4); },
          [](const TAppCore &core) { return core.OptionFields.TextDelimiterIndex == 4; }}},
    };
    return changes;
}

} // namespace

class TestAppCore : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home;

    void writeSettings(const QByteArray &body) {
        // The file is closed when this local goes out of scope, so the bytes are on hand before a
        // core is made.
        QFile file(home->filePath("set.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(body);
    }
    // Window mode: no arguments, so no run starts.
    static std::unique_ptr<TAppCore> newCore() {
        return std::make_unique<TAppCore>(QStringList{"quillmark"});
    }

  private slots:
    // Qt Test runs this before each test function and each data row, so every one starts with an
    // empty folder and no set.ini from the one before.
    void init() {
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid());
        // Set before the test makes its core, to keep the run away from the user's own settings.
        qputenv("QUILLMARK_HOME", QFile::encodeName(home->path()));
    }

    void storedSettingsReachTheRunAtStart() {
        // The three switches are the opposite of what the other test finds without a file, so a
        // core that ignored the file would fail here.
        writeSettings("[Velmora\\Quillmark]\r\n"
                      "Create Log File=0\r\n"
                      "Delete Source File After Conversion=1\r\n"
                      "Create the xxxx.files Dir=0\r\n"
                      "Text File Delimited Format=2\r\n"
                      "Parallel Conversions=3\r\n");
        const auto core = newCore();
        QVERIFY(!core->Log.CreateLogFile);
        QVERIFY(core->Batch.DeleteSourceAfterConversion);
        QVERIFY(!core->Batch.CreateFilesDir);
        QCOMPARE(core->Batch.ParallelConversions, 3);
        QCOMPARE(core->OptionFields.TextDelimiterIndex, 2);
    }

    void aChangeIsSignalledOnceAndReachesTheRun_data() {
        QTest::addColumn<QString>("change");
        for (const QString &change : Changes().keys())
            QTest::newRow(qPrintable(change)) << change;
    }
    void aChangeIsSignalledOnceAndReachesTheRun() {
        QFETCH(QString, change);
        const auto core = newCore();
        // Indexing the const map returns a copy, which this reference keeps alive until the test
        // ends.
        const TChange &made = Changes()[change];
        // Without this check the test would pass even if the change did nothing, because the run
        // might show the wanted value from the start.
        QVERIFY(!made.seen(*core));
        // The spy must exist before the change, as it counts only the signals emitted after it was
        // made.
        QSignalSpy changed(&core->Settings, &TSettingsStore::changed);
        made.make(core->Settings);
        // Exactly one: neither a silent change nor a second signal for the same change passes.
        QCOMPARE(changed.count(), 1);
        QVERIFY(made.seen(*core));
    }
};

// Makes a QCoreApplication without a GUI, so the tests need no screen.
QTEST_GUILESS_MAIN(TestAppCore)
#include "test_appcore.moc"
