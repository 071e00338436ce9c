#pragma once
// The watch list edited and printed from the command line, for machines
// without a display: "--watch-add", "--watch-list" and "--watch-remove" read
// and write watcher.ini under its lock, as the window does. A running service
// follows the file by itself.

#include "app/commandline.h"
#include "engine/formatlist.h"

#include <QString>
#include <QStringList>

// True for "--watch-add", "--watch-list" or "--watch-remove" among the
// arguments after the program.
bool IsWatchListCommand(const QStringList &arguments);

// Where a command works and what it knows of the world around it.
struct TWatchCommandContext {
    QString listFile; // watcher.ini
    TFormatList formats;
    QString currentDir; // relative folders are taken from it
    // A service runs the watches of the data folder: its checked rows watch.
    bool serviceWatching = false;
};

// What a command prints and ends with: 0 done; 1 refused (a folder that is
// none, no such watch, an unknown format, a list that cannot be changed); 2
// a usage error.
struct TWatchCommandOutput {
    QStringList lines;      // standard output
    QStringList errorLines; // standard error
    int exitCode = 0;
};

// Runs the one watch-list command of the read command line.
TWatchCommandOutput RunWatchCommand(const TCommandLine &line, const TWatchCommandContext &context);

// The line "--watch-list" prints for a row stored as these fields: its
// number, checked or not, the folder, the destination, the masks, the exclude
// words, sub-folders, the format and the state, separated by tabs. A row the
// service skips says why in its state.
QString WatchRecordLine(int number, const QStringList &fields, const TWatchCommandContext &context);

// The entry for the program's arguments: prints and returns the exit code.
int RunWatchListCommand(const QStringList &arguments);
