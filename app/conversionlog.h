#pragma once
// The conversion log: every outcome and error as one line, kept in memory
// (LogLines), in the errors of the current batch (ErrorList), in the day log
// file ("DD.log") and in "error.log" of the data folder.

#include <QDateTime>
#include <QSet>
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

    // The clock; tests set a fixed one.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

    QString GetLogFileName() const;
    void LoadLogLines();
    void AddLogLine(const QString &line);
    void AddErrorLog(const QString &message);
    void SaveLogFiles();

    // "hh:nn:ss" of now.
    QString TimeText() const;

    const QString &folder() const { return logFolder; }

  private:
    void appendLine(const QString &line, bool isError);
    void tellFailure(const QString &path, const QString &reason);

    QString logFolder;
    // The errors this log last wrote to "error.log".
    QStringList savedErrors;
    // The reasons of failed saves the user was told of.
    QSet<QString> toldFailures;
};
