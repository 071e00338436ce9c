#include "gui/windowparts.h"

#include "gui/formtranslation.h"
#include "gui/listsupport.h"
#include "gui/windowbatch.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>

QIcon ThemeIcon(const char *themeName, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QString::fromLatin1(themeName),
                            QApplication::style()->standardIcon(fallback));
}

QToolBar *NewToolBar(const char *name, QWidget *parent, bool large) {
    auto *bar = new QToolBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(large ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextBesideIcon);
    const int extent = QApplication::style()->pixelMetric(large ? QStyle::PM_ToolBarIconSize
                                                                : QStyle::PM_SmallIconSize);
    bar->setIconSize(QSize(extent, extent));
    return bar;
}

// A status bar of a page: panel 0 of a fixed width, panel 1 taking the rest.
QStatusBar *NewStatusBar(const char *name, int firstPanelWidth, QWidget *parent) {
    auto *bar = new QStatusBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setSizeGripEnabled(false);
    StatusPanel(bar, 0)->setFixedWidth(firstPanelWidth);
    StatusPanel(bar, 1);
    return bar;
}

QTreeWidget *NewListView(const char *name, const QList<QPair<const char *, int>> &columns,
                         TFormTranslation &translation, QWidget *parent) {
    auto *list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setColumnCount(int(columns.size()));
    for (int i = 0; i < columns.size(); ++i)
        translation.HeaderText(list, i, columns[i].first);
    // The design widths, widened where the caption would be cut off.
    const QFontMetrics metrics(list->header()->font());
    const int padding = 2 * list->style()->pixelMetric(QStyle::PM_HeaderMargin) + 8;
    for (int i = 0; i < columns.size(); ++i)
        list->setColumnWidth(
            i, std::max(columns[i].second,
                        metrics.horizontalAdvance(list->headerItem()->text(i)) + padding));
    return list;
}

QPlainTextEdit *NewLogBox(const char *name, bool horizontalScrollBar, QWidget *parent) {
    auto *memo = new QPlainTextEdit(parent);
    memo->setObjectName(QString::fromLatin1(name));
    memo->setReadOnly(true);
    memo->setLineWrapMode(horizontalScrollBar ? QPlainTextEdit::NoWrap
                                              : QPlainTextEdit::WidgetWidth);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(horizontalScrollBar ? Qt::ScrollBarAlwaysOn
                                                           : Qt::ScrollBarAlwaysOff);
    return memo;
}
