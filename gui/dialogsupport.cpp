/*
 * Supplies the parts that the destination dialogs share: control factories, page layout, folder
 * browsing, field histories, help texts and the file name pattern box. The factories give widgets
 * a parent, which owns them, and leave captions to separate translate functions that can run again
 * after a change of language. The pattern box watches its dialog and its group through one event
 * filter, and shows a help memo while the mouse moves over the group. It enlarges the dialog for
 * the memo and restores the saved size afterwards, so the dialog needs its layout and its fixed
 * size before the first hover.
 */
#include "gui/dialogsupport.h"

#include "jobs/destination.h"
#include "jobs/filelib.h"
#include "support/catalog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHoverEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The specifier is shown as it stands, while the wording is a message that goes through Msg each
// time the help text is built, so the table itself can stay constant.
struct THelpEntry {
    const char *specifier;
    const char *wording;
};

// The order and wording of the memo. In a file name pattern "/" and the
// backslash both separate folders, so "/" stands for no date separator here.
const THelpEntry helpEntries[] = {
    {"*", N_("means the file name without file extension.")},
    {"/", N_("means the directory separator character (the backslash \\ works the same way).")},
    {"c", N_("means the date using the system Short Date Format, followed by the system Long Time "
             "Format.")},
    {"d", N_("means the day as a number without a leading zero (1-31).")},
    {"dd", N_("means the day as a number with a leading zero (01-31).")},
    {"ddd", N_("means the day as an abbreviation (Sun-Sat) using the strings given by the system "
               "Short Day Names.")},
    {"dddd", N_("means the day as a full name (Sunday-Saturday) using the strings given by the "
                "system Long Day Names.")},
    {"ddddd", N_("means the date using the format given by the system Short Date Format.")},
    {"dddddd", N_("means the date using the format given by the system Long Date Format.")},
    {"m", N_("means the month as a number without a leading zero (1-12). If the m specifier "
             "immediately follows an h or hh specifier, the minute rather than the month is "
             "displayed.")},
    {"mm", N_("means the month as a number with a leading zero (01-12). If the mm specifier "
              "immediately follows an h or hh specifier, the minute rather than the month is "
              "displayed.")},
    {"mmm", N_("means the month as an abbreviation (Jan-Dec) using the strings given by the system "
               "Short Month Names.")},
    {"mmmm", N_("means the month as a full name (January-December) using the strings given by the "
                "Long Month Names.")},
    {"yy", N_("means the year as a two-digit number (00-99).")},
    {"yyyy", N_("means the year as a four-digit number (0000-9999).")},
    {"h", N_("means the hour without a leading zero (0-23).")},
    {"hh", N_("means the hour with a leading zero (00-23).")},
    {"n", N_("means the minute without a leading zero (0-59).")},
    {"nn", N_("means the minute with a leading zero (00-59).")},
    {"s", N_("means the second without a leading zero (0-59).")},
    {"ss", N_("means the second with a leading zero (00-59).")},
    {"z", N_("means the millisecond without a leading zero (0-999).")},
    {"zzz", N_("means the millisecond with a leading zero (000-999).")},
    {"t", N_("means the time using the format given by the system Short Time Format.")},
    {"tt", N_("means the time using the format given by the system Long Time Format.")},
    {"am/pm",
     N_("Uses the 12-hour clock for the preceding h or hh specifier, and means 'am' for any "
        "hour before noon, and 'pm' for any hour after noon. The am/pm specifier can use "
        "lower, upper, or mixed case, and the result is displayed accordingly.")},
    {"a/p",
     N_("Uses the 12-hour clock for the preceding h or hh specifier, and means 'a' for any "
        "hour before noon, and 'p' for any hour after noon. The a/p specifier can use lower, "
        "upper, or mixed case, and the result is displayed accordingly.")},
    {"ampm",
     N_("Uses the 12-hour clock for the preceding h or hh specifier, and means the contents "
        "of the system Time AM for any hour before noon, and the contents of the system "
        "Time PM for any hour after noon.")},
    {":", N_("means the time separator character given by the system Time Separator.")},
    {"'xx'", N_("Characters enclosed in single quotes are displayed as-is, and do not affect "
                "formatting.")},
    {"\"xx\"", N_("Characters enclosed in double quotes are displayed as-is, and do not affect "
                  "formatting.")},
};

