#include "gui/watchdialog.h"

#include "support/catalog.h"
#include "support/markers.h"
#include "support/messagebox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QGroupBox>
#include <QRegularExpression>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QToolButton>

TFormSetWatch::TFormSetWatch(QWidget *parent) : QDialog(parent) {
    setObjectName("FormSetWatch");
    UseBoldFont(this);
    BuildControls();
    ConnectControls();
    // The caller sets the caption ("Add Watch" or "Edit Watch") before each use.
    setWindowTitle(Msg("Add Watch"));
    Translate();
    SelectSameFilePath();
}

void TFormSetWatch::BuildControls() {
    auto *grid = new QGridLayout;
    BuildSourceRows(grid);
    BuildDestinationGroup();
    patternBox = new TDestFilePatternBox(this, 313);
    BitBtnOk = NewOkButton("BitBtnOk", this);
    BitBtnCancel = NewCancelButton("BitBtnCancel", this);

    LayOutDestinationPage(this, grid, GroupBoxDestPath, patternBox->Group(), BitBtnOk,
                          BitBtnCancel);
}

void TFormSetWatch::BuildSourceRows(QGridLayout *grid) {
    LabelSourcePath = NewLabel("LabelSourcePath", this);
    EditSourcePath = NewEditableBox("EditSourcePath", this);
    BitBtnSourcePath = NewBrowseButton("BitBtnSourcePath", this);
    LabelFileFilter = NewLabel("LabelFileFilter", this);
    ComboBoxFileFilter = NewEditableBox("ComboBoxFileFilter", this);
    LabelExcludeWords = NewLabel("LabelExcludeWords", this);
    ComboBoxExcludeWords = NewEditableBox("ComboBoxExcludeWords", this);
    LabelSubFolder = NewLabel("LabelSubFolder", this);
    RadioButtonNoSub = NewRadioButton("RadioButtonNoSub", this);
    RadioButtonNoSub->setChecked(true);
    RadioButtonYesSub = NewRadioButton("RadioButtonYesSub", this);
    auto *subChoice = new QButtonGroup(this);
    subChoice->addButton(RadioButtonNoSub);
    subChoice->addButton(RadioButtonYesSub);
    LabelDestFormat = NewLabel("LabelDestFormat", this);
    ComboBoxDestFormat = new QComboBox(this);
    ComboBoxDestFormat->setObjectName("ComboBoxDestFormat");

    grid->addWidget(LabelSourcePath, 0, 0);
    grid->addWidget(EditSourcePath, 0, 1);
    grid->addWidget(BitBtnSourcePath, 0, 2);
    grid->addWidget(LabelFileFilter, 1, 0);
    grid->addWidget(ComboBoxFileFilter, 1, 1);
    grid->addWidget(LabelExcludeWords, 2, 0);
    grid->addWidget(ComboBoxExcludeWords, 2, 1);
    auto *subRow = new QHBoxLayout;
    subRow->addWidget(RadioButtonNoSub);
    subRow->addWidget(RadioButtonYesSub);
    subRow->addStretch(1);
    grid->addWidget(LabelSubFolder, 3, 0);
    grid->addLayout(subRow, 3, 1);
    grid->addWidget(LabelDestFormat, 4, 0);
    grid->addWidget(ComboBoxDestFormat, 4, 1);
    grid->setColumnStretch(1, 1);
}

void TFormSetWatch::BuildDestinationGroup() {
    const TDestPathGroup g = NewDestPathGroup("GroupBoxDestPath", this);
    GroupBoxDestPath = g.group;
    RadioButtonSourceFilePath = g.sourceFilePath;
    RadioButtonAppointedFilePath = g.appointedFilePath;
    CheckBoxSameTree = g.sameTree;
    EditDestPath = g.destPath;
    BitBtnDestPath = g.browse;
}

void TFormSetWatch::ConnectControls() {
    for (QComboBox *box : {EditSourcePath, ComboBoxFileFilter, ComboBoxExcludeWords, EditDestPath})
        AttachFieldHistory(box);
    connect(BitBtnSourcePath, &QToolButton::clicked, this,
            [this] { BrowseIntoField(this, EditSourcePath->lineEdit()); });
    connect(BitBtnDestPath, &QToolButton::clicked, this,
            [this] { BrowseIntoField(this, EditDestPath->lineEdit()); });
    connect(RadioButtonSourceFilePath, &QRadioButton::clicked, this,
            &TFormSetWatch::SelectSameFilePath);
    connect(RadioButtonAppointedFilePath, &QRadioButton::clicked, this,
            &TFormSetWatch::SelectAppointedFilePath);
    connect(CheckBoxSameTree, &QCheckBox::clicked, this, &TFormSetWatch::SelectAppointedFilePath);
    // Choosing the specified path puts the cursor where its folder goes;
    // connected after the choice that enables the field.
    connect(RadioButtonAppointedFilePath, &QRadioButton::clicked, EditDestPath,
            qOverload<>(&QWidget::setFocus));
    connect(EditDestPath, &QComboBox::editTextChanged, this,
            &TFormSetWatch::SelectAppointedFilePath);
}

// "Same File Path" needs no folder: its controls are greyed.
void TFormSetWatch::SelectSameFilePath() {
    RadioButtonSourceFilePath->setChecked(true);
    for (QWidget *control :
         {static_cast<QWidget *>(CheckBoxSameTree), static_cast<QWidget *>(EditDestPath),
          static_cast<QWidget *>(BitBtnDestPath)})
        control->setEnabled(false);
}

void TFormSetWatch::SelectAppointedFilePath() {
    RadioButtonAppointedFilePath->setChecked(true);
    for (QWidget *control :
         {static_cast<QWidget *>(CheckBoxSameTree), static_cast<QWidget *>(EditDestPath),
          static_cast<QWidget *>(BitBtnDestPath)})
        control->setEnabled(true);
}

