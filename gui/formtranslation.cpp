/*
 * Puts translated texts into widgets through small setter functions, and keeps each function with
 * its English wording so that it can be run again. The overloads for actions, labels, menus and
 * the rest differ in the setter they wrap, and they go through Add. Retranslate checks the
 * language stamp and does nothing while it is current; a window calls it after a language change,
 * since nothing here listens for one.
 */
#include "gui/formtranslation.h"

#include "support/catalog.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTreeWidget>

void TFormTranslation::Add(QObject *owner, const QString &english, Apply apply) {
    // Texts added earlier catch up first, so that all share one language.
    Retranslate();
    // An empty text bypasses the catalog. The function runs here before it is moved into the entry
    // below, because a moved-from function can no longer be relied on.
    apply(english.isEmpty() ? english : Msg(english));
    if (!english.isEmpty())
        entries.append({owner, english, std::move(apply)});
}

void TFormTranslation::Text(QAction *action, const char *english) {
    // The function holds a bare pointer. Passing the same action as owner is what lets Retranslate
    // drop the entry once the action is deleted.
    Add(action, QString::fromUtf8(english),
        [action](const QString &text) { action->setText(text); });
}

void TFormTranslation::Text(QAbstractButton *button, const char *english) {
    Add(button, QString::fromUtf8(english),
        [button](const QString &text) { button->setText(text); });
}

void TFormTranslation::Text(QLabel *label, const char *english) {
    Add(label, QString::fromUtf8(english), [label](const QString &text) { label->setText(text); });
}

void TFormTranslation::Title(QMenu *menu, const char *english) {
    Add(menu, QString::fromUtf8(english), [menu](const QString &text) { menu->setTitle(text); });
}

void TFormTranslation::Title(QGroupBox *group, const char *english) {
    Add(group, QString::fromUtf8(english), [group](const QString &text) { group->setTitle(text); });
}

void TFormTranslation::ToolTip(QWidget *widget, const char *english) {
    Add(widget, QString::fromUtf8(english),
        [widget](const QString &text) { widget->setToolTip(text); });
}

void TFormTranslation::TabText(QTabWidget *tabs, int index, const char *english) {
    // The index is stored as given, so it must go on meaning the same tab for later translations.
    Add(tabs, QString::fromUtf8(english),
        [tabs, index](const QString &text) { tabs->setTabText(index, text); });
}

void TFormTranslation::HeaderText(QTreeWidget *list, int column, const char *english) {
    Add(list, QString::fromUtf8(english),
        [list, column](const QString &text) { list->headerItem()->setText(column, text); });
}

void TFormTranslation::ItemText(QComboBox *box, int index, const char *english) {
    Add(box, QString::fromUtf8(english),
        [box, index](const QString &text) { box->setItemText(index, text); });
}

void TFormTranslation::Retranslate() {
    if (!language.Outdated())
        return;
    language.Stamp();
    // Entries of deleted owners go first: their functions would otherwise write through dangling
    // pointers in the loop below.
    entries.removeIf([](const Entry &entry) { return entry.owner.isNull(); });
    for (const Entry &entry : std::as_const(entries))
        entry.apply(Msg(entry.english));
}

QStringList TFormTranslation::EnglishTexts() const {
    QStringList texts;
    for (const Entry &entry : entries)
        texts << entry.english;
    return texts;
}
