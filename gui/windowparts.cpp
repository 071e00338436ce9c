#include "gui/windowparts.h"

#include "app/conversionlog.h"
#include "gui/formtranslation.h"
#include "gui/listsupport.h"
#include "gui/windowbatch.h"

#include <QActionEvent>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolBar>
#include <QToolTip>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

namespace {

// A text under a tool button's icon longer than this goes on two lines, so
// that a translated tool bar still fits the window.
constexpr qsizetype LongToolTextLength = 12;

// A long text broken at the space nearest its middle; a short one, or one
// without a space, unchanged.
QString ToolButtonText(const QString &text) {
    if (text.size() <= LongToolTextLength)
        return text;
    const qsizetype middle = text.size() / 2;
    const qsizetype before = text.lastIndexOf(u' ', middle);
    const qsizetype after = text.indexOf(u' ', middle);
    if (before < 0 && after < 0)
        return text;
    const qsizetype at =
        (before < 0 || (after >= 0 && after - middle < middle - before)) ? after : before;
    QString wrapped = text;
    wrapped[at] = u'\n';
    return wrapped;
}

// Sets the text under the icon of every action of a tool bar from its text,
// whenever the action is added or changed (a change of language among them).
class ToolTextWrapper : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionChanged) {
            QAction *action = static_cast<QActionEvent *>(event)->action();
            const QString text = ToolButtonText(action->text());
            // Setting it changes the action again; the second time it is equal.
            if (action->iconText() != text)
                action->setIconText(text);
        }
        return QObject::eventFilter(watched, event);
    }
};

// Follows the end of a log box while its scroll bar is at the end: a resize
// that lengthens the scroll range moves the bar along.
void FollowLogEnd(QPlainTextEdit *memo) {
    QScrollBar *bar = memo->verticalScrollBar();
    auto atEnd = std::make_shared<bool>(true);
    QObject::connect(bar, &QScrollBar::valueChanged, memo,
                     [bar, atEnd](int value) { *atEnd = value >= bar->maximum(); });
    QObject::connect(bar, &QScrollBar::rangeChanged, memo, [bar, atEnd](int, int maximum) {
        if (*atEnd)
            bar->setValue(maximum);
    });
}

// Space (and Select) toggle the check box of the current row, whichever of
// its cells has the focus; the view itself toggles it only from the first.
class CheckBoxKeys : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Space && key->key() != Qt::Key_Select) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return QObject::eventFilter(watched, event);
        QTreeWidgetItem *item = static_cast<QTreeWidget *>(watched)->currentItem();
        if (!item || !(item->flags() & Qt::ItemIsUserCheckable) ||
            !(item->flags() & Qt::ItemIsEnabled))
            return QObject::eventFilter(watched, event);
        item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        return true;
    }
};

// A cell too narrow for its text shows the whole text as its tool tip.
class CutCellTipDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override {
        if (event->type() != QEvent::ToolTip || !index.isValid() ||
            index.data(Qt::ToolTipRole).isValid() ||
            sizeHint(option, index).width() <= option.rect.width())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(),
                           view->viewport(), option.rect);
        return true;
    }
};

} // namespace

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
    if (large)
        bar->installEventFilter(new ToolTextWrapper(bar));
    return bar;
}

QStatusBar *NewStatusBar(const char *name, int firstPanelWidth, QWidget *parent) {
    auto *bar = new QStatusBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setSizeGripEnabled(false);
    // The layout gives panel 0 the width of its text, but never less than
    // its design width, which it has from the start.
    QLabel *first = StatusPanel(bar, 0);
    first->setMinimumWidth(firstPanelWidth);
    first->resize(firstPanelWidth, first->height());
    first->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // Named as StatusPanel names panel 1, so that it finds this one.
    auto *second = new TStatusTextPanel(bar);
    second->setObjectName(QStringLiteral("Panel1"));
    bar->addPermanentWidget(second, 1);
    parent->installEventFilter(second);
    return bar;
}

TStatusTextPanel::TStatusTextPanel(QWidget *parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // Ignored: no text, however long, asks the window for room.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString TStatusTextPanel::fullText() const {
    return statusTip.isEmpty() ? text() : statusTip;
}

QRect TStatusTextPanel::textArea() const {
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

QString TStatusTextPanel::ShownText() const {
    return fontMetrics().elidedText(fullText(), Qt::ElideMiddle, textArea().width());
}

void TStatusTextPanel::ShowStatusTip(const QString &tip) {
    statusTip = tip;
    update();
}

bool TStatusTextPanel::event(QEvent *event) {
    if (event->type() != QEvent::ToolTip)
        return QLabel::event(event);
    const QString full = fullText();
    if (ShownText() != full)
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), full, this);
    else
        QToolTip::hideText();
    return true;
}

// The status tips of the page's widgets pass the page on their way up.
bool TStatusTextPanel::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::StatusTip)
        return QLabel::eventFilter(watched, event);
    ShowStatusTip(static_cast<QStatusTipEvent *>(event)->tip());
    return true;
}

void TStatusTextPanel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, textArea(),
                          QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), ShownText(), foregroundRole());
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
    list->installEventFilter(new CheckBoxKeys(list));
    list->setItemDelegate(new CutCellTipDelegate(list));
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

QSplitter *SplitListAndLog(const char *name, QWidget *list, QWidget *logGroup, QWidget *parent) {
    auto *splitter = new QSplitter(Qt::Vertical, parent);
    splitter->setObjectName(QString::fromLatin1(name));
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(list);
    splitter->addWidget(logGroup);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    return splitter;
}

QPlainTextEdit *NewLogBox(const char *name, bool horizontalScrollBar, QWidget *parent) {
    auto *memo = new QPlainTextEdit(parent);
    memo->setObjectName(QString::fromLatin1(name));
    memo->setReadOnly(true);
    // As many lines as the log keeps: a window left running does not grow.
    memo->setMaximumBlockCount(TConversionLog::KeptLineCount);
    memo->setLineWrapMode(horizontalScrollBar ? QPlainTextEdit::NoWrap
                                              : QPlainTextEdit::WidgetWidth);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(horizontalScrollBar ? Qt::ScrollBarAlwaysOn
                                                           : Qt::ScrollBarAlwaysOff);
    FollowLogEnd(memo);
    return memo;
}

void AppendLogLine(QPlainTextEdit *memo, const QString &line, bool isError) {
    memo->appendPlainText(line);
    // The new block takes the format of the one before: each line sets its own.
    QTextCharFormat format;
    if (isError)
        format.setForeground(QColor(Qt::red));
    QTextCursor cursor(memo->document()->lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.setCharFormat(format);
}

void TPageControl::keyPressEvent(QKeyEvent *event) {
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (control && event->key() == Qt::Key_Tab)
        stepToVisiblePage(event->modifiers() & Qt::ShiftModifier ? -1 : 1);
    else if (control && event->key() == Qt::Key_Backtab)
        stepToVisiblePage(-1);
    else
        QTabWidget::keyPressEvent(event);
}

void TPageControl::stepToVisiblePage(int step) {
    const int pages = count();
    for (int page = currentIndex(), tried = 1; tried < pages; ++tried) {
        page = (page + step + pages) % pages;
        if (isTabVisible(page) && isTabEnabled(page)) {
            setCurrentIndex(page);
            return;
        }
    }
}
