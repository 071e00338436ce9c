#pragma once
// "Add Sub-Folders": asks for a source folder, its file filter, exclude words,
// whether sub-folders are included, and where the output goes. Created once
// and reused, so its fields and their history lists keep their contents.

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

class TFormSelectFolder : public QDialog {
    Q_OBJECT
  public:
    explicit TFormSelectFolder(QWidget *parent = nullptr);

    TDestinationChoice Choice() const;
    QString DestinationSpec() const;
    bool IncludeSubFolders() const;
    QString SourcePath() const;
    void SetSourcePath(const QString &path);
    QString FilterText() const;
    QString ExcludeWords() const;

    // Fills the filter list and selects its first entry.
    void SetFileTypes(const QStringList &fileTypes);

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
    void Translate();
    void CenterOnScreen();

    QLabel *Label2;
    QComboBox *EditSourcePath;
    QToolButton *BitBtnSourcePath;
    QLabel *Label1;
    QComboBox *ComboBoxFileExt;
    QLabel *Label5;
    QComboBox *ComboBoxExcludeWords;
    QLabel *Label3;
    QLabel *Label4;
    QRadioButton *RadioButtonNoSub;
    QRadioButton *RadioButtonYesSub;
    QGroupBox *GroupBox1;
    QRadioButton *RadioButtonSourceFilePath;
    QRadioButton *RadioButtonAppointedFilePath;
    QCheckBox *CheckBoxSameTree;
    QComboBox *EditDestPath;
    QToolButton *BitBtnDestPath;
    TDestFilePatternBox *patternBox;
    QPushButton *BitBtn1;
    QPushButton *BitBtn3;
    TLanguageStamp language;
};
