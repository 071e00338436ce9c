#pragma once
// The table of destination formats the user can convert to.

#include <QList>
#include <QString>

// One destination format.
struct TFormatNode {
    QString DisplayText; // the code, "=" and the description: "8=Html Files(*.htm;*.html)"
    QString FormatCode;  // handed to the conversion macro: "8"
    QString Extension;   // of the files it produces: ".htm"
};

// The ordered formats; the list owns its nodes. The main window creates it
// empty at start-up and frees it with FreeFormatList at shut-down.
using TFormatList = QList<TFormatNode>;

// Appends a node whose display text is the code, "=" and the description.
void AddFormatNode(TFormatList &list, const QString &description, const QString &code,
                   const QString &extension);

// Appends the formats of this build. errorText is cleared.
void BuildFormatList(TFormatList &list, QString &errorText);

// The display texts in order, joined by CR LF, without a trailing line end.
QString FormatListText(const TFormatList &list);

// The format code at the zero-based index; throws QuillError with the list's
// index message when the index is out of range.
QString FormatCodeAt(const TFormatList &list, int index);

// The extension at the index; out of range the result is empty, and problem
// (when given) says that the format does not exist, for the caller to show.
QString FormatExtensionAt(const TFormatList &list, int index, QString *problem = nullptr);

// Why a code names no format of the list, naming every format there is by
// its display text (its code and name).
QString UnknownFormatText(const TFormatList &list, const QString &code);

// Disposes every node and frees the list; list becomes null.
void FreeFormatList(TFormatList *&list);