// Both values count characters. The line width includes the specifier column, so the wording gets
// 68 - 8 = 60 characters on a line.
constexpr int specifierColumn = 8;
constexpr int helpLineWidth = 68;

// One entry: the specifier padded to the wording's column, the wording
// wrapped at blanks, continuation lines indented to the same column.
QString HelpEntry(const QString &specifier, const QString &wording) {
    const QString indent(specifierColumn, u' ');
    QStringList lines;
    // Pads to seven characters and adds one blank, so the wording starts at column 8. "dddddd",
    // the longest specifier in the table, still fits; leftJustified would not cut a longer one,
    // which would push its wording to the right.
    QString line = specifier.leftJustified(specifierColumn - 1) + u' ';
    bool lineHasWords = false;
    for (const QString &word : wording.split(u' ', Qt::SkipEmptyParts)) {
        // The 1 stands for the blank before the word. Example: on a line of 60 characters a
        // 7-letter word gives 68 and stays, while an 8-letter word gives 69 and wraps. The first
        // word of a line is placed without this test, so an overlong word cannot leave an empty
        // line before it.
        if (lineHasWords && line.size() + 1 + word.size() > helpLineWidth) {
            lines << line;
            line = indent;
            lineHasWords = false;
        }
        line += (lineHasWords ? QStringLiteral(" ") : QString()) + word;
        lineHasWords = true;
    }
    // The last line is still pending after the loop. With an empty wording it is the padded
    // specifier alone.
    lines << line;
    return lines.join(u'\n');
}

// Runs the field history whenever the focus enters the box.
class TFieldHistory : public QObject {
  public:
    // The box is also the parent, so the filter lives exactly as long as the box it points to.
    explicit TFieldHistory(QComboBox *box) : QObject(box), box(box) {}

  protected:
    // Stores the text that is present when the focus arrives, so newly typed text enters the list
    // at the next focus, not while it is typed. Returning false lets the event go on to the
    // widget.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::FocusIn)
            RememberFieldText(box);
        return false;
    }

  private:
    QComboBox *box;
};

} // namespace

// The help text is built anew on each call, so it follows the current language. The empty strings
// become blank lines.
QString DestFileNameHelpText() {
    QStringList lines{
        Msg("You can use below formats to set the file name with date and time"),
        Msg("(include day,month,year,hour,minute,second etc), and can use the"),
        Msg("directory separator character / to include directory in file name."),
        QString(),
        Msg("The following format specifiers are supported:"),
        QString(),
        Msg("Specifier").leftJustified(specifierColumn - 1) + u' ' + Msg("means"),
    };
    for (const THelpEntry &entry : helpEntries)
        lines << HelpEntry(QString::fromUtf8(entry.specifier), Msg(entry.wording));
    return lines.join(u'\n');
}

// The two forms of the first line are separate whole messages, so each is translated as a unit.
// The form with the lead serves the visible label, the other the tooltips.
QString ExcludeWordsHelpText(bool withHintLead) {
    const QString wildcards =
        Msg("supports wildcards (just * and ?), for example *_?_*.xls matchs test_2_sdsd.xls");
    if (withHintLead)
        return Msg("Hint: use ; as multi words's delmited char, for example this;test") + u'\n' +
               wildcards;
    return Msg("use ; as multi words's delmited char, for example this;test") + u'\n' + wildcards;
}

