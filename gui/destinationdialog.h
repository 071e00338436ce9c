#pragma once
// "Set Destination File Path": asks where the output of added files goes.
// Created once and reused, so its fields keep their contents between uses.

#include "gui/dialogsupport.h"
#include "jobs/destination.h"

#include <QDialog>

class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

class TFormSetDestPath : public QDialog {
    Q_OBJECT
  public:
    explicit TFormSetDestPath(QWidget *parent = nullptr);

    // The state of the destination controls (never the same-tree variant).
    TDestinationChoice Choice() const;
    // The DestinationSpec composed from them.
    QString DestinationSpec() const;
    // Shows a spec in the controls: its folder (or "Same File Path") and its
    // name pattern ("*" when it has none).
    void SetDestinationSpec(const QString &spec);

    // Translates the texts again when the GUI language changed since they
    // were last translated; runs whenever the dialog is shown.
    void RetranslateIfLanguageChanged();

  public slots:
    // Closes only when a destination is given.
    void accept() override;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void BuildControls();
    void Translate();
    void SetDestControlsEnabled(bool enabled);

    QGroupBox *GroupBox1;
    QRadioButton *RadioButtonSourceFilePath;
    QRadioButton *RadioButtonAppointedFilePath;
    QLineEdit *EditDestPath;
    QToolButton *BitBtnDestPath;
    TDestFilePatternBox *patternBox;
    QPushButton *BitBtn3;
    QPushButton *BitBtn4;
    TLanguageStamp language;
};
