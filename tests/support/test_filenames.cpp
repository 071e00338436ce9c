// File names decoded from their bytes and encoded back without loss.

#include "support/filenames.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString Escape(unsigned char byte) {
    return QString(QChar(char16_t(0xDC00 + byte)));
}

// A file made at the name's bytes.
bool makeFile(const QByteArray &path) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0 && ::close(fd) == 0;
}

} // namespace

class TestFileNames : public QObject {
    Q_OBJECT

  private slots:
    // Every byte alone: ASCII is itself, every other byte is no UTF-8 on its
    // own and becomes its escape.
    void everySingleByteComesBack() {
        for (int value = 1; value < 256; ++value) {
            const QByteArray bytes(1, char(value));
            const QString name = DecodeFileName(bytes);
            QCOMPARE(name.size(), 1);
            QCOMPARE(name, value < 0x80 ? QString(QChar(value)) : Escape(uchar(value)));
            QCOMPARE(HoldsUndecodableBytes(name), value >= 0x80);
            QCOMPARE(EncodeFileName(name), bytes);
        }
    }

    void randomBytesComeBack() {
        QRandomGenerator random(20261218);
        for (int round = 0; round < 20000; ++round) {
            QByteArray bytes(random.bounded(1, 40), Qt::Uninitialized);
            // Mostly bytes of multi-byte sequences, so that valid and broken
            // ones meet.
            for (char &byte : bytes) {
                const int kind = random.bounded(4);
                byte = char(kind == 0 ? random.bounded(1, 0x80) : random.bounded(0x80, 0x100));
            }
            QCOMPARE(EncodeFileName(DecodeFileName(bytes)), bytes);
        }
    }

    // Names that are valid UTF-8 decode as Qt decodes them, and nothing in them
    // is taken for an escape.
    void validUtf8IsUnchanged_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ASCII") << QByteArray("/in/Report (final).docx");
        QTest::newRow("Latin letters") << QString("/in/Grüße ä.docx").toUtf8();
        QTest::newRow("CJK and emoji") << QString::fromUtf8("日本 \xF0\x9F\x98\x80.doc").toUtf8();
        // U+10080 is a surrogate pair whose second half lies where the escapes do.
        QTest::newRow("pair ending like an escape") << QByteArray("\xF0\x90\x82\x80.doc");
        QTest::newRow("control characters") << QByteArray("a\nb\tc\x1b.doc");
        QTest::newRow("largest character") << QByteArray("\xF4\x8F\xBF\xBF");
    }
    void validUtf8IsUnchanged() {
        QFETCH(QByteArray, bytes);
        const QString name = DecodeFileName(bytes);
        QCOMPARE(name, QFile::decodeName(bytes));
        QVERIFY(!HoldsUndecodableBytes(name));
        QCOMPARE(EncodeFileName(name), bytes);
    }

    void randomValidUtf8IsUnchanged() {
        QRandomGenerator random(7);
        for (int round = 0; round < 20000; ++round) {
            QString text;
            for (int i = random.bounded(1, 12); i > 0; --i) {
                char32_t code = 0;
                do {
                    const int plane = random.bounded(3);
                    code = plane == 0 ? random.bounded(1, 0x800)
                                      : random.bounded(plane == 1 ? 0x800 : 0x10000, 0x110000);
                } while ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFEFF);
                text += QString::fromUcs4(&code, 1);
            }
            const QByteArray bytes = text.toUtf8();
            QCOMPARE(DecodeFileName(bytes), QFile::decodeName(bytes));
            QCOMPARE(DecodeFileName(bytes), text);
            QCOMPARE(EncodeFileName(text), bytes);
        }
    }

    // What is no UTF-8 is escaped byte by byte, and the valid text around it stays.
    void brokenSequencesAreEscaped_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::newRow("Latin-1") << QByteArray("bad\xff\xfe.docx")
                                 << "bad" + Escape(0xff) + Escape(0xfe) + ".docx";
        QTest::newRow("Latin-1 beside UTF-8")
            << QByteArray("\xe9t\xc3\xa9") << Escape(0xe9) + "t" + QString::fromUtf8("é");
        QTest::newRow("cut-short sequence")
            << QByteArray("a\xe2\x82") << "a" + Escape(0xe2) + Escape(0x82);
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << Escape(0xc0) + Escape(0xaf);
        QTest::newRow("encoded surrogate")
            << QByteArray("\xed\xb3\xbf") << Escape(0xed) + Escape(0xb3) + Escape(0xbf);
        QTest::newRow("beyond U+10FFFF")
            << QByteArray("\xf4\x90\x80\x80")
            << Escape(0xf4) + Escape(0x90) + Escape(0x80) + Escape(0x80);
        // A mark that no reader drops: it is part of this name.
        QTest::newRow("byte order mark first")
            << QByteArray("\xef\xbb\xbf\xff") << QString(QChar(0xFEFF)) + Escape(0xff);
    }
    void brokenSequencesAreEscaped() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QCOMPARE(DecodeFileName(bytes), name);
        QVERIFY(HoldsUndecodableBytes(name));
        QCOMPARE(EncodeFileName(name), bytes);
    }

    void bytesAreShownEscaped() {
        QCOMPARE(WithBytesEscaped("/in/bad" + Escape(0xff) + Escape(0xfe) + "\n.doc"),
                 QString("/in/bad\\xff\\xfe\n.doc"));
        const QString plain = QString::fromUtf8("/in/Grüße\xF0\x90\x82\x80.doc");
        QCOMPARE(WithBytesEscaped(plain), plain);
    }

    // A name with such bytes reaches the file that has them, which Qt's own
    // encoding misses.
    void statusNamesTheFileOnDisk() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray raw = QFile::encodeName(folder.path()) + "/bad\xff\xfe.docx";
        QVERIFY(makeFile(raw));
        const QString name = DecodeFileName(raw);
        QVERIFY(!QFile::exists(name));
        const TFileStatus status(name);
        QVERIFY(status.exists());
        QVERIFY(status.isFile());
        QVERIFY(!status.isDir());
        QVERIFY(status.lastModified().isValid());
        QCOMPARE(FromSystemPath(SystemPath(name)), name);
        QVERIFY(RemoveFile(name));
        QVERIFY(!TFileStatus(name).exists());
        QString reason;
        QVERIFY(!RemoveFile(name, &reason));
        QVERIFY(!reason.isEmpty());
    }
};

QTEST_APPLESS_MAIN(TestFileNames)
#include "test_filenames.moc"
