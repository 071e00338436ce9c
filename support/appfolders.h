#pragma once
// Where the program finds what it ships and where it keeps what it writes.
// Every folder returned ends with "/".

#include <QString>

// The folder of the running executable.
QString ProgramFolder();

// The folder that holds the shipped resources ("quillmark.dat", "help.htm",
// "locale/"): beside the program, else ../share/quillmark/ (the install
// layout's data folder seen from its program folder).
QString ResourceFolder();
// A shipped resource by file name, in the resource folder.
QString ResourcePath(const QString &name);

// The helper program the engine runs for tables and worksheets.
inline constexpr char tableConverterName[] = "quillmark-tableconv";

// A helper program by file name: in the resource folder override when one is
// set; otherwise where the install step puts it (../libexec/quillmark/ from
// the program's folder) or beside the program (where the build puts it),
// whichever holds it, beside the program first for a copy whose resources lie
// beside it. When neither holds it, the first place is named.
QString HelperPath(const QString &name);
// The same lookup for a program in programFolder.
QString HelperPathFor(const QString &programFolder, const QString &name);

// True for an installed copy: resources under ../share/quillmark/, none beside
// the program.
bool IsInstalledCopy();

// The data folder ("set.ini", "watcher.ini", the logs, office profiles):
// $QUILLMARK_HOME when set; beside the program for a portable copy whose folder
// is writable; otherwise $XDG_DATA_HOME/quillmark (~/.local/share/quillmark).
// The folder is created when missing.
QString DataFolder();

// $TMPDIR (made absolute), else /tmp.
QString TempFolder();

// This process's own work folder (mode 0700), made under TempFolder() on
// first use and removed with everything in it when the process exits. Files
// the program hands to the office live here, never at a fixed name in a
// shared folder. It holds a record of this process, by which a later process
// removes it when this one was killed (see leftoverfolders.h). Empty when no
// folder could be made.
QString WorkFolder();

// The named sub-folder of the work folder (made, mode 0700, when missing),
// where one office of several keeps its files. Empty when it cannot be made.
QString WorkSubfolder(const QString &name);

// Why WorkFolder() answered empty: one line naming the temporary folder and,
// when the temporary folder refused the work folder, the system's reason.
QString WorkFolderProblem();
// "The temporary folder /x/ cannot be used: REASON", REASON being the system's.
QString TemporaryFolderProblem(const QString &reason);

// The toolkit keeps runtime files in $XDG_RUNTIME_DIR; when that names no
// folder of this user closed to others, it makes "runtime-USER" in the
// temporary folder, or at the file system's root when $TMPDIR names no
// folder. Points it at "runtime" in the data folder instead. Call before the
// application object is made.
void ProvideToolkitRuntimeFolder();

// Tests and tools built outside the program folder point the lookup of
// resources and helper programs at the folder where they were built. Empty
// restores the default.
void SetResourceFolderOverride(const QString &folder);

// Appends "/" unless the text already ends with one.
QString WithTrailingSlash(const QString &folder);
