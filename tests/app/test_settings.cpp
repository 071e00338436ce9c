/*
 * Checks how ReadSettings turns the text of an INI file into a TSettings, using real files in a
 * temporary directory. FirstStart builds the values expected when the file says nothing, and the
 * data rows change only the fields their text should affect. For each row, read writes the bytes
 * to disk, loads them through TProfileFile and hands the result to CompareSettings. A fallback
 * that wrongly changes a neighbouring field therefore fails the row too.
 */
#include "app/settings.h"

#include "app/profilefile.h"

#include <QFile>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>

// Lets QVariant and the test data table hold a TSettings, which the "expected" column and QFETCH
// rely on.
Q_DECLARE_METATYPE(TSettings)

namespace {

// Compares field by field, so a failure names the field that differs. QCOMPARE returns from this
// helper at the first mismatch, not from the calling test, so callers make it their last step. A
// field added to TSettings goes unchecked until it gets a line here.
void CompareSettings(const TSettings &actual, const TSettings &expected) {
    QCOMPARE(actual.AddToRightPopupMenu, expected.AddToRightPopupMenu);
    QCOMPARE(actual.AutoRunAtStartup, expected.AutoRunAtStartup);
    QCOMPARE(actual.AutoStartWatch, expected.AutoStartWatch);
    QCOMPARE(actual.MinimizedToTray, expected.MinimizedToTray);
    QCOMPARE(actual.AutoCheckUpdate, expected.AutoCheckUpdate);
    QCOMPARE(actual.DeleteSourceAfterConversion, expected.DeleteSourceAfterConversion);
    QCOMPARE(actual.CreateLogFile, expected.CreateLogFile);
    QCOMPARE(actual.ManualDestFormat, expected.ManualDestFormat);
    QCOMPARE(actual.TextDelimitFormat, expected.TextDelimitFormat);
    QCOMPARE(actual.CreateFilesDir, expected.CreateFilesDir);
    QCOMPARE(actual.Language, expected.Language);
    QCOMPARE(actual.ConversionTimeout, expected.ConversionTimeout);
    QCOMPARE(actual.SupportEmail, expected.SupportEmail);
    QCOMPARE(actual.HomePage, expected.HomePage);
    QCOMPARE(actual.ParallelConversions, expected.ParallelConversions);
    QCOMPARE(actual.KeepScriptLinks, expected.KeepScriptLinks);
    QCOMPARE(actual.LoadRemoteContent, expected.LoadRemoteContent);
    QCOMPARE(actual.OfficePath, expected.OfficePath);
}

// Spells the defaults out instead of asking ReadSettings for them, so a changed default shows up
// as a failure. SupportEmail, HomePage and OfficePath are not assigned and keep what TSettings
// itself gives them.
TSettings FirstStart() {
    TSettings s;
    s.AddToRightPopupMenu = true;
    s.AutoRunAtStartup = false;
    s.AutoStartWatch = true;
    s.MinimizedToTray = false;
    s.AutoCheckUpdate = false;
    s.DeleteSourceAfterConversion = false;
    s.CreateLogFile = true;
    s.ManualDestFormat = "";
    s.TextDelimitFormat = -1;
    s.CreateFilesDir = true;
    s.Language = "";
    s.ConversionTimeout = 120;
    // Depends on the machine: 2 threads give 2, 16 give 4. The expectation has to be computed the
    // same way to hold on any host.
    s.ParallelConversions = std::clamp(QThread::idealThreadCount(), 1, 4);
    s.KeepScriptLinks = false;
    s.LoadRemoteContent = false;
    return s;
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

  private slots:
    // Nothing in this class creates absent.ini, so the reader meets a path with no file behind it.
    void missingFileGivesFirstStartValues() {
        CompareSettings(ReadSettings(TProfileFile(tmp.filePath("absent.ini"))), FirstStart());
    }

    // Qt Test calls this before read and then runs read once per row. Streaming s into a row
    // copies it, so s can be altered or reset afterwards without touching earlier rows.
    void read_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<TSettings>("expected");

        TSettings s = FirstStart();
        QTest::newRow("empty file") << QByteArray() << s;
        // The key is a known one, but under a foreign section it must not switch CreateLogFile
        // off.
        QTest::newRow("other section only") << QByteArray("[Other]\r\nCreate Log File=0\r\n") << s;

        s = FirstStart();
        s.CreateLogFile = false;
        QTest::newRow("only Create Log File=0")
            << QByteArray("[Velmora\\Quillmark]\r\nCreate Log File=0\r\n") << s;

        // The default here is false, so a reader that took any non-empty text as true would fail.
        QTest::newRow("yes reads as the default")
            << QByteArray("[Velmora\\Quillmark]\r\nDelete Source File After Conversion=yes\r\n")
            << FirstStart();

        s = FirstStart();
        s.TextDelimitFormat = 9;
        // Also the row with bare LF line ends; the others that have lines use CRLF.
        QTest::newRow("delimited format 9 kept")
            << QByteArray("[Velmora\\Quillmark]\nText File Delimited Format=9\n") << s;

        s = FirstStart();
        // Zero is a value of its own and must not fall back to 120, unlike the negative and
        // non-numeric entries below.
        s.ConversionTimeout = 0;
        QTest::newRow("timeout none")
            << QByteArray("[Velmora\\Quillmark]\r\nConversion Timeout=0\r\n") << s;
        s.ConversionTimeout = 45;
        QTest::newRow("timeout 45")
            << QByteArray("[Velmora\\Quillmark]\r\nConversion Timeout=45\r\n") << s;
        QTest::newRow("negative timeout")
            << QByteArray("[Velmora\\Quillmark]\r\nConversion Timeout=-5\r\n") << FirstStart();
        QTest::newRow("timeout not a number")
            << QByteArray("[Velmora\\Quillmark]\r\nConversion Timeout=soon\r\n") << FirstStart();
        // Numbers are limited to 1 through 8: 0 and -2 become 1, 20 becomes 8. The upper limit is
        // higher than the 4 that caps the default. Only the first element needs its type written,
        // as the list takes its element type from it.
        for (const auto &[value, count] : {std::pair{"3", 3}, {"1", 1}, {"0", 1}, {"-2", 1},
                                           {"20", 8}}) {
            s = FirstStart();
            s.ParallelConversions = count;
            QTest::newRow(qPrintable(QString("parallel %1").arg(value)))
                << QByteArray("[Velmora\\Quillmark]\r\nParallel Conversions=") + value + "\r\n"
                << s;
        }
        // Text that is no number gives the machine's default, not the lower limit: with 16 threads
        // 4 is expected, not 1.
        QTest::newRow("parallel not a number")
            << QByteArray("[Velmora\\Quillmark]\r\nParallel Conversions=all\r\n") << FirstStart();
        s = FirstStart();
        s.SupportEmail = "help@example.org";
        // Blanks around the value are dropped, while the address itself stays unchanged.
        QTest::newRow("support address")
            << QByteArray("[Velmora\\Quillmark]\r\nSupport Email= help@example.org \r\n") << s;
        // Set empty, the window leaves the entry out.
        s = FirstStart();
        s.SupportEmail.clear();
        QTest::newRow("empty support address")
            << QByteArray("[Velmora\\Quillmark]\r\nSupport Email= \r\n") << s;
        s = FirstStart();
        s.HomePage = "https://quillmark.example.org/";
        QTest::newRow("home page")
            << QByteArray("[Velmora\\Quillmark]\r\nHome Page= https://quillmark.example.org/\r\n")
            << s;
        s = FirstStart();
        s.HomePage.clear();
        QTest::newRow("empty home page")
            << QByteArray("[Velmora\\Quillmark]\r\nHome Page=\r\n") << s;

        s = FirstStart();
        s.KeepScriptLinks = true;
        QTest::newRow("script links kept")
            << QByteArray("[Velmora\\Quillmark]\r\nKeep Script Links=1\r\n") << s;
        s = FirstStart();
        s.LoadRemoteContent = true;
        QTest::newRow("remote content loaded")
            << QByteArray("[Velmora\\Quillmark]\r\nLoad Remote Content=1\r\n") << s;
        s = FirstStart();
        s.OfficePath = "/opt/libreoffice24.2";
        QTest::newRow("office path, without blanks around it")
            << QByteArray("[Velmora\\Quillmark]\r\nOffice Path= /opt/libreoffice24.2 \r\n") << s;

        s = FirstStart();
        s.AddToRightPopupMenu = false;
        s.AutoRunAtStartup = true;
        s.AutoStartWatch = false;
        s.MinimizedToTray = true;
        s.AutoCheckUpdate = true;
        s.DeleteSourceAfterConversion = true;
        s.CreateLogFile = false;
        s.ManualDestFormat = "8";
        s.TextDelimitFormat = 2;
        s.CreateFilesDir = false;
        s.Language = "de";
        s.ConversionTimeout = 300;
        s.KeepScriptLinks = true;
        s.LoadRemoteContent = true;
        s.OfficePath = "/opt/libreoffice";
        // The lower-case section name shows that its case does not matter. The 2 and -1 show that
        // a switch is on for nonzero numbers other than 1 as well. Parallel Conversions, Support
        // Email and Home Page are absent from the body, so those fields keep their first start
        // values.
        QTest::newRow("every key set") << QByteArray("[velmora\\quillmark]\r\n"
                                                     "Add to Right Popup Menu=0\r\n"
                                                     "Auto Run At Startup=1\r\n"
                                                     "Auto Start Watch When Run=0\r\n"
                                                     "Minimized TrayIcon=2\r\n"
                                                     "Auto Check Update Information=1\r\n"
                                                     "Delete Source File After Conversion=-1\r\n"
                                                     "Create Log File=0\r\n"
                                                     "Manual Destination File Format=8\r\n"
                                                     "Text File Delimited Format=2\r\n"
                                                     "Create the xxxx.files Dir=0\r\n"
                                                     "Language=de\r\n"
                                                     "Conversion Timeout=300\r\n"
                                                     "Keep Script Links=1\r\n"
                                                     "Load Remote Content=1\r\n"
                                                     "Office Path=/opt/libreoffice\r\n")
                                       << s;
    }
    void read() {
        QFETCH(QByteArray, body);
        QFETCH(TSettings, expected);
        const QString path = tmp.filePath("set.ini");
        QFile file(path);
        // All rows share set.ini, so truncating keeps a longer earlier body from leaving its tail
        // behind. Without the Text flag the line ends reach the disk exactly as the row gives
        // them.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(body);
        // Closing flushes the buffered bytes; read before that, the file could still look empty.
        file.close();
        CompareSettings(ReadSettings(TProfileFile(path)), expected);
    }
};

// Runs without a GUI application, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
