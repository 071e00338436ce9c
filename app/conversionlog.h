#pragma once
// The conversion log: every outcome and error as one line. Each line is
// appended to the day log file ("DD.log") as it is logged, each error also to
// "error.log", both under a lock on the file: a window, a watch service and
// command-line runs of one user share them. The service writes the lines of
// the files it converts for a run in the run's name, and the run only shows
// them. Memory holds the latest lines (LogLines), the errors of the current
// batch (ErrorList) and the lines a failed write has not put into their file
// yet.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

// A process that writes "error.log" lines: its id and its start, which tells
// a later process that got the same id apart.
struct TLogWriter {
    qint64 processId = 0;
    QDateTime started;

    static TLogWriter ThisProcess();
    // The process running under that id; started is invalid when none runs.
    static TLogWriter OfProcess(qint64 processId);
    // Whether this process is still running.
    bool IsRunning() const;
    bool operator==(const TLogWriter &other) const;
};

// One file's outcome, as the record formats of a command-line run give it.
struct TConversionRecord {
    bool converted = false;
    QString source;
    QString page;   // the page written, or that was to be; empty when none was named
    QString reason; // why the file failed; empty for a converted one
    QString note;   // what the user should know of a converted file ("imported as plain text")
    bool skipped = false; // not converted: the run was stopped before it reached the file
};

// The error line of a failed file with a note after it: "LINE (NOTE)". The
// line keeps its beginning, so that what reads the log still knows it.
QString WithFailureNote(const QString &line, const QString &note);

class TConversionLog {
  public:
    // folder: where the files live (the data folder), with a trailing "/".
    explicit TConversionLog(const QString &folder);

    // How many of the latest lines LogLines keeps: as many as a log box shows.
    static constexpr int KeptLineCount = 1000;
    // How many lines a file that cannot be written keeps waiting in memory;
    // beyond, the oldest are dropped.
    static constexpr int PendingLineLimit = 10000;

    // The latest lines, today's earlier ones of the day file first.
    QStringList LogLines;
    // The error messages (without time) since the current batch started.
    QStringList ErrorList;

    // Whether the lines go to the files ("Create Log File").
    bool CreateLogFile = true;

    // Receives every line as it is logged (a log box, standard output...);
    // isError tells an error line.
    std::function<void(const QString &line, bool isError)> OnLine;
    // Whether information lines reach OnLine too (a command-line run shows
    // them only with --verbose). They are kept with the others all the same.
    bool ShowInfoLines = true;
    // Whether the lines of converted files reach OnLine (not with --quiet or
    // a record format). They are kept with the others all the same.
    bool ShowSuccessLines = true;
    // What a failed file's error line ends with, in parentheses (that the
    // file was tried again, say); empty for nothing.
    std::function<QString(const TConversionRecord &record)> FailureNote;
    // Receives every file's outcome once its line is logged (AddOutcome).
    std::function<void(const TConversionRecord &record)> OnRecord;

    // The clock; tests set their own.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

    // Who the "error.log" lines are written as, and whether another writer
    // of lines found there still runs; tests pretend to be other processes.
    TLogWriter Writer = TLogWriter::ThisProcess();
    std::function<bool(const TLogWriter &)> WriterRunning = [](const TLogWriter &writer) {
        return writer.IsRunning();
    };

    QString GetLogFileName() const;
    void LoadLogLines();
    void AddLogLine(const QString &line);
    // A line that tells what the program did beside converting (an office
    // restarted): the time, then the text.
    void AddInfoLine(const QString &text);
    // The same for what the user is to see whatever ShowInfoLines says (a
    // file a scan passed over), though it is no error.
    void AddNoticeLine(const QString &text);
    void AddErrorLog(const QString &message);
    // A file's outcome: a converted file's line ("successfully convert"), or
    // for a failed one the error message (by default "Cann't convert SOURCE!
    // Error Reason is REASON"); then the record is handed to OnRecord.
    void AddOutcome(const TConversionRecord &record, const QString &errorMessage = {});
    // The outcome of a file whose lines the process that converted it (the
    // service) wrote into the files: shown, kept and counted as AddOutcome
    // does, but not written again.
    void AddLoggedOutcome(const TConversionRecord &record);
    // Writes what earlier writes could not (saving points: the end of a
    // batch, a watched file, the end of the program).
    void SaveLogFiles();
    // A batch starts: ErrorList empties, and this process's lines in
    // "error.log" are replaced by the new batch's at its first error.
    void StartBatch();
    // The batch the "error.log" lines are written as.
    int Batch() const { return batch; }
    // Writes the "error.log" lines as that batch of Writer's: the service
    // logging the files it converts for a run, in the run's name.
    void WriteAsBatch(int number) { batch = number; }

    // "hh:nn:ss" of now.
    QString TimeText() const;

    const QString &folder() const { return logFolder; }

  private:
    struct TDayLine {
        QDate day;
        QString text;
    };
    struct TErrorLine {
        int batch;
        QString text;
    };

    // Where a line goes beside memory and OnLine: into the files, unless
    // another process wrote it there.
    enum class Files { Write, WrittenElsewhere };

    void addOutcome(const TConversionRecord &record, const QString &errorMessage, Files files);
    void addErrorLog(const QString &message, Files files);
    void logLine(const QString &line, bool isError, bool shown = true, Files files = Files::Write);
    void writePending();
    bool writeDayLines(QString &failedPath, QString &reason);
    bool writeErrorLines(QString &reason);
    QStringList errorLinesToKeep(const QStringList &lines, int newestBatch) const;
    QString errorLogLine(const QString &message) const;
    QString dayFileName(const QDate &day) const;
    QString errorLogName() const;

    QString logFolder;
    QList<TDayLine> pendingDayLines;
    QList<TErrorLine> pendingErrorLines;
    int batch = 1;
    // The batch of the last line this log wrote to "error.log".
    int writtenBatch = 0;
    // The day whose file this log has checked for one left from another month.
    QDate checkedDay;
    // The reasons of failed writes the user was told of.
    QSet<QString> toldFailures;
};