// The dialog owns this object and the group, and the group owns the other widgets. Those take
// group as their parent in the initializer list, so group has to be declared before them in the
// class.
TDestFilePatternBox::TDestFilePatternBox(QDialog *dialog, int memoHeight)
    : QObject(dialog), dialog(dialog), group(new QGroupBox(dialog)), combo(new QComboBox(group)),
      preview(new QLabel(group)), memo(new QPlainTextEdit(group)), memoHeight(memoHeight) {
    group->setObjectName("GroupBoxDestFile");
    combo->setObjectName("ComboBoxSpecialDestFileName");
    preview->setObjectName("LabelSpecialDestFileName");
    memo->setObjectName("MemoDestFileNameHelp");

    // Set explicitly, so both are bold even in a dialog that does not use the bold font.
    QFont bold = combo->font();
    bold.setBold(true);
    combo->setFont(bold);
    preview->setFont(bold);
    combo->setEditable(true);
    // Pressing Enter must not add typed patterns to the list of presets.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMinimumWidth(260);
    combo->setMaxVisibleItems(NamePatternPresets().size());
    preview->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *column = new QVBoxLayout(group);
    auto *row = new QHBoxLayout;
    row->addWidget(combo);
    row->addWidget(preview, 1);
    column->addLayout(row);
    column->addWidget(memo);

    // The memo's columns are made with blanks, so they line up only in a fixed-width font.
    // Wrapping is off because HelpEntry has already broken the lines.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setBold(false);
    memo->setFont(fixed);
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The memo comes and goes with the mouse, so it must not take the focus from the field being
    // edited.
    memo->setFocusPolicy(Qt::NoFocus);
    // An explicit hide sets isHidden, which ShowHelp and HideHelp use as their record of whether
    // the memo is open.
    memo->hide();

    connect(combo, &QComboBox::editTextChanged, this, &TDestFilePatternBox::UpdatePreview);

    // Hover events reach the group wherever over it the mouse moves, over
    // its controls and the memo too.
    group->setAttribute(Qt::WA_Hover);
    dialog->installEventFilter(this);
    group->installEventFilter(this);
}

QString TDestFilePatternBox::Pattern() const {
    return combo->currentText();
}

// Discards a typed pattern and starts again from "*". The memo is closed first, so that the caller
// can then fix the dialog's size without it.
void TDestFilePatternBox::Translate() {
    HideHelp();
    group->setTitle(Msg("You can specify destination file name with date and time and directory"));
    memo->setPlainText(DestFileNameHelpText());
    // Refilling the list would emit editTextChanged for passing states. With the signals blocked
    // the preview does not follow by itself, so it is updated once at the end.
    const QSignalBlocker blocker(combo);
    combo->clear();
    combo->addItems(NamePatternPresets());
    combo->setCurrentIndex(0);
    combo->setEditText(QStringLiteral("*"));
    UpdatePreview(combo->currentText());
}

// The dialog grows by the memo's height, so the controls above keep their
// places and only OK and Cancel move down.
void TDestFilePatternBox::ShowHelp() {
    // Hover moves arrive in quick succession. Without this test a second call would save the
    // enlarged size as the one to go back to.
    if (!memo->isHidden())
        return;
    sizeWithoutMemo = dialog->size();
    // Measured before the dialog grows, because the result depends on where its lower edge is now.
    const int height = FittingMemoHeight();
    memo->setFixedHeight(height);
    memo->show();
    // spacing() can be -1 when the style has no single value, which must not shrink the dialog.
    // Example: a 616 by 410 dialog with a memo of 313 and a spacing of 6 becomes 616 by 729.
    const int spacing = qMax(0, group->layout()->spacing());
    dialog->setFixedSize(sizeWithoutMemo + QSize(0, height + spacing));
    // Places the controls for the new size at once instead of waiting for the event loop.
    dialog->layout()->activate();
}

void TDestFilePatternBox::HideHelp() {
    // isHidden stays false for an open memo even while the dialog itself is hidden, so the call on
    // the Hide event still works. The test also keeps sizeWithoutMemo from being used before
    // ShowHelp has set it.
    if (memo->isHidden())
        return;
    memo->hide();
    dialog->setFixedSize(sizeWithoutMemo);
    dialog->layout()->activate();
}

