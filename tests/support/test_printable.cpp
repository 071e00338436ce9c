// Texts with file names in them, made safe to print.

#include "support/printable.h"

#include <QTest>

// Every row goes through EscapeControlCharacters twice: by default, where line breaks are escaped
// too, and with LineBreaks::Keep.
class TestPrintable : public QObject {
    Q_OBJECT

  private slots:
    void escapes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::addColumn<QString>("keepingLineBreaks");
        QTest::newRow("plain") << "/in/Report (final).docx"
                               << "/in/Report (final).docx"
                               << "/in/Report (final).docx";
        // Keep spares only \n. The \r is escaped in both modes, so "\r\n" becomes a visible \r
        // followed by a real line break.
        QTest::newRow("line breaks") << "a\nb\r\nc"
                                     << "a\\nb\\r\\nc"
                                     << "a\nb\\r\nc";
        QTest::newRow("tab, escape, bell") << "a\tb\x1b[31mc\a"
                                           << "a\\tb\\x1b[31mc\\x07"
                                           << "a\\tb\\x1b[31mc\\x07";
        // 0x9b is added as a QChar because inside the literal it would be read as a lone, invalid
        // UTF-8 byte.
        QTest::newRow("delete, C1") << QString("x\x7f") + QChar(0x9b) << "x\\x7f\\x9b"
                                    << "x\\x7f\\x9b";
        // A byte of a name that is not UTF-8, as the names of files hold it.
        QTest::newRow("bytes that are not UTF-8")
            << "/in/bad" + QString(QChar(0xDCFF)) + QChar(0xDCFE) + "\n.docx"
            << "/in/bad\\xff\\xfe\\n.docx"
            << "/in/bad\\xff\\xfe\n.docx";
        // In UTF-16 this one character is the pair D800 DC80. Its second half alone would look
        // like an undecodable byte 0x80, just as DCFF gives \xff in the row above, so pairs must
        // be recognised first.
        QTest::newRow("a pair that ends like an escape")
            << QString::fromUtf8("\xF0\x90\x82\x80") << QString::fromUtf8("\xF0\x90\x82\x80")
            << QString::fromUtf8("\xF0\x90\x82\x80");
        QTest::newRow("letters beyond ASCII") << "ä€ 日本"
                                              << "ä€ 日本"
                                              << "ä€ 日本";
    }
    void escapes() {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QFETCH(QString, keepingLineBreaks);
        QCOMPARE(EscapeControlCharacters(text), escaped);
        QCOMPARE(EscapeControlCharacters(text, LineBreaks::Keep), keepingLineBreaks);
    }
};

QTEST_APPLESS_MAIN(TestPrintable)
#include "test_printable.moc"
