#include "gui/fittedmessagebox.h"

#include "support/catalog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextEdit>
#include <QTextLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

QMargins WiderOf(const QMargins &a, const QMargins &b) {
    return {std::max(a.left(), b.left()), std::max(a.top(), b.top()),
            std::max(a.right(), b.right()), std::max(a.bottom(), b.bottom())};
}

QMargins FrameOf(const QWidget *window) {
    if (!window)
        return {};
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

// The widest piece of the text that word wrapping cannot break.
int WidestWord(const QString &text, const QFont &font) {
    QTextOption wrapping;
    wrapping.setWrapMode(QTextOption::WordWrap);
    qreal widest = 0;
    for (const QString &line : text.split(u'\n')) {
        QTextLayout layout(line, font);
        layout.setTextOption(wrapping);
        layout.beginLayout();
        for (QTextLine piece = layout.createLine(); piece.isValid(); piece = layout.createLine()) {
            piece.setLineWidth(0);
            widest = std::max(widest, piece.naturalTextWidth());
        }
        layout.endLayout();
    }
    return int(std::ceil(widest));
}

} // namespace

TFittedMessageBox::TFittedMessageBox(const TListMessage &message, QWidget *parent)
    : QMessageBox(message.isError ? QMessageBox::Critical : QMessageBox::Information,
                  message.isError ? Msg("Error") : QCoreApplication::applicationName(), QString(),
                  QMessageBox::Ok, parent),
      message(message) {
    // Made on the screen it opens on, so that it is sized for that screen;
    // the dialog centres it there when shown.
    if (QScreen *opensOn = screenOpenedOn()) {
        create();
        windowHandle()->setScreen(opensOn);
    }
    button(QMessageBox::Ok)->setText(Msg("OK"));
    // Names in the text are shown as they are, never as markup.
    setTextFormat(Qt::PlainText);
    // An address or a reason can be copied from it.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Every line is at least half a line spacing high: more than a screenful
    // is never laid out, whatever the length of the list.
    const int halfLine = std::max(1, fontMetrics().lineSpacing() / 2);
    const QScreen *onScreen = screen();
    const qsizetype screenful =
        onScreen ? onScreen->availableGeometry().height() / halfLine : message.lines.size();
    showLines(int(std::min(message.lines.size(), screenful)));
}

// Fitted first, so that the dialog places the box by its final size.
void TFittedMessageBox::showEvent(QShowEvent *event) {
    fitting = true;
    fitToScreen();
    fitting = false;
    QMessageBox::showEvent(event);
}

void TFittedMessageBox::resizeEvent(QResizeEvent *event) {
    QMessageBox::resizeEvent(event);
    // The details, shown, make the box taller.
    if (!fitting)
        keepOnScreen();
}

// As the dialog places itself: over its window, else where the pointer is.
QScreen *TFittedMessageBox::screenOpenedOn() const {
    return parentWidget() ? parentWidget()->window()->screen()
                          : QGuiApplication::screenAt(QCursor::pos());
}

void TFittedMessageBox::showLines(int count) {
    shownLines = count;
    setText(textWith(count));
}

QString TFittedMessageBox::textWith(int count) const {
    QStringList shown;
    if (!message.lead.isEmpty())
        shown << message.lead;
    shown << message.lines.mid(0, count);
    const qsizetype leftOut = message.lines.size() - count;
    if (leftOut > 0) {
        const QString number = QString::number(leftOut);
        shown << (message.inLog ? MsgF("and %d more (see the log)", {number})
                                : MsgF("and %d more", {number}));
    }
    QString text = shown.join(u'\n');
    if (widestWord <= 0)
        return text;
    QStringList lines = text.split(u'\n');
    for (QString &line : lines)
        line = shortenedWords(line);
    return lines.join(u'\n');
}

