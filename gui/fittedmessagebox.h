#pragma once
// TFittedMessageBox: the message box of the window, kept to the screen it
// opens on. Its text wraps as in any message box; where the message is too
// tall, the box shows the lead and as many whole lines of the list as fit,
// then "and N more (see the log)" (or "and N more" for a list the log does
// not hold), and the whole message in its details, whose room is kept free.
// A word too wide for the screen is shortened in the middle.

#include "support/messagebox.h"

#include <QMargins>
#include <QMessageBox>

class QLabel;
class QPushButton;
class QRect;
class QScreen;

class TFittedMessageBox : public QMessageBox {
    Q_OBJECT

  public:
    // "Error" and the error icon for an error, the program's name and the
    // information icon otherwise; OK speaks the GUI language. The text is
    // plain and can be selected.
    explicit TFittedMessageBox(const TListMessage &message, QWidget *parent = nullptr);

    // The "View result log" button, offered when lines of a logged list are
    // left out and the message can open the log; null otherwise.
    QPushButton *ViewLogButton() const { return viewLogButton; }

  protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void showLines(int count);
    QString textWith(int count) const;
    QString shortenedWords(const QString &line) const;
    bool fits() const;
    void fitToScreen();
    void shortenWideWords();
    QLabel *textLabel() const;
    void leaveOutLines();
    void keepOnScreen();
    QScreen *screenOpenedOn() const;
    QMargins frameMargins() const;
    QRect room() const;

    TListMessage message;
    int shownLines = 0;
    // Words wider than this are shortened; 0 while none is.
    int widestWord = 0;
    int detailsHeight = 0;
    bool fitting = false;
    QPushButton *viewLogButton = nullptr;
};
