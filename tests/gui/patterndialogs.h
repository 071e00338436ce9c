#pragma once
// The three destination dialogs with a file name pattern group, made by name,
// and the look-ups their tests share.

#include "gui/addfoldersdialog.h"
#include "gui/destinationdialog.h"
#include "gui/watchdialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <memory>

// The dialog's child of that name; a missing one ends the test run.
template <class T> T *Child(QWidget *dialog, const char *name) {
    T *child = dialog->findChild<T *>(QString::fromLatin1(name));
    if (!child)
        qFatal("no child %s", name);
    return child;
}

// "set dest path", "add folders" or (anything else) the watch dialog.
inline std::unique_ptr<QDialog> NewDialog(const QString &kind) {
    if (kind == "set dest path")
        return std::make_unique<TFormSetDestPath>();
    if (kind == "add folders")
        return std::make_unique<TFormSelectFolder>();
    return std::make_unique<TFormSetWatch>();
}

// The destination field: a line edit or an editable combo box.
inline QString DestFieldText(QWidget *dialog) {
    if (auto *edit = dialog->findChild<QLineEdit *>("EditDestPath"))
        return edit->text();
    return Child<QComboBox>(dialog, "EditDestPath")->currentText();
}
