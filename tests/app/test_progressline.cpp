// The progress line of a command-line run, read at moments of a test clock.

#include "app/progressline.h"

#include <QTest>

namespace {

// One step of a run: at that second, a file found (its name), one done
// ("done") or the scan ended ("end").
struct TStep {
    // Seconds on the test clock, counted from zero; text() turns them into milliseconds. Steps are
    // listed in time order, and two may share a second.
    qint64 second;
    QString event;
};

} // namespace

// Lets a list of steps travel through the QTest data table, from addColumn to QFETCH.
Q_DECLARE_METATYPE(QList<TStep>)

class TestProgressLine : public QObject {
    Q_OBJECT

  private slots:
    void text_data() {
        QTest::addColumn<QList<TStep>>("steps");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expected");
        QTest::newRow("offices starting") << QList<TStep>{} << 80 << "Starting LibreOffice…";
        QTest::newRow("first file, nothing done")
            << QList<TStep>{{16, "/docs/a.doc"}} << 80 << "0 done, 1 found · /docs/a.doc";
        // The clock for the rate starts with the first file at second 16, not at zero: 2 done in
        // 20 - 16 = 4 seconds gives 0.5 files/s.
        QTest::newRow("rate from the first file on")
            << QList<TStep>{{16, "/docs/a.doc"}, {17, "done"}, {17, "/docs/b.doc"}, {18, "done"},
                            {18, "/docs/c.doc"}, {20, "/docs/d.doc"}}
            << 80 << "2 done, 4 found · 0.5 files/s · /docs/d.doc";
        // One of three done in 21 - 16 = 5 seconds is 0.2 files/s, so the two still open need 2 /
        // 0.2 = 10 seconds.
        QTest::newRow("total and time left once the scan has ended")
            << QList<TStep>{{16, "/docs/a.doc"}, {17, "/docs/b.doc"}, {17, "/docs/c.doc"},
                            {18, "end"}, {21, "done"}}
            << 80 << "1/3 · 0.2 files/s · 0:10 left · /docs/c.doc";
        // With nothing left to do the time left is dropped, while the rate stays: 1 file in 2
        // seconds.
        QTest::newRow("every file done")
            << QList<TStep>{{0, "/docs/a.doc"}, {1, "end"}, {2, "done"}} << 80
            << "1/1 · 0.5 files/s · /docs/a.doc";
        // The counts take 18 characters, which leaves 12 of the 30 for the ellipsis and
        // "/report.doc".
        QTest::newRow("a long name is cut at its start")
            << QList<TStep>{{0, "/very/long/folder/name/report.doc"}} << 30
            << "0 done, 1 found · …/report.doc";
        QTest::newRow("control characters of a name are escaped")
            << QList<TStep>{{0, "/docs/a\r\x1b[2Kb.doc"}} << 80
            << "0 done, 1 found · /docs/a\\r\\x1b[2Kb.doc";
    }

    void text() {
        QFETCH(QList<TStep>, steps);
        QFETCH(int, width);
        QFETCH(QString, expected);
        qint64 nowMs = 0;
        TProgressLine progress;
        progress.NowMs = [&nowMs] { return nowMs; };
        for (const TStep &step : steps) {
            // The clock moves before the event is reported, so each event carries its own second
            // and the text is read at the last one.
            nowMs = step.second * 1000;
            if (step.event == "done")
                progress.FileDone();
            else if (step.event == "end")
                progress.ScanEnded();
            else
                progress.FileFound(step.event);
        }
        const QString text = progress.Text(width);
        QCOMPARE(text, expected);
        QVERIFY(text.size() <= width);
    }

    void durationText_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << qint64(0) << "0:00";
        QTest::newRow("a minute and more") << qint64(65) << "1:05";
        // 3725 = 3600 + 2 * 60 + 5; once there are hours, the minutes are padded to two digits.
        QTest::newRow("an hour and more") << qint64(3725) << "1:02:05";
    }

    void durationText() {
        QFETCH(qint64, seconds);
        QFETCH(QString, expected);
        QCOMPARE(DurationText(seconds), expected);
    }
};

QTEST_GUILESS_MAIN(TestProgressLine)
#include "test_progressline.moc"
