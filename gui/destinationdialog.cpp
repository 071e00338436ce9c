/*
 * Asks for a destination folder and a file name pattern, using the shared helpers for the buttons,
 * the pattern box and the page layout. SetDestinationSpec splits a spec into the controls, and
 * DestinationSpec composes one from them again. Signals tie together the radio buttons, the folder
 * field and the enabled state of its controls, so the order in which code sets them matters.
 */
#include "gui/destinationdialog.h"

#include "support/catalog.h"
#include "support/messagebox.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

// Translate uses the widgets that BuildControls creates, so the order is fixed.
TFormSetDestPath::TFormSetDestPath(QWidget *parent) : QDialog(parent) {
    setObjectName("FormSetDestPath");
    BuildControls();
    Translate();
}

void TFormSetDestPath::BuildControls() {
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName("GroupBox1");
    RadioButtonSourceFilePath = new QRadioButton(GroupBox1);
    RadioButtonSourceFilePath->setObjectName("RadioButtonSourceFilePath");
    RadioButtonSourceFilePath->setChecked(true);
    RadioButtonAppointedFilePath = new QRadioButton(GroupBox1);
    RadioButtonAppointedFilePath->setObjectName("RadioButtonAppointedFilePath");
    auto *destChoice = new QButtonGroup(this);
    destChoice->addButton(RadioButtonSourceFilePath);
    destChoice->addButton(RadioButtonAppointedFilePath);
    EditDestPath = new QLineEdit(GroupBox1);
    EditDestPath->setObjectName("EditDestPath");
    BitBtnDestPath = NewBrowseButton("BitBtnDestPath", GroupBox1);

    auto *destGrid = new QGridLayout(GroupBox1);
    destGrid->addWidget(RadioButtonSourceFilePath, 0, 0, 1, 3);
    destGrid->addWidget(RadioButtonAppointedFilePath, 1, 0);
    destGrid->addWidget(EditDestPath, 1, 1);
    destGrid->addWidget(BitBtnDestPath, 1, 2);
    destGrid->setColumnStretch(1, 1);

    patternBox = new TDestFilePatternBox(this, 153);
    BitBtn3 = NewOkButton("BitBtn3", this);
    BitBtn4 = NewCancelButton("BitBtn4", this);

    LayOutDestinationPage(this, nullptr, GroupBox1, patternBox->Group(), BitBtn3, BitBtn4);

    // clicked reports the user's action, not setChecked. Code that checks this button has to call
    // SetDestControlsEnabled itself, as SetDestinationSpec does.
    connect(RadioButtonSourceFilePath, &QRadioButton::clicked, this,
            [this] { SetDestControlsEnabled(false); });
    // toggled also fires when code checks the button, and it comes before clicked. The folder
    // field is therefore enabled by the time the clicked handler below gives it the focus, which a
    // disabled widget would not take.
    connect(RadioButtonAppointedFilePath, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            SetDestControlsEnabled(true);
    });
    // Choosing the specified path puts the cursor where its folder goes.
    connect(RadioButtonAppointedFilePath, &QRadioButton::clicked, EditDestPath,
            qOverload<>(&QWidget::setFocus));
    // textChanged covers setText too, so browsing to a different folder chooses the specified path
    // with no further code.
    connect(EditDestPath, &QLineEdit::textChanged, this,
            [this] { RadioButtonAppointedFilePath->setChecked(true); });
    connect(BitBtnDestPath, &QToolButton::clicked, this,
            [this] { BrowseIntoField(this, EditDestPath); });
}

void TFormSetDestPath::Translate() {
    setWindowTitle(Msg("Set Destination File Path"));
    GroupBox1->setTitle(Msg("Convert Files to:"));
    RadioButtonSourceFilePath->setText(Msg("Same File Path"));
    RadioButtonAppointedFilePath->setText(Msg("Specified  File  Path:"));
    BitBtn3->setText(Msg("OK"));
    BitBtn4->setText(Msg("Cancel"));
    // Hides the help memo as well, so FixClientSize measures the dialog without it.
    patternBox->Translate();
    FixClientSize(this, QSize(616, 262));
    language.Stamp();
}

void TFormSetDestPath::RetranslateIfLanguageChanged() {
    if (language.Outdated())
        Translate();
}

void TFormSetDestPath::SetDestControlsEnabled(bool enabled) {
    EditDestPath->setEnabled(enabled);
    BitBtnDestPath->setEnabled(enabled);
}

// sameTree keeps its default value, since no control here sets it.
TDestinationChoice TFormSetDestPath::Choice() const {
    TDestinationChoice choice;
    choice.sameFilePath = RadioButtonSourceFilePath->isChecked();
    choice.appointedFilePath = RadioButtonAppointedFilePath->isChecked();
    choice.destPath = EditDestPath->text();
    choice.pattern = patternBox->Pattern();
    return choice;
}

QString TFormSetDestPath::DestinationSpec() const {
    return ComposeDestinationSpec(Choice());
}

void TFormSetDestPath::SetDestinationSpec(const QString &spec) {
    // A change of language since the last use would reset the pattern later.
    RetranslateIfLanguageChanged();
    QString base;
    QString pattern;
    bool sameTree = false;
    SplitDestinationSpec(spec, base, pattern, sameTree);
    // Example: with "/out" in the field and a spec without a folder, clearing the field fires
    // textChanged, which checks the specified path; the statement after it then checks Same File
    // Path.
    const bool samePath = base.isEmpty() || IsSameFilePath(base);
    // Typing into the folder field chooses it: the field first, the choice after.
    EditDestPath->setText(samePath ? QString() : base);
    (samePath ? RadioButtonSourceFilePath : RadioButtonAppointedFilePath)->setChecked(true);
    SetDestControlsEnabled(!samePath);
    // Setting the text also refreshes the preview, through editTextChanged.
    patternBox->Combo()->setEditText(pattern.isEmpty() ? QStringLiteral("*") : pattern);
}

void TFormSetDestPath::accept() {
    if (DestinationSpec().isEmpty()) {
        ShowErrorMessage(Msg("Destination File Path can not be empty!"));
        return;
    }
    QDialog::accept();
}

// Texts and size are settled before the base class handles the event.
void TFormSetDestPath::showEvent(QShowEvent *event) {
    RetranslateIfLanguageChanged();
    QDialog::showEvent(event);
}
