#pragma once
// The watch dialog: the folder to watch, which files, which to exclude,
// whether sub-folders count, the destination format, and where the converted
// files go under which name. Created once and reused, so its fields and their
// history lists keep their contents from one use to the next.

#include "gui/dialogsupport.h"
#include "jobs/destination.h"

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;

class TFormSetWatch : public QDialog {
    Q_OBJECT
  public:
    explicit TFormSetWatch(QWidget *parent = nullptr);

    // The texts of the source, filter and exclude boxes, as typed.
    QString SourcePath() const;
    QString FilterText() const;
    QString ExcludeWords() const;
    void SetSourcePath(const QString &path);
    void SetFilterText(const QString &filterText);
    void SetExcludeWords(const QString &excludeWords);

    TDestinationChoice Choice() const;
    // The destination spec of the destination controls.
    QString ComposeDestinationSpec() const;
    // Sets the destination controls from a stored destination spec.
    void SetDestinationSpec(const QString &spec);

    // "No" when sub-folders are not included, otherwise "Yes".
    QString GetSubFolderText() const;
    // Selects "No" when the text equals "No", otherwise "Yes".
    void SetSubFolderText(const QString &subFolderText);

    // The text of the selected destination format; empty when none is selected.
    QString GetDestFormat() const;
    // Selects the format whose text equals formatText; none when there is none.
    void SetDestFormat(const QString &formatText);

    // Fills the filter list and selects its first entry.
    void SetFileTypes(const QStringList &fileTypes);
    // Fills the destination format list and selects the entry at `selected`.
    void SetDestFormats(const QStringList &formats, int selected);

    // Translates the texts again when the GUI language changed since they
    // were last translated; runs whenever the dialog is shown.
    void RetranslateIfLanguageChanged();

  public slots:
    // Closes only when a source folder and a destination are given.
    void accept() override;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void BuildControls();
    void BuildSourceRows(QGridLayout *grid);
    void BuildDestinationGroup();
    void ConnectControls();
    void SelectSameFilePath();
    void SelectAppointedFilePath();
    void Translate();
    void CenterOnScreen();

    QLabel *LabelSourcePath;
    QComboBox *EditSourcePath;
    QToolButton *BitBtnSourcePath;
    QLabel *LabelFileFilter;
    QComboBox *ComboBoxFileFilter;
    QLabel *LabelExcludeWords;
    QComboBox *ComboBoxExcludeWords;
    QLabel *LabelSubFolder;
    QRadioButton *RadioButtonNoSub;
    QRadioButton *RadioButtonYesSub;
    QLabel *LabelDestFormat;
    QComboBox *ComboBoxDestFormat;
    QGroupBox *GroupBoxDestPath;
    QRadioButton *RadioButtonSourceFilePath;
    QRadioButton *RadioButtonAppointedFilePath;
    QCheckBox *CheckBoxSameTree;
    QComboBox *EditDestPath;
    QToolButton *BitBtnDestPath;
    TDestFilePatternBox *patternBox;
    QPushButton *BitBtnOk;
    QPushButton *BitBtnCancel;
    TLanguageStamp language;
};
