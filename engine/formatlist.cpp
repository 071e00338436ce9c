/*
 * Keeps the destination formats as plain functions over a list the caller passes in, with no state
 * of its own. BuildFormatList fills the list through AddFormatNode; the lookups then go by
 * position, and the message texts are joined from the stored display strings.
 */
#include "engine/formatlist.h"

#include "support/catalog.h"
#include "support/errors.h"

#include <QStringList>

namespace {
bool IsValidIndex(const TFormatList &list, int index) {
    return index >= 0 && index < list.size();
}
} // namespace

void AddFormatNode(TFormatList &list, const QString &description, const QString &code,
                   const QString &extension) {
    list.append({code + u'=' + description, code, extension});
}

void BuildFormatList(TFormatList &list, QString &errorText) {
    errorText.clear();
    // The list is not emptied first, so a second call on it would add the format twice.
    AddFormatNode(list, QStringLiteral("Html Files(*.htm;*.html)"), QStringLiteral("8"),
                  QStringLiteral(".htm"));
}

QString FormatListText(const TFormatList &list) {
    QStringList texts;
    for (const TFormatNode &node : list)
        texts << node.DisplayText;
    return texts.join(QStringLiteral("\r\n"));
}

QString FormatCodeAt(const TFormatList &list, int index) {
    if (!IsValidIndex(list, index))
        throw QuillError(MsgF("List index out of bounds (%d)", {QString::number(index)}));
    return list.at(index).FormatCode;
}

QString FormatExtensionAt(const TFormatList &list, int index, QString *problem) {
    if (!IsValidIndex(list, index)) {
        if (problem)
            *problem = MsgF("Destination file format %d does not exist!", {QString::number(index)});
        return {};
    }
    // A valid index leaves problem untouched, so an old text in it stays.
    return list.at(index).Extension;
}

QString UnknownFormatText(const TFormatList &list, const QString &code) {
    QStringList texts;
    for (const TFormatNode &node : list)
        texts << node.DisplayText;
    return MsgF("Error, the destination format %s is not one of the formats: %s",
                {code, texts.join(QStringLiteral(", "))});
}

void FreeFormatList(TFormatList *&list) {
    // Deleting null does nothing, so calling again with the reset pointer has no effect.
    delete list;
    list = nullptr;
}
