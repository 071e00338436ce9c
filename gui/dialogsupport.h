#pragma once
// What the dialogs that ask for a destination share: the language generation
// they compare with when they are shown, the name-pattern group (pattern box,
// live preview and help memo), the field history of their combo boxes, the
// browse buttons and the dialog frame.

#include "support/language.h"

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <optional>

class QCheckBox;
class QRadioButton;
class QComboBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QWidget;

// The help text of the name-pattern memo, in the current language.
QString DestFileNameHelpText();

// The exclude-words help, two lines; with the "Hint: " lead for the label
// under the field, without it for the field's tool tip.
QString ExcludeWordsHelpText(bool withHintLead);

// The group box "GroupBoxDestFile" with the pattern box
// "ComboBoxSpecialDestFileName" and its preview "LabelSpecialDestFileName",
// and the help memo "MemoDestFileNameHelp" under them. The memo is part of the
// group: it shows while the mouse moves over the group, the dialog growing
// downwards by its height, so it never covers another control; it hides, and
// the dialog shrinks back, as soon as the mouse leaves the group or the
// dialog closes. It takes no focus. The owner puts Group() into its layout.
class TDestFilePatternBox : public QObject {
    Q_OBJECT
  public:
    TDestFilePatternBox(QDialog *dialog, int memoHeight);

    QGroupBox *Group() const { return group; }
    QComboBox *Combo() const { return combo; }
    QLabel *Preview() const { return preview; }
    QPlainTextEdit *Memo() const { return memo; }

    // The pattern as typed.
    QString Pattern() const;

    // Sets the caption, the help text and the presets again, and resets the
    // pattern to "*" with its preview.
    void Translate();

    void ShowHelp();
    void HideHelp();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void UpdatePreview(const QString &text);
    int FittingMemoHeight() const;

    QDialog *dialog;
    QGroupBox *group;
    QComboBox *combo;
    QLabel *preview;
    QPlainTextEdit *memo;
    int memoHeight;
    // Where the pointer stood when the dialog was shown: resting there, as
    // over a dialog that opened under it, it shows no memo until it moves.
    std::optional<QPoint> restingAt;
    QSize sizeWithoutMemo;
};

// Field history: when the focus enters the box, its text is inserted at the
// top of its list unless the list already holds it (ignoring case).
void RememberFieldText(QComboBox *box);
void AttachFieldHistory(QComboBox *box);

// An editable combo box whose completion keeps the case of what is typed.
QComboBox *NewEditableBox(const QString &objectName, QWidget *parent);
QLabel *NewLabel(const QString &objectName, QWidget *parent);
QRadioButton *NewRadioButton(const QString &objectName, QWidget *parent);

// The "Convert Files to:" group of the add-folders and watch dialogs: "Same
// File Path" or a specified folder, optionally with the same tree.
struct TDestPathGroup {
    QGroupBox *group;
    QRadioButton *sourceFilePath;    // RadioButtonSourceFilePath, on at start
    QRadioButton *appointedFilePath; // RadioButtonAppointedFilePath
    QCheckBox *sameTree;             // CheckBoxSameTree
    QComboBox *destPath;             // EditDestPath, with history
    QToolButton *browse;             // BitBtnDestPath
};
TDestPathGroup NewDestPathGroup(const QString &groupName, QDialog *dialog);
// Sets the group's texts in the current language.
void TranslateDestPathGroup(QGroupBox *group, QRadioButton *sourceFilePath,
                            QRadioButton *appointedFilePath, QCheckBox *sameTree);
// Sets the exclude-words label and its hints in the current language.
void TranslateExcludeWordsRow(QLabel *label, QComboBox *box);

// A small button with a folder picture.
QToolButton *NewBrowseButton(const QString &objectName, QWidget *parent);

// Browses for a folder starting at the field's text; a chosen folder is put
// into the field. The focus then goes back to the dialog.
void BrowseIntoField(QDialog *dialog, QLineEdit *field);

// The OK and Cancel buttons of a dialog, wired to accept() and reject().
QPushButton *NewOkButton(const QString &objectName, QDialog *dialog);
QPushButton *NewCancelButton(const QString &objectName, QDialog *dialog);

// The page of a destination dialog, top to bottom: its own fields (none when
// null), the destination group, the name-pattern group, and OK and Cancel at
// the bottom right.
void LayOutDestinationPage(QDialog *dialog, QLayout *fields, QWidget *destGroup,
                           QWidget *patternGroup, QPushButton *ok, QPushButton *cancel);
// The dialogs show their captions and labels in bold.
void UseBoldFont(QWidget *dialog);

// Gives the dialog a fixed client size of about `designSize`, never smaller
// than its layout needs.
void FixClientSize(QDialog *dialog, QSize designSize);