// The memo's full height, less what would reach below the screen; never
// under a few lines.
int TDestFilePatternBox::FittingMemoHeight() const {
    const QScreen *screen = dialog->screen();
    if (!screen)
        return memoHeight;
    const int room = screen->availableGeometry().bottom() - dialog->frameGeometry().bottom();
    const int fewLines = 6 * memo->fontMetrics().lineSpacing() + 2 * memo->frameWidth();
    // Example: with a full height of 313 and 239 pixels left below the dialog, the memo gets 239.
    // With 20 left and a few lines taking 92, it gets 92 and reaches below the screen. The inner
    // qMin keeps the lower bound from exceeding the upper one, which qBound requires.
    return qBound(qMin(fewLines, memoHeight), room, memoHeight);
}

bool TDestFilePatternBox::eventFilter(QObject *watched, QEvent *event) {
    // The dialog's own events end here. Show records where the mouse rests, and Hide closes the
    // memo, so the next use starts at the normal size.
    if (watched == dialog) {
        if (event->type() == QEvent::Show)
            restingAt = QCursor::pos();
        else if (event->type() == QEvent::Hide)
            HideHelp();
        return false;
    }
    switch (event->type()) {
    case QEvent::HoverMove: {
        const auto *hover = static_cast<QHoverEvent *>(event);
        // A dialog that opens under a resting mouse receives a hover event without any movement.
        // The position saved at Show filters it out; the first real move clears that position, and
        // from then on moves open the help.
        if (restingAt == group->mapToGlobal(hover->position().toPoint()))
            break;
        restingAt.reset();
        ShowHelp();
        break;
    }
    // Either event may report the exit. If both come, the second finds the memo hidden and changes
    // nothing.
    case QEvent::HoverLeave:
    case QEvent::Leave:
        restingAt.reset();
        HideHelp();
        break;
    default:
        break;
    }
    // The filter just observes, so the watched widgets still get their events.
    return false;
}

void TDestFilePatternBox::UpdatePreview(const QString &text) {
    preview->setText(PreviewNamePattern(text));
}

// Puts a new text at the top of the list. Because case is ignored, "/Data" is not added when
// "/data" is listed, but the field keeps it as typed. An empty text is treated like any other.
void RememberFieldText(QComboBox *box) {
    const QString text = box->currentText();
    if (box->findText(text, Qt::MatchFixedString) >= 0) // MatchFixedString ignores case
        return;
    // Inserting into an empty list can select the new entry and alter the field. The text ends as
    // it began, so listeners are not told, and setEditText puts it back.
    const QSignalBlocker blocker(box);
    box->insertItem(0, text);
    box->setEditText(text);
}

// Call this after the box has been made editable, since otherwise there is no line edit to watch.
// If the focus event reaches both filters, the second finds the text already listed.
void AttachFieldHistory(QComboBox *box) {
    auto *history = new TFieldHistory(box);
    box->installEventFilter(history);
    if (box->lineEdit())
        box->lineEdit()->installEventFilter(history);
}

// setEditable creates the line edit and its completer, so it has to precede the completer call.
QComboBox *NewEditableBox(const QString &objectName, QWidget *parent) {
    auto *box = new QComboBox(parent);
    box->setObjectName(objectName);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    // Folder names differ by case here: neither completion nor leaving the
    // field may swap a typed text for a list entry that differs only in case.
    box->completer()->setCaseSensitivity(Qt::CaseSensitive);
    return box;
}

QLabel *NewLabel(const QString &objectName, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    return label;
}

QRadioButton *NewRadioButton(const QString &objectName, QWidget *parent) {
    auto *button = new QRadioButton(parent);
    button->setObjectName(objectName);
    return button;
}

