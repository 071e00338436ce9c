#pragma once
// The entry that starts the program when the user logs in: an XDG autostart
// desktop entry that names the program by its full path, without arguments.

#include <QString>

// $XDG_CONFIG_HOME/autostart/quillmark.desktop; ~/.config stands in for an
// unset, empty or relative XDG_CONFIG_HOME.
QString StartupEntryPath();

// The path as one quoted argument of an Exec key: in double quotes, with
// ", `, $ and \ escaped by a backslash and % doubled; then escaped once more
// as a desktop entry string value (\ becomes \\, control characters \n, \t, \r).
QString QuotedExecArgument(const QString &path);

// The whole entry for the program at programPath.
QString StartupEntryText(const QString &programPath);

// Writes the entry for programPath when enabled (replacing an older one);
// removes it otherwise, doing nothing when there is none. Throws QuillError
// when the entry cannot be written or removed.
void WriteStartupEntry(bool enabled, const QString &programPath);
