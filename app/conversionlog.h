#pragma once
// The conversion log: every outcome and error as one line, kept in memory
// (LogLines), in the errors of the current batch (ErrorList), in the day log
// file ("DD.log") and in "error.log" of the data folder.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

class TConversionLog {
  public:
    // folder: where the files live (the data folder), with a trailing "/".
    explicit TConversionLog(const QString &folder);

    QStringList LogLines;
    QStringList ErrorList;

    // Whether SaveLogFiles writes the files ("Create Log File").
    bool CreateLogFile = true;

    // Receives every line as it is logged (a log box, standard output...);
    // isError tells an error line.
    std::function<void(const QString &line, bool isError)> OnLine;
    // Whether information lines reach OnLine too (a command-line run shows
    // them only with --verbose). They are kept with the others all the same.
    bool ShowInfoLines = true;

    // The clock; tests set a fixed one.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

    QString GetLogFileName() const;
    void LoadLogLines();
    void AddLogLine(const QString &line);
    // A line that tells what the program did beside converting (an office
    // restarted): the time, then the text.
    void AddInfoLine(const QString &text);
    void AddErrorLog(const QString &message);
    void SaveLogFiles();

    // "hh:nn:ss" of now.
    QString TimeText() const;

    const QString &folder() const { return logFolder; }

  private:
    void appendLine(const QString &line, bool isError, bool shown = true);

    QString logFolder;
    // The errors this log last wrote to "error.log".
    QStringList savedErrors;
};
