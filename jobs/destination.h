#pragma once
// Where a job's output goes: the DestinationSpec line ("Same File Path", a
// folder, or "[With Same File Tree]" and a folder, optionally followed by
// "[Specified File]" and a name pattern), how it is composed, and how one
// destination file name is computed from it at conversion time.

#include <QString>
#include <QStringList>
#include <optional>

// The markers of a DestinationSpec as they are stored: in English, whatever
// the GUI language. Reading also accepts them in any shipped language.
QString SameFilePathMarker();
QString SameFileTreeMarker();
QString SpecifiedFileMarker();

// A spec taken apart: the folder (or the same-path marker) before the
// "[Specified File]" marker, the name pattern after it, and whether the folder
// carried the same-tree marker (which is removed from it).
void SplitDestinationSpec(const QString &spec, QString &base, QString &pattern, bool &sameTree);
// True when the folder part is the "Same File Path" marker in any language.
bool IsSameFilePath(const QString &base);
// The spec as a list shows it: its markers in the GUI language.
QString ShownDestinationSpec(const QString &spec);

// The state of a destination dialog.
struct TDestinationChoice {
    bool sameFilePath = false;      // RadioButtonSourceFilePath
    bool appointedFilePath = false; // RadioButtonAppointedFilePath
    QString destPath;               // EditDestPath
    bool sameTree = false;          // CheckBoxSameTree
    QString pattern;                // ComboBoxSpecialDestFileName
};

QString ComposeDestinationSpec(const TDestinationChoice &choice);

// The spec of a command-line run from the "/d:" folder and the "/dfn:" path
// (each as given, std::nullopt when the option is absent; an empty "/dfn:"
// value names no file). The file name of "/dfn:" is quoted, so that only "*"
// in it is expanded.
QString ComposeCommandLineDestinationSpec(const std::optional<QString> &destFolder,
                                          const std::optional<QString> &destFilePath);

// The full destination file name of `sourceFile` (possibly empty); creates the
// folders that it needs. `ext` has its dot; `sourceRoot` is empty for a
// single-file job, else the folder whose tree is reproduced below the
// destination folder. Throws QuillError("Unable to create directory"). A
// source outside `sourceRoot` has no place in its tree: `problem` then says
// so, and the name is empty (or the pattern's name alone).
QString BuildDestinationFileName(const QString &sourceFile, const QString &spec, const QString &ext,
                                 const QString &sourceRoot, QString *problem = nullptr);

// The destination when no name pattern applies.
QString BuildDestinationBase(const QString &sourceFile, bool sameFilePath, const QString &destDir,
                             const QString &sourceRoot, const QString &ext,
                             QString *problem = nullptr);

// The folder a DestinationSpec writes its pages (and their pictures'
// folders) into, absolute and with a trailing "/": its folder, with or
// without the same-tree marker and whatever its name pattern. Empty for "Same File Path", where the
// pages lie beside their sources, and for one that names no folder.
QString DestinationFolderOf(const QString &spec);

// True when the path lies below the folder (not the folder itself): by their
// cleaned paths, or, when both exist, by the paths they resolve to.
bool IsBelowFolder(const QString &path, const QString &folder);

// Makes sure the folder exists, creating the missing levels from the first
// missing one. Throws QuillError("Unable to create directory") when the path
// runs out (an empty folder, or a relative one whose top is missing); a folder
// that the system refuses to create returns false.
bool ForceDestinationFolder(const QString &folder);

// The text of the label beside the pattern box: "=" and the expansion now.
QString PreviewNamePattern(const QString &text);

// The patterns that the pattern box offers, in order.
QStringList NamePatternPresets();
