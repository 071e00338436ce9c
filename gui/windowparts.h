#pragma once
// The parts the main window's pages are built from: icons, tool bars, status
// bars, list views and log boxes made the same way on every page.

#include <QIcon>
#include <QLabel>
#include <QList>
#include <QPair>
#include <QStyle>
#include <QTabWidget>

class QPlainTextEdit;
class QSplitter;
class QStatusBar;
class QToolBar;
class QTreeWidget;
class QWidget;
class TFormTranslation;

// The desktop theme's icon, else the style's own.
QIcon ThemeIcon(const char *themeName, QStyle::StandardPixmap fallback);
// A fixed tool bar; large ones show their text under the icon, a long text
// on two lines.
QToolBar *NewToolBar(const char *name, QWidget *parent, bool large);
// A status bar of a page: panel 0 at least firstPanelWidth wide and as wide as
// its text, panel 1 (a TStatusTextPanel) taking the rest. The status tips of
// the page's widgets are shown in panel 1.
QStatusBar *NewStatusBar(const char *name, int firstPanelWidth, QWidget *parent);

// Panel 1 of a page's status bar. Its text never widens the window: what does
// not fit is elided in the middle, and the tool tip holds the whole text.
// While the mouse rests on a widget with a status tip, the tip is shown
// instead of the text.
class TStatusTextPanel : public QLabel {
    Q_OBJECT

  public:
    explicit TStatusTextPanel(QWidget *parent);

    // The text as it is shown: the status tip or the text, elided to fit.
    QString ShownText() const;
    // An empty tip shows the text again.
    void ShowStatusTip(const QString &tip);

  protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    QString fullText() const;
    QRect textArea() const;

    QString statusTip;
};
// The window's pages: Ctrl+Tab and Ctrl+Shift+Tab go round the visible,
// enabled pages only, never to a hidden one.
class TPageControl : public QTabWidget {
    Q_OBJECT

  public:
    using QTabWidget::QTabWidget;

  protected:
    void keyPressEvent(QKeyEvent *event) override;

  private:
    void stepToVisiblePage(int step);
};

// A list with check boxes' room, its columns captioned through the translation
// and at least as wide as the caption. Space toggles the current row's check
// box, and a cell whose text is cut off shows the whole text as its tool tip.
QTreeWidget *NewListView(const char *name, const QList<QPair<const char *, int>> &columns,
                         TFormTranslation &translation, QWidget *parent);
// A page's list above its log group, the line between them draggable; the
// list takes three fifths of the height at first.
QSplitter *SplitListAndLog(const char *name, QWidget *list, QWidget *logGroup, QWidget *parent);
// A read-only log box. It keeps showing its last line as lines come and as it
// is resized, unless the user scrolled up.
QPlainTextEdit *NewLogBox(const char *name, bool horizontalScrollBar, QWidget *parent);
// Adds a line to a log box; an error line stands out in red.
void AppendLogLine(QPlainTextEdit *memo, const QString &line, bool isError);
