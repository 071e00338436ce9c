#include "app/profilefile.h"

#include "support/messagebox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Section = QStringLiteral("Velmora\\Quillmark");

QByteArray FileBytes(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(bytes);
}

} // namespace

class TestProfileFile : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QStringList shownMessages;

    QString iniPath() const { return tmp.filePath("set.ini"); }

  private slots:
    void init() {
        QFile::remove(iniPath());
        shownMessages.clear();
        SetMessageShower([this](const QString &text) { shownMessages << text; });
    }
    void cleanup() { SetMessageShower({}); }

    void roundTripWritesSectionWithBackslashAsWritten() {
        TProfileFile ini(iniPath());
        QVERIFY(ini.writeString(Section, "Language", "en"));
        QVERIFY(ini.writeInteger(Section, "Text File Delimited Format", -1));
        QVERIFY(ini.writeString("Other", "Path", "/home/Ann/Out dir"));

        QCOMPARE(FileBytes(iniPath()), QByteArray("[Velmora\\Quillmark]\r\n"
                                                  "Language=en\r\n"
                                                  "Text File Delimited Format=-1\r\n"
                                                  "[Other]\r\n"
                                                  "Path=/home/Ann/Out dir\r\n"));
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
        QVERIFY(ini.writeInteger("VELMORA\\quillmark", "create LOG file", 0));

        QCOMPARE(FileBytes(iniPath()), QByteArray("[Velmora\\Quillmark]\r\nCreate Log File=0\r\n"));
        QCOMPARE(ini.readInteger("velmora\\QUILLMARK", "CREATE LOG FILE", 7), 0);
        QVERIFY(ini.sectionExists("velmora\\quillmark"));
        QCOMPARE(ini.sections(), QStringList({Section}));
        QCOMPARE(ini.keys("VELMORA\\QUILLMARK"), QStringList({"Create Log File"}));
    }

    void lfInputIsReadAndRewrittenWithLayoutKept() {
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

        QVERIFY(ini.writeString(Section, "Language", "fr"));
        QVERIFY(ini.writeInteger(Section, "Minimized TrayIcon", 1));
        QVERIFY(ini.writeInteger("New", "Key", 3));

        QCOMPARE(FileBytes(iniPath()), QByteArray("; options\r\n"
                                                  "[Velmora\\Quillmark]\r\n"
                                                  "  Create Log File =  0  \r\n"
                                                  "Language=fr\r\n"
                                                  "Minimized TrayIcon=1\r\n"
                                                  "\r\n"
                                                  "; watches follow\r\n"
                                                  "[Watch]\r\n"
                                                  "Count=2\r\n"
                                                  "[New]\r\n"
                                                  "Key=3\r\n"));
    }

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
        TProfileFile writer(iniPath());
        TProfileFile reader(iniPath());
        QVERIFY(writer.writeInteger(Section, "Delete Source File After Conversion", 1));
        QCOMPARE(reader.readInteger(Section, "Delete Source File After Conversion", 0), 1);
        QVERIFY(reader.writeInteger(Section, "Create Log File", 0));
        QCOMPARE(writer.keys(Section),
                 QStringList({"Delete Source File After Conversion", "Create Log File"}));
    }

    void sectionExistsOnlyWithAKey() {
        WriteFile(iniPath(), "[Empty]\r\n; nothing\r\n[Full]\r\nA=1\r\n");
        TProfileFile ini(iniPath());
        QVERIFY(!ini.sectionExists("Empty"));
        QVERIFY(ini.sectionExists("full"));
        QVERIFY(!ini.sectionExists("Missing"));
    }

    void eraseSectionKeepsTheOthers() {
        WriteFile(iniPath(), "[A]\r\nX=1\r\n[B]\r\nY=2\r\n[C]\r\nZ=3\r\n");
        TProfileFile ini(iniPath());
        QVERIFY(ini.eraseSection("b"));
        QVERIFY(ini.eraseSection("Missing"));
        QCOMPARE(FileBytes(iniPath()), QByteArray("[A]\r\nX=1\r\n[C]\r\nZ=3\r\n"));
    }

    void unwritableFileFailsSilently() {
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
        QVERIFY(shownMessages.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestProfileFile)
#include "test_profilefile.moc"