void TFormSetWatch::Translate() {
    LabelSourcePath->setText(Msg("Source File Path:"));
    LabelFileFilter->setText(Msg("Source File Filters:"));
    TranslateExcludeWordsRow(LabelExcludeWords, ComboBoxExcludeWords);
    LabelSubFolder->setText(Msg("Include Sub-folder:"));
    RadioButtonNoSub->setText(Msg("No"));
    RadioButtonYesSub->setText(Msg("Yes"));
    LabelDestFormat->setText(Msg("Destination File Format:"));
    TranslateDestPathGroup(GroupBoxDestPath, RadioButtonSourceFilePath,
                           RadioButtonAppointedFilePath, CheckBoxSameTree);
    BitBtnOk->setText(Msg("OK"));
    BitBtnCancel->setText(Msg("Cancel"));
    patternBox->Translate();
    FixClientSize(this, QSize(615, 408));
    language.Stamp();
}

void TFormSetWatch::RetranslateIfLanguageChanged() {
    if (language.Outdated())
        Translate();
}

QString TFormSetWatch::SourcePath() const {
    return EditSourcePath->currentText();
}

QString TFormSetWatch::FilterText() const {
    return ComboBoxFileFilter->currentText();
}

QString TFormSetWatch::ExcludeWords() const {
    return ComboBoxExcludeWords->currentText();
}

void TFormSetWatch::SetSourcePath(const QString &path) {
    EditSourcePath->setEditText(path);
}

void TFormSetWatch::SetFilterText(const QString &filterText) {
    ComboBoxFileFilter->setEditText(filterText);
}

void TFormSetWatch::SetExcludeWords(const QString &excludeWords) {
    ComboBoxExcludeWords->setEditText(excludeWords);
}

TDestinationChoice TFormSetWatch::Choice() const {
    TDestinationChoice choice;
    choice.sameFilePath = RadioButtonSourceFilePath->isChecked();
    choice.appointedFilePath = RadioButtonAppointedFilePath->isChecked();
    choice.destPath = EditDestPath->currentText();
    choice.sameTree = CheckBoxSameTree->isChecked();
    choice.pattern = patternBox->Pattern();
    return choice;
}

QString TFormSetWatch::ComposeDestinationSpec() const {
    return ::ComposeDestinationSpec(Choice());
}

void TFormSetWatch::SetDestinationSpec(const QString &spec) {
    QComboBox *pattern = patternBox->Combo();
    pattern->setEditText(QStringLiteral("*"));
    QString destination;
    QString namePattern;
    bool sameTree = false;
    SplitDestinationSpec(spec, destination, namePattern, sameTree);
    if (FindMarker(spec, SpecifiedFileMarker()) >= 0)
        pattern->setEditText(namePattern);
    if (!sameTree && IsSameFilePath(destination)) {
        SelectSameFilePath(); // the folder and same-tree boxes keep their contents
        return;
    }
    CheckBoxSameTree->setChecked(sameTree);
    EditDestPath->setEditText(destination);
    SelectAppointedFilePath();
}

QString TFormSetWatch::GetSubFolderText() const {
    return QString::fromLatin1(RadioButtonNoSub->isChecked() ? N_("No") : N_("Yes"));
}

void TFormSetWatch::SetSubFolderText(const QString &subFolderText) {
    if (IsMarker(subFolderText, QStringLiteral("No")))
        RadioButtonNoSub->setChecked(true);
    else
        RadioButtonYesSub->setChecked(true);
}

QString TFormSetWatch::GetDestFormat() const {
    return ComboBoxDestFormat->currentText();
}

void TFormSetWatch::SetDestFormat(const QString &formatText) {
    ComboBoxDestFormat->setCurrentIndex(
        ComboBoxDestFormat->findText(formatText, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void TFormSetWatch::SetFileTypes(const QStringList &fileTypes) {
    ComboBoxFileFilter->clear();
    ComboBoxFileFilter->addItems(fileTypes);
    ComboBoxFileFilter->setCurrentIndex(fileTypes.isEmpty() ? -1 : 0);
}

void TFormSetWatch::SetDestFormats(const QStringList &formats, int selected) {
    ComboBoxDestFormat->clear();
    ComboBoxDestFormat->addItems(formats);
    ComboBoxDestFormat->setCurrentIndex(selected >= 0 && selected < formats.size() ? selected : -1);
}

// Both checks run, so that with both faults both messages are shown. A
// same-tree marker alone or a pattern alone is accepted: the destination
// folder then follows from the source file.
void TFormSetWatch::accept() {
    bool valid = true;
    if (SourcePath().isEmpty()) {
        ShowErrorMessage(Msg("Source File Path can not be empty!"));
        valid = false;
    }
    if (ComposeDestinationSpec().isEmpty()) {
        ShowErrorMessage(Msg("Destination File Path can not be empty!"));
        valid = false;
    }
    // The watch list keeps each field on a line of its own.
    static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]"));
    if (valid && (SourcePath().contains(lineBreak) || ComposeDestinationSpec().contains(lineBreak))) {
        ShowErrorMessage(Msg("A folder whose name holds a line break cannot be watched: rename it "
                             "or watch the folder above it."));
        valid = false;
    }
    if (valid)
        QDialog::accept();
}

void TFormSetWatch::showEvent(QShowEvent *event) {
    RetranslateIfLanguageChanged();
    QDialog::showEvent(event);
    CenterOnScreen();
    EditSourcePath->setFocus();
}

void TFormSetWatch::CenterOnScreen() {
    if (const QScreen *place = screen())
        move(place->availableGeometry().center() - rect().center());
}
