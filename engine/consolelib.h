#pragma once
// Running the text converter as a hidden child process.

#include <QString>

// Turns a dBASE or Lotus source into an HTML file with the converter shipped
// beside the program. errorText is empty on success.
void ConvertWithTextConverter(const QString &source, const QString &htmlPath, QString &errorText);

// Runs the command line (its first word, quoted as QProcess::splitCommand
// reads it, is the program) as a child process with no input, and returns
// everything it wrote to standard output and standard error, in the order it
// was read, with CR LF line breaks. Keeps the event loop running meanwhile. A
// program that cannot be started yields "can not run "<command line>", <reason>".
// The child never outlives the program: it is killed when the run is stopped,
// and dies with the program when that is killed.
void RunCaptured(const QString &commandLine, QString &output);

// Ends every RunCaptured in progress: its child (and whatever that started)
// is killed and the run returns what was collected. The program calls this
// when it shuts down.
void StopCapturedRuns();
