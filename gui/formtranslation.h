#pragma once
// A window's texts in the GUI language. Each text is registered with its
// English wording and shown translated at once; when the language changes the
// window shows every registered text again in the new language. Texts the
// program sets at run time (status texts, paths) are not registered.

#include "support/language.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>

class QAbstractButton;
class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QTabWidget;
class QTreeWidget;
class QWidget;

class TFormTranslation {
  public:
    using Apply = std::function<void(const QString &translated)>;

    // Shows the English text translated through apply and remembers both for
    // as long as owner lives. An empty text is applied but not remembered.
    void Add(QObject *owner, const QString &english, Apply apply);

    void Text(QAction *action, const char *english);
    void Text(QAbstractButton *button, const char *english);
    void Text(QLabel *label, const char *english);
    void Title(QMenu *menu, const char *english);
    void Title(QGroupBox *group, const char *english);
    void ToolTip(QWidget *widget, const char *english);
    void TabText(QTabWidget *tabs, int index, const char *english);
    void HeaderText(QTreeWidget *list, int column, const char *english);
    void ItemText(QComboBox *box, int index, const char *english);

    // When the language changed since the last translation, shows every
    // remembered text again, translated into the current language.
    void Retranslate();
    // The English wordings remembered, in the order they were added.
    QStringList EnglishTexts() const;

  private:
    struct Entry {
        QPointer<QObject> owner;
        QString english;
        Apply apply;
    };
    QList<Entry> entries;
    TLanguageStamp language;
};
