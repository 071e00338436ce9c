#pragma once
// The parts the main window's pages are built from: icons, tool bars, status
// bars, list views and log boxes made the same way on every page.

#include <QIcon>
#include <QList>
#include <QPair>
#include <QStyle>

class QPlainTextEdit;
class QStatusBar;
class QToolBar;
class QTreeWidget;
class QWidget;
class TFormTranslation;

// The desktop theme's icon, else the style's own.
QIcon ThemeIcon(const char *themeName, QStyle::StandardPixmap fallback);
// A fixed tool bar; large ones show their text under the icon.
QToolBar *NewToolBar(const char *name, QWidget *parent, bool large);
// A status bar of a page: panel 0 of a fixed width, panel 1 taking the rest.
QStatusBar *NewStatusBar(const char *name, int firstPanelWidth, QWidget *parent);
// A list with check boxes' room, its columns captioned through the translation
// and at least as wide as the caption.
QTreeWidget *NewListView(const char *name, const QList<QPair<const char *, int>> &columns,
                         TFormTranslation &translation, QWidget *parent);
// A read-only log box.
QPlainTextEdit *NewLogBox(const char *name, bool horizontalScrollBar, QWidget *parent);
