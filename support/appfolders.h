#pragma once
// Where the program finds what it ships and where it keeps what it writes.
// Every folder returned ends with "/".

#include <QString>

// The folder of the running executable.
QString ProgramFolder();

// The folder that holds the shipped resources ("quillmark.dat", "wordcnv.dll",
// "help.htm", "locale/"): beside the program, else ../share/quillmark/.
QString ResourceFolder();
// A shipped resource by file name, in the resource folder.
QString ResourcePath(const QString &name);

// True for an installed copy: resources under ../share/quillmark/, none beside
// the program.
bool IsInstalledCopy();

// The data folder ("set.ini", "watcher.ini", the logs, office profiles):
// $QUILLMARK_HOME when set; beside the program for a portable copy whose folder
// is writable; otherwise $XDG_DATA_HOME/quillmark (~/.local/share/quillmark).
// The folder is created when missing.
QString DataFolder();

// $TMPDIR, else /tmp.
QString TempFolder();

// This process's own work folder (mode 0700), made under TempFolder() on
// first use and removed with everything in it when the process exits. Files
// the program hands to the office live here, never at a fixed name in a
// shared folder. Empty when no folder could be made. A thread given a
// sub-folder of its own (an office of a pool) gets that sub-folder instead.
QString WorkFolder();
// Why WorkFolder() last came back empty on this thread: the folder that could
// not be made and the system's reason.
QString WorkFolderError();

// From now on WorkFolder() on the calling thread answers the named sub-folder
// of the process's work folder (made, mode 0700, when missing). Empty gives
// the thread the process's folder again.
void SetThreadWorkSubfolder(const QString &name);

// Tests and tools built outside the program folder point the lookup at the
// folder where the resources were built. Empty restores the default.
void SetResourceFolderOverride(const QString &folder);

// Appends "/" unless the text already ends with one.
QString WithTrailingSlash(const QString &folder);
