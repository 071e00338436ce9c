// Texts with file names in them, made safe to print.

#include "support/printable.h"

#include <QTest>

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
        QTest::newRow("line breaks") << "a\nb\r\nc"
                                     << "a\\nb\\r\\nc"
                                     << "a\nb\\r\nc";
        QTest::newRow("tab, escape, bell") << "a\tb\x1b[31mc\a"
                                           << "a\\tb\\x1b[31mc\\x07"
                                           << "a\\tb\\x1b[31mc\\x07";
        QTest::newRow("delete, C1") << QString("x\x7f") + QChar(0x9b) << "x\\x7f\\x9b"
                                    << "x\\x7f\\x9b";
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