QString TFittedMessageBox::shortenedWords(const QString &line) const {
    const QLabel *label = textLabel();
    const QFontMetrics metrics = label ? label->fontMetrics() : fontMetrics();
    QStringList words = line.split(u' ');
    for (QString &word : words) {
        if (metrics.horizontalAdvance(word) > widestWord)
            word = metrics.elidedText(word, Qt::ElideMiddle, widestWord);
    }
    return words.join(u' ');
}

bool TFittedMessageBox::fits() const {
    if (!screen())
        return true;
    const QRect space = room();
    return width() <= space.width() && height() + detailsHeight <= space.height();
}

void TFittedMessageBox::fitToScreen() {
    // Sized to its text, now that it is visible.
    showLines(shownLines);
    shortenWideWords();
    if (shownLines < message.lines.size() || widestWord > 0 || !fits())
        leaveOutLines();
}

// A word wider than the label (or, on a narrow screen, than the room beside
// the icon) would be cut off or make the box wider than the screen.
void TFittedMessageBox::shortenWideWords() {
    const QLabel *label = textLabel();
    if (!label)
        return;
    // Shortened, the words may let the box grow narrower: again, until they
    // fit the label it has then.
    for (int round = 0; round < 4; ++round) {
        const int besideText = width() - label->width();
        const int widest = std::min(label->contentsRect().width(), room().width() - besideText);
        if (WidestWord(text(), label->font()) <= widest)
            return;
        widestWord = std::max(widest, 8 * label->fontMetrics().averageCharWidth());
        showLines(shownLines);
    }
}

QLabel *TFittedMessageBox::textLabel() const {
    return findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
}

// The whole message goes into the details, the lines that fit stay above.
void TFittedMessageBox::leaveOutLines() {
    setDetailedText(message.Text());
    if (message.inLog && message.viewLog && !viewLogButton)
        viewLogButton = addButton(Msg("&View result log"), QMessageBox::ActionRole);
    if (const auto *details = findChild<QTextEdit *>()) {
        const auto *grid = qobject_cast<QGridLayout *>(layout());
        const int spacing = grid && grid->verticalSpacing() >= 0
                                ? grid->verticalSpacing()
                                : style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing);
        detailsHeight = details->parentWidget()->sizeHint().height() + std::max(spacing, 0);
    }
    // The most lines that fit: `most` fits (or nothing does), `last` + 1 does not.
    int most = 0;
    int last = shownLines;
    while (most < last) {
        const int middle = (most + last + 1) / 2;
        showLines(middle);
        if (fits())
            most = middle;
        else
            last = middle - 1;
    }
    showLines(most);
    shortenWideWords();
}

void TFittedMessageBox::keepOnScreen() {
    const QScreen *onScreen = screen();
    if (!isVisible() || !onScreen)
        return;
    const QRect space = onScreen->availableGeometry();
    const QRect frame = geometry().marginsAdded(frameMargins());
    QPoint shift;
    if (frame.right() > space.right())
        shift.rx() = space.right() - frame.right();
    if (frame.left() + shift.x() < space.left())
        shift.rx() = space.left() - frame.left();
    if (frame.bottom() > space.bottom())
        shift.ry() = space.bottom() - frame.bottom();
    if (frame.top() + shift.y() < space.top())
        shift.ry() = space.top() - frame.top();
    if (!shift.isNull())
        move(pos() + shift);
}

// The box's own frame where the window system knows it already, else that of
// its window; before either is framed, a title bar and thin borders.
QMargins TFittedMessageBox::frameMargins() const {
    QMargins margins = FrameOf(this);
    if (const QWidget *owner = parentWidget())
        margins = WiderOf(margins, FrameOf(owner->window()));
    if (margins.isNull()) {
        const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
        const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
        margins = QMargins(border, titleBar + border, border, border);
    }
    return margins;
}

QRect TFittedMessageBox::room() const {
    const QScreen *onScreen = screen();
    return onScreen ? onScreen->availableGeometry().marginsRemoved(frameMargins()) : QRect();
}
