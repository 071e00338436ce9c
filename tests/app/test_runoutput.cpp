// What a command-line run writes: records, lines, the progress line and the
// summary, through a console of the test's own.

#include "app/runoutput.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Everything written, in order: "out:" or "err:" and the bytes.
struct TFakeConsole {
    // One entry for each call, both streams in one list, so a test can check the order between
    // standard output and standard error.
    QStringList writes;
    // The write callbacks keep a pointer to this object, so it must outlive the output built on it
    // and must not be moved. The tests declare the fake first, which destroys it last.
    TConsole console(bool terminal) {
        TConsole fake;
        fake.WriteOut = [this](const QByteArray &bytes) { writes << "out:" + QString::fromUtf8(bytes); };
        fake.WriteErr = [this](const QByteArray &bytes) { writes << "err:" + QString::fromUtf8(bytes); };
        fake.ErrIsTerminal = terminal;
        fake.Width = [] { return 40; };
        return fake;
    }
    // The text of one stream with the prefixes cut off. How it was split into writes and how it
    // lay between the other stream's writes is lost; tests that care compare the list itself.
    QString joined(const QString &prefix) const {
        QString text;
        for (const QString &write : writes) {
            if (write.startsWith(prefix))
                text += write.mid(prefix.size());
        }
        return text;
    }
};

// The fields are converted, source, page, reason and note; a sixth, skipped, is left out here and
// is false.
const TConversionRecord Converted{true, "/in/a b.doc", "/out/a b.htm", {}, {}};
const TConversionRecord Failed{false, "/in/broken.docx", "/out/broken.htm", "General Error", {}};

} // namespace

Q_DECLARE_METATYPE(TConversionRecord)

class TestRunOutput : public QObject {
    Q_OBJECT

    qint64 nowMs = 0;

    // Puts the test's clock in place before Start() can read it, so that times in the expected
    // texts are exact and do not depend on the machine.
    std::unique_ptr<TRunOutput> makeOutput(TFakeConsole &fake, bool terminal) {
        auto output = std::make_unique<TRunOutput>(fake.console(terminal));
        output->Progress.NowMs = [this] { return nowMs; };
        return output;
    }

  private slots:
    // QTest calls this before every test function and every data row, so a clock moved by one does
    // not reach the next.
    void init() { nowMs = 0; }