// The returned struct holds plain pointers; the widgets belong to the dialog through their
// parents. No signals are connected here, so the caller decides how the controls influence each
// other.
TDestPathGroup NewDestPathGroup(const QString &groupName, QDialog *dialog) {
    TDestPathGroup g;
    g.group = new QGroupBox(dialog);
    g.group->setObjectName(groupName);
    g.sourceFilePath = NewRadioButton("RadioButtonSourceFilePath", g.group);
    g.sourceFilePath->setChecked(true);
    g.appointedFilePath = NewRadioButton("RadioButtonAppointedFilePath", g.group);
    auto *choice = new QButtonGroup(dialog);
    choice->addButton(g.sourceFilePath);
    choice->addButton(g.appointedFilePath);
    g.sameTree = new QCheckBox(g.group);
    g.sameTree->setObjectName("CheckBoxSameTree");
    g.destPath = NewEditableBox("EditDestPath", g.group);
    g.browse = NewBrowseButton("BitBtnDestPath", g.group);

    auto *grid = new QGridLayout(g.group);
    grid->addWidget(g.sourceFilePath, 0, 0);
    grid->addWidget(g.sameTree, 0, 1, 1, 2);
    grid->addWidget(g.appointedFilePath, 1, 0);
    grid->addWidget(g.destPath, 1, 1);
    grid->addWidget(g.browse, 1, 2);
    grid->setColumnStretch(1, 1);
    return g;
}

// Reads the icon from the parent's style, so the parent must not be null. The caller connects the
// click.
QToolButton *NewBrowseButton(const QString &objectName, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setIcon(parent->style()->standardIcon(QStyle::SP_DirOpenIcon));
    return button;
}

// An empty result leaves the field untouched. Otherwise setText emits textChanged but not
// textEdited, which callers must allow for when they react to a new folder. The dialog is
// activated again in both cases.
void BrowseIntoField(QDialog *dialog, QLineEdit *field) {
    QString folder = field->text();
    if (!BrowseForFolder(folder, dialog).isEmpty())
        field->setText(folder);
    dialog->activateWindow();
}

void TranslateDestPathGroup(QGroupBox *group, QRadioButton *sourceFilePath,
                            QRadioButton *appointedFilePath, QCheckBox *sameTree) {
    group->setTitle(Msg("Convert Files to:"));
    sourceFilePath->setText(Msg("Same File Path"));
    appointedFilePath->setText(Msg("Specified File  Path:"));
    sameTree->setText(Msg("With Same Tree as Source File Path"));
}

void TranslateExcludeWordsRow(QLabel *label, QComboBox *box) {
    label->setText(Msg("Exclude Words In File Name Or File Path:"));
    label->setToolTip(ExcludeWordsHelpText(false));
    box->setToolTip(ExcludeWordsHelpText(false));
}

// Call this once for each dialog, as a widget takes one layout. A null fields leaves out the top
// rows; otherwise the page layout takes it over. The two equal stretches share spare height above
// and below the groups.
void LayOutDestinationPage(QDialog *dialog, QLayout *fields, QWidget *destGroup,
                           QWidget *patternGroup, QPushButton *ok, QPushButton *cancel) {
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *page = new QVBoxLayout(dialog);
    if (fields)
        page->addLayout(fields);
    page->addStretch(1);
    page->addWidget(destGroup);
    page->addWidget(patternGroup);
    page->addStretch(1);
    page->addLayout(buttons);
}

// Children inherit the weight, including those created later, unless they set their own.
void UseBoldFont(QWidget *dialog) {
    QFont bold = dialog->font();
    bold.setBold(true);
    dialog->setFont(bold);
}

// accept is virtual, so the click runs the checks of a dialog that overrides it. As the default
// button it also answers Enter.
QPushButton *NewOkButton(const QString &objectName, QDialog *dialog) {
    auto *button = new QPushButton(dialog);
    button->setObjectName(objectName);
    button->setIcon(dialog->style()->standardIcon(QStyle::SP_DialogOkButton));
    button->setDefault(true);
    QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::accept);
    return button;
}

QPushButton *NewCancelButton(const QString &objectName, QDialog *dialog) {
    auto *button = new QPushButton(dialog);
    button->setObjectName(objectName);
    button->setIcon(dialog->style()->standardIcon(QStyle::SP_DialogCancelButton));
    QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::reject);
    return button;
}

// Takes the larger value in each direction: a design of 616 by 262 and a hint of 640 by 250 give
// 640 by 262. The layout and the translated texts must be in place first, or the hint is too
// small.
void FixClientSize(QDialog *dialog, QSize designSize) {
    dialog->setFixedSize(designSize.expandedTo(dialog->minimumSizeHint()));
}
