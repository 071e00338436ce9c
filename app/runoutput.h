#pragma once
// What a command-line run writes for people and for scripts: the log lines,
// or one record per file in a record format (TSV, JSON) on standard output;
// on a terminal a live progress line on standard error; at the end a summary
// line on standard error.

#include "app/conversionlog.h"
#include "app/progressline.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>

// How a run's files are told on standard output.
enum class TOutputFormat {
    Text, // the log lines
    Tsv,  // outcome, source, page, reason, note: tab-separated, no header
    Json, // one object per line with the keys outcome, source, page, reason, note
};
// A record's outcome is "ok", "error", or "skipped" for a file a stopped run
// did not reach.

// The format a "--format" value names; false for an unknown one.
bool ReadOutputFormat(const QString &value, TOutputFormat &format);

// A record as its line in the format (without the line end). TSV escapes a
// tab, line feed, carriage return and backslash in a field as "\t", "\n",
// "\r" and "\\", any other control character as the log lines do ("\x1b"),
// and a byte of a name that is not UTF-8 as "\x" and two hex digits ("\xff").
// JSON writes every control character, DEL and C1 too, as "\u00XX", and holds
// the texts as they are, unless one holds such a byte: then every text of the
// record is escaped as TSV escapes its fields, and the record has the key
// "escaped" (true).
QByteArray RecordLine(const TConversionRecord &record, TOutputFormat format);

// How long this process has run, by the system's record of its start; 0
// when that cannot be read.
qint64 ProcessRunningMs();

// Where a run writes; tests give their own streams and terminal.
struct TConsole {
    std::function<void(const QByteArray &bytes)> WriteOut;
    std::function<void(const QByteArray &bytes)> WriteErr;
    // Whether standard error is a terminal: only there is progress drawn.
    bool ErrIsTerminal = false;
    // The terminal's width in characters.
    std::function<int()> Width = [] { return 80; };

    // The process's standard output and error.
    static TConsole Standard();
};

class TRunOutput {
  public:
    explicit TRunOutput(TConsole console = TConsole::Standard());

    TOutputFormat Format = TOutputFormat::Text;
    // "--quiet": no line for a converted file.
    bool Quiet = false;
    // The run was stopped: the summary says how many files it did not reach.
    bool Stopped = false;
    // Counts the run's files; its clock times the run too.
    TProgressLine Progress;

    // Whether the log's lines of converted files are to be written.
    bool ShowsSuccessLines() const { return Format == TOutputFormat::Text && !Quiet; }

    // A log line: on standard output, or standard error for an error. With a
    // record format standard output holds the records only, and every line
    // goes to standard error.
    void WriteLine(const QString &line, bool isError);
    void WriteRecord(const TConversionRecord &record);
    // A file the stopped run did not reach: a record ("skipped", the reason
    // "stopped") in a record format, and a count in the summary.
    void FileNotReached(const QString &source);
    void FileFound(const QString &source);
    void ScanEnded();

    // The conversion starts, the run having run for runningMs before it (its
    // start, its settings, a wait for another run): the summary times the run
    // from its beginning, and progress is drawn from now on.
    void Start(qint64 runningMs = 0);
    // The summary line, on standard error.
    void Finish();
    // "519 files: 493 converted, 26 failed in 29.7 s"; stopped, "154 files: 16
    // converted, 0 failed, 138 not converted (stopped) in 9.1 s"
    QString SummaryText() const;

  private:
    void write(bool toError, const QByteArray &bytes);
    void countOutcome(const QString &source);
    void redraw();
    void clear();

    TConsole console;
    bool started = false;
    bool drawn = false;
    qint64 startMs = 0;
    int converted = 0;
    int failed = 0;
    int notReached = 0;
    // Outcomes of sources no scan found (a source that does not exist).
    int unscanned = 0;
    // Found sources waiting for their outcome, each with its count.
    QHash<QString, int> awaited;
};