    void formatNames_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("known");
        // The enum travels as an int, which the data table can hold and print without further
        // declarations.
        QTest::addColumn<int>("format");
        QTest::newRow("text") << "text" << true << int(TOutputFormat::Text);
        QTest::newRow("tsv") << "tsv" << true << int(TOutputFormat::Tsv);
        QTest::newRow("json") << "json" << true << int(TOutputFormat::Json);
        // Names are matched with their case: just the lower-case spelling is known.
        QTest::newRow("another case") << "JSON" << false << int(TOutputFormat::Text);
        QTest::newRow("unknown") << "xml" << false << int(TOutputFormat::Text);
        QTest::newRow("empty") << "" << false << int(TOutputFormat::Text);
    }

    void formatNames() {
        QFETCH(QString, value);
        QFETCH(bool, known);
        QFETCH(int, format);
        // Starts as Text, the value the rows with an unknown name expect to find afterwards.
        TOutputFormat read = TOutputFormat::Text;
        QCOMPARE(ReadOutputFormat(value, read), known);
        QCOMPARE(int(read), format);
    }

    // Every character a name may hold stays one field of one line.
    void tsvRecords_data() {
        QTest::addColumn<TConversionRecord>("record");
        QTest::addColumn<QByteArray>("expected");
        // There are five fields and so four tabs in every line. An empty reason and note still
        // leave their tabs at the end, which keeps the column positions fixed for a reader.
        QTest::newRow("converted, spaces kept")
            << Converted << QByteArray("ok\t/in/a b.doc\t/out/a b.htm\t\t");
        QTest::newRow("failed with its reason")
            << Failed << QByteArray("error\t/in/broken.docx\t/out/broken.htm\tGeneral Error\t");
        QTest::newRow("a note")
            << TConversionRecord{true, "/in/x.doc", "/out/x.htm", {}, "imported as plain text"}
            << QByteArray("ok\t/in/x.doc\t/out/x.htm\t\timported as plain text");
        // The tab, line feed and carriage return in the name become \t, \n and \r, and a backslash
        // is doubled. The tabs left in the line are then field separators alone, the two in a row
        // standing around the empty page.
        QTest::newRow("tab, line breaks and backslash escaped")
            << TConversionRecord{false, "/in/a\tb\nc\rd\\e.doc", {}, "no\\way", {}}
            << QByteArray("error\t/in/a\\tb\\nc\\rd\\\\e.doc\t\tno\\\\way\t");
        // A name can set the terminal's title or ring it: ESC, BEL, DEL and C1
        // are escaped as the log lines escape them.
        QTest::newRow("control characters escaped")
            << TConversionRecord{true,
                                 QString::fromUtf8("/in/\x1b]0;owned\x07\x7f\u009b.doc"),
                                 "/out/\x01.htm",
                                 {},
                                 {}}
            << QByteArray("ok\t/in/\\x1b]0;owned\\x07\\x7f\\x9b.doc\t/out/\\x01.htm\t\t");
        // This name holds a backslash and the letters x1b, not an ESC. The doubled backslash keeps
        // it apart from the \x1b that a real ESC becomes, so the escaping can be undone without
        // doubt.
        QTest::newRow("an escape's look-alike stays apart")
            << TConversionRecord{false, "/in/\\x1b.doc", {}, "gone", {}}
            << QByteArray("error\t/in/\\\\x1b.doc\t\tgone\t");
        // A byte that is not valid UTF-8 is held in the name as a lone surrogate, 0xDC00 plus the
        // byte: U+DCFF comes out as \xff and U+DCFE as \xfe.
        QTest::newRow("bytes that are not UTF-8")
            << TConversionRecord{true,
                                 "/in/bad" + QString(QChar(0xDCFF)) + QChar(0xDCFE) + ".docx",
                                 "/out/bad" + QString(QChar(0xDCFF)) + QChar(0xDCFE) + ".htm",
                                 {},
                                 {}}
            << QByteArray("ok\t/in/bad\\xff\\xfe.docx\t/out/bad\\xff\\xfe.htm\t\t");
        QTest::newRow("no page") << TConversionRecord{false, "/in/missing.doc", {}, "gone", {}}
                                 << QByteArray("error\t/in/missing.doc\t\tgone\t");
        // The last true marks the record as skipped, which takes precedence: converted is false as
        // well, yet the outcome is not "error".
        QTest::newRow("not reached")
            << TConversionRecord{false, "/in/later.doc", {}, "stopped", {}, true}
            << QByteArray("skipped\t/in/later.doc\t\tstopped\t");
    }

    void tsvRecords() {
        QFETCH(TConversionRecord, record);
        QFETCH(QByteArray, expected);
        // The line comes without a line break at its end; WriteRecord() adds it.
        QCOMPARE(RecordLine(record, TOutputFormat::Tsv), expected);
    }

    void jsonRecordsReadBackAsTheyWere_data() {
        QTest::addColumn<TConversionRecord>("record");
        QTest::newRow("converted") << Converted;
        QTest::newRow("failed") << Failed;
        QTest::newRow("not reached")
            << TConversionRecord{false, "/in/later.doc", {}, "stopped", {}, true};
        // The emoji is a proper surrogate pair, so this name is valid text and is written as it
        // is, without the "escaped" key that a lone surrogate brings.
        QTest::newRow("odd characters")
            << TConversionRecord{true, "/in/\"q\"\t\n\\ü😀.doc", "/out/ä.htm", {}, "note"};
        // JSON demands escapes for characters below 0x20 but allows DEL and C1 raw, so a plain
        // JSON writer would not be enough for this row.
        QTest::newRow("control characters")
            << TConversionRecord{false,
                                 QString::fromUtf8("/in/\x1b]0;owned\x07\x7f\u0085\u009b.doc"),
                                 {},
                                 "\x1b[2J",
                                 {}};
    }

    void jsonRecordsReadBackAsTheyWere() {
        QFETCH(TConversionRecord, record);
        const QByteArray line = RecordLine(record, TOutputFormat::Json);
        QVERIFY(!line.contains('\n'));
        // No control character reaches a terminal raw: C0, DEL, nor C1 (in
        // UTF-8 C2 80 to C2 9F).
        for (qsizetype at = 0; at < line.size(); ++at) {
            // Taken as unsigned because char may be signed: the bytes of "ü" would then be
            // negative and fail the comparison with 0x20.
            const auto byte = uchar(line.at(at));
            QVERIFY2(byte >= 0x20 && byte != 0x7F, line.constData());
            // Looks at pairs, since C2 also begins harmless characters: U+009B is C2 9B and is
            // refused, while U+00A0 is C2 A0 and would pass. The length is checked first so that a
            // C2 at the very end reads nothing beyond it.
            QVERIFY2(!(byte == 0xC2 && at + 1 < line.size() && uchar(line.at(at + 1)) >= 0x80 &&
                       uchar(line.at(at + 1)) <= 0x9F),
                     line.constData());
        }
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // The five keys compared below and no more; a sixth would mean that the record was taken
        // for one with escaped texts.
        QCOMPARE(object.size(), 5);
        // Skipped is asked first, because a skipped record has converted false too and would
        // otherwise count as an error.
        QCOMPARE(object["outcome"].toString(),
                 record.skipped ? "skipped" : record.converted ? "ok" : "error");
        QCOMPARE(object["source"].toString(), record.source);
        QCOMPARE(object["page"].toString(), record.page);
        QCOMPARE(object["reason"].toString(), record.reason);
        QCOMPARE(object["note"].toString(), record.note);
    }

    // A record naming a file whose name is not UTF-8 carries its texts as TSV
    // fields are written, the bytes as "\xff", and says so; its line reads
    // back to the name's bytes.
    void jsonRecordsOfNamesThatAreNotUtf8AreEscaped() {
        // The name holds one backslash, a tab and the byte E9, held as U+DCE9. The reason repeats
        // the name, so it has to be escaped in the same way.
        const QString source = "/in/a\\b\t" + QString(QChar(0xDCE9)) + ".doc";
        const TConversionRecord record{false, source, {}, "Cannot open " + source, {}};
        const QByteArray line = RecordLine(record, TOutputFormat::Json);
        // Two layers of escaping lie on top of each other: the name's backslash becomes two as a
        // field and four in JSON, and the byte becomes \xe9 and then \\xe9. Parsing the JSON takes
        // off the outer layer alone, which is what the comparisons below expect.
        QVERIFY2(line.contains(R"("source":"/in/a\\\\b\\t\\xe9.doc")"), line.constData());
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(object.size(), 6);
        QCOMPARE(object["escaped"].toBool(), true);
        QCOMPARE(object["source"].toString(), QString("/in/a\\\\b\\t\\xe9.doc"));
        QCOMPARE(object["reason"].toString(), QString("Cannot open /in/a\\\\b\\t\\xe9.doc"));
        QCOMPARE(object["outcome"].toString(), QString("error"));
        // Records of other names have no such key.
        QVERIFY(!QJsonDocument::fromJson(RecordLine(Converted, TOutputFormat::Json))
                     .object()
                     .contains("escaped"));
    }

    // With a record format standard output holds the records alone.
    void recordFormatKeepsLinesOffStandardOutput() {
        TFakeConsole fake;
        auto output = makeOutput(fake, false);
        output->Format = TOutputFormat::Tsv;
        // Quiet is not set here; the record format alone is enough to turn the success lines off.
        QVERIFY(!output->ShowsSuccessLines());
        // Passing false marks a line that is no error. In text format it would go to standard
        // output, but here it joins the errors on standard error.
        output->WriteLine("12:00:00        LibreOffice started in 3.0 s", false);
        output->WriteRecord(Converted);
        output->WriteLine("12:00:01   Error, Cann't convert /in/broken.docx!", true);
        output->WriteRecord(Failed);
        QCOMPARE(fake.joined("out:"),
                 QString::fromUtf8(RecordLine(Converted, TOutputFormat::Tsv) + '\n' +
                                   RecordLine(Failed, TOutputFormat::Tsv) + '\n'));
        QCOMPARE(fake.joined("err:"), "12:00:00        LibreOffice started in 3.0 s\n"
                                      "12:00:01   Error, Cann't convert /in/broken.docx!\n");
    }

    void textFormatShowsSuccessLinesUnlessQuiet_data() {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("default") << false;
        QTest::newRow("--quiet") << true;
    }

    void textFormatShowsSuccessLinesUnlessQuiet() {
        QFETCH(bool, quiet);
        TFakeConsole fake;
        auto output = makeOutput(fake, false);
        output->Quiet = quiet;
        QCOMPARE(output->ShowsSuccessLines(), !quiet);
        output->WriteLine("a line", false);
        output->WriteRecord(Converted);
        // WriteRecord() writes nothing in text format. The line appears in both rows, so Quiet
        // does not hold it back in WriteLine(): callers have to ask ShowsSuccessLines() before
        // they write a success line.
        QCOMPARE(fake.writes, QStringList{"out:a line\n"});
    }

    // Found files, the outcomes of sources no scan found, and the time since
    // the start.
    void summaryCountsTheRunsFiles() {
        TFakeConsole fake;
        auto output = makeOutput(fake, false);
        // The clock is not at zero when the run starts, so the summary has to take the difference:
        // 30700 - 1000 ms is 29.7 s.
        nowMs = 1000;
        output->Start();
        output->FileFound(Converted.source);
        output->FileFound(Failed.source);
        output->FileFound("/in/never-done.doc"); // the run was stopped first
        output->ScanEnded();
        output->WriteRecord(Converted);
        output->WriteRecord(Failed);
        // No FileFound() came for this source, so its outcome raises the total: 3 found and 1 more
        // are 4. The file never done is in the total but neither converted nor failed, hence 1 and
        // 2.
        output->WriteRecord({false, "/in/missing.doc", {}, "gone", {}});
        nowMs = 30700;
        output->Finish();
        QCOMPARE(fake.writes, QStringList{"err:4 files: 1 converted, 2 failed in 29.7 s\n"});
    }

    // A stopped run: the files it did not reach are records of their own
    // after the others, found by its scan or not, and the summary counts them
    // apart; every file is counted once.
    void stoppedRunNamesTheFilesItDidNotReach_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("text") << int(TOutputFormat::Text);
        QTest::newRow("tsv") << int(TOutputFormat::Tsv);
        QTest::newRow("json") << int(TOutputFormat::Json);
    }
    void stoppedRunNamesTheFilesItDidNotReach() {
        QFETCH(int, format);
        TFakeConsole fake;
        auto output = makeOutput(fake, false);
        output->Format = TOutputFormat(format);
        output->Start();
        output->FileFound(Converted.source);
        output->FileFound("/in/found at the stop.doc");
        output->WriteRecord(Converted);
        // This file was already counted by FileFound() and must not be counted again, while the
        // next one was not and adds one: 2 found and 1 more give the 3 files of the summary, split
        // into 1 converted and 2 not converted.
        output->FileNotReached("/in/found at the stop.doc");
        output->FileNotReached("/in/sub/never found.doc");
        // Brings the "not converted (stopped)" part into the summary, and has to be set before
        // Finish() writes it.
        output->Stopped = true;
        nowMs = 2500;
        output->Finish();
        // The record that FileNotReached() is expected to write: no page, the reason "stopped" and
        // the skipped mark.
        const auto skipped = [](const QString &source) {
            return TConversionRecord{false, source, {}, "stopped", {}, true};
        };
        const QString records =
            format == int(TOutputFormat::Text)
                ? QString()
                : QString::fromUtf8(RecordLine(Converted, TOutputFormat(format)) + '\n' +
                                    RecordLine(skipped("/in/found at the stop.doc"),
                                               TOutputFormat(format)) +
                                    '\n' +
                                    RecordLine(skipped("/in/sub/never found.doc"),
                                               TOutputFormat(format)) +
                                    '\n');
        // Text format expects nothing here, since records are not written in it; the files not
        // reached then show in the summary alone.
        QCOMPARE(fake.joined("out:"), records);
        QCOMPARE(fake.joined("err:"),
                 "3 files: 1 converted, 0 failed, 2 not converted (stopped) in 2.5 s\n");
    }

    // Stopped with nothing left, the summary still says the run was stopped.
    void stoppedRunWithNothingLeft() {
        TFakeConsole fake;
        auto output = makeOutput(fake, false);
        output->Start();
        output->FileFound(Converted.source);
        output->WriteRecord(Converted);
        output->Stopped = true;
        // The part about the stop is shown even with a count of 0, so it depends on Stopped and
        // not on the number of files left.
        QCOMPARE(output->SummaryText(),
                 "1 file: 1 converted, 0 failed, 0 not converted (stopped) in 0.0 s");
    }

    // What the run did before its conversion began (reading its settings,
    // waiting for another run) is part of its time.
    void summaryTimesTheRunFromItsBeginning() {
        TFakeConsole fake;
        auto output = makeOutput(fake, false);
        nowMs = 1000;
        // The argument is the milliseconds the run has already taken. They are added to the time
        // since Start(): 2500 + (2200 - 1000) = 3700 ms, shown as 3.7 s.
        output->Start(2500);
        output->FileFound(Converted.source);
        output->WriteRecord(Converted);
        nowMs = 2200;
        QCOMPARE(output->SummaryText(), "1 file: 1 converted, 0 failed in 3.7 s");
    }

    // The system's record of the process's start lies before anything this
    // test timed.
    void processRunningTimeCountsFromTheProcessStart() {
        QElapsedTimer sinceThisTest;
        sinceThisTest.start();
        // Without the wait the timed span could be 0, and a ProcessRunningMs() that returned 0
        // would pass.
        QTest::qWait(50);
        // Read before ProcessRunningMs() is called, so time passing between the two readings can
        // only widen the gap in the right direction.
        const qint64 timed = sinceThisTest.elapsed();
        QVERIFY2(ProcessRunningMs() >= timed, qPrintable(QString::number(ProcessRunningMs())));
    }

    void summaryOfOneFile() {
        TFakeConsole fake;
        auto output = makeOutput(fake, false);
        output->Start();
        output->FileFound(Converted.source);
        output->WriteRecord(Converted);
        QCOMPARE(output->SummaryText(), "1 file: 1 converted, 0 failed in 0.0 s");
    }

    // On a terminal the line is drawn once the run starts, taken off before
    // anything else is written and drawn again after it; the summary is
    // written on a clean line and nothing is drawn after it.
    void progressIsClearedAroundEveryWrite() {
        TFakeConsole fake;
        auto output = makeOutput(fake, true);
        // Before Start() no progress line is on the screen, so the line is written without the
        // clearing sequence.
        output->WriteLine("before the start", true);
        QCOMPARE(fake.writes, QStringList{"err:before the start\n"});
        fake.writes.clear();
        output->Start();
        output->FileFound("/in/a.doc");
        output->WriteLine("a page", false);
        output->Finish();
        // The carriage return goes back to the first column and ESC [ K erases from there to the
        // end of the line.
        const QString clear = "\r\x1b[K";
        // The first two entries come from Start() and FileFound(), the next three from
        // WriteLine(): clear, the line, draw again. Finish() gives the last two. The page line
        // goes to standard output while the clearing goes to standard error, so the order across
        // both streams matters here. The clock stands still, so no rate appears.
        QCOMPARE(fake.writes, (QStringList{
                                  "err:" + clear + "Starting LibreOffice…",
                                  "err:" + clear + "0 done, 1 found · /in/a.doc",
                                  "err:" + clear,
                                  "out:a page\n",
                                  "err:" + clear + "0 done, 1 found · /in/a.doc",
                                  "err:" + clear,
                                  "err:1 file: 0 converted, 0 failed in 0.0 s\n",
                              }));
    }

    // Progress is drawn only when the terminal is there to redraw it.
    void noProgressWithoutATerminal() {
        TFakeConsole fake;
        auto output = makeOutput(fake, false);
        output->Start();
        output->FileFound("/in/a.doc");
        output->WriteLine("a page", false);
        output->Finish();
        // as_const keeps the loop from detaching the list, which a range-based for over a
        // non-const Qt container may do.
        for (const QString &write : std::as_const(fake.writes)) {
            QVERIFY2(!write.contains('\r') && !write.contains('\x1b'), qPrintable(write));
        }
    }

    void progressFitsTheTerminal() {
        TFakeConsole fake;
        auto output = makeOutput(fake, true);
        output->Start();
        output->FileFound("/a/folder/with/a/name/much/longer/than/the/terminal/is/wide.doc");
        // Cuts the stream's prefix and the clearing sequence off the last write, so that just the
        // visible text is measured.
        const QString drawn = fake.writes.last().mid(QString("err:\r\x1b[K").size());
        // The fake console reports a width of 40. The name is cut at its start to fit, so its end
        // is still there for the next check.
        QCOMPARE(drawn.size(), 39); // the last column stays free
        QVERIFY(drawn.endsWith("wide.doc"));
    }
};

QTEST_GUILESS_MAIN(TestRunOutput)
#include "test_runoutput.moc"
