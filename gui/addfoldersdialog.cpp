/*
 * Gathers a source folder, filters, exclude words, a sub-folder choice and a destination, and
 * hands them out through plain getters. The constructor creates the controls and then fills in
 * their texts; signal handlers keep the destination radio buttons in step with the folder field.
 * Showing the dialog retranslates it if needed, centres it and focuses the source field. OK leads
 * to accept, which checks the source path and the spec composed from Choice.
 */
#include "gui/addfoldersdialog.h"

#include "support/catalog.h"
#include "support/messagebox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QToolButton>

// BuildControls has to come before Translate, which writes through the widget pointers set there.
TFormSelectFolder::TFormSelectFolder(QWidget *parent) : QDialog(parent) {
    setObjectName("FormSelectFolder");
    UseBoldFont(this);
    BuildControls();
    Translate();
}

void TFormSelectFolder::BuildControls() {
    auto *grid = new QGridLayout;
    BuildSourceRows(grid);
    BuildDestinationGroup();
    patternBox = new TDestFilePatternBox(this, 313);
    BitBtn1 = NewOkButton("BitBtn1", this);
    BitBtn3 = NewCancelButton("BitBtn3", this);

    // The grid has no parent until this call adds it to the page layout, which then owns it.
    LayOutDestinationPage(this, grid, GroupBox1, patternBox->Group(), BitBtn1, BitBtn3);

    // ComboBoxFileExt gets no history, since SetFileTypes replaces its whole list.
    for (QComboBox *box : {EditSourcePath, ComboBoxExcludeWords, EditDestPath})
        AttachFieldHistory(box);
    connect(BitBtnSourcePath, &QToolButton::clicked, this,
            [this] { BrowseIntoField(this, EditSourcePath->lineEdit()); });
    // Typing or browsing a destination folder chooses it, as in the other
    // destination dialogs.
    const auto chooseSpecifiedPath = [this] { RadioButtonAppointedFilePath->setChecked(true); };
    // Browsing fills the field with setText, which does not emit textEdited, so this handler
    // checks the radio button itself. After a cancelled browse the choice still changes if the
    // field already held a folder; with an empty field it stays as it was.
    connect(BitBtnDestPath, &QToolButton::clicked, this, [this, chooseSpecifiedPath] {
        BrowseIntoField(this, EditDestPath->lineEdit());
        if (!EditDestPath->currentText().isEmpty())
            chooseSpecifiedPath();
    });
    // textEdited reports the user's typing, not text set by code, so the field history can rewrite
    // the text without changing the choice.
    connect(EditDestPath->lineEdit(), &QLineEdit::textEdited, this, chooseSpecifiedPath);
    // Choosing the specified path puts the cursor where its folder goes.
    connect(RadioButtonAppointedFilePath, &QRadioButton::clicked, EditDestPath,
            qOverload<>(&QWidget::setFocus));
    connect(CheckBoxSameTree, &QCheckBox::clicked, this, chooseSpecifiedPath);
}

void TFormSelectFolder::BuildSourceRows(QGridLayout *grid) {
    Label2 = NewLabel("Label2", this);
    EditSourcePath = NewEditableBox("EditSourcePath", this);
    BitBtnSourcePath = NewBrowseButton("BitBtnSourcePath", this);
    Label1 = NewLabel("Label1", this);
    ComboBoxFileExt = NewEditableBox("ComboBoxFileExt", this);
    Label5 = NewLabel("Label5", this);
    ComboBoxExcludeWords = NewEditableBox("ComboBoxExcludeWords", this);
    Label3 = NewLabel("Label3", this);
    QFont regular = Label3->font();
    regular.setBold(false);
    Label3->setFont(regular);
    Label4 = NewLabel("Label4", this);
    RadioButtonNoSub = NewRadioButton("RadioButtonNoSub", this);
    RadioButtonNoSub->setChecked(true);
    RadioButtonYesSub = NewRadioButton("RadioButtonYesSub", this);
    // An explicit group keeps these two exclusive between themselves, whatever other radio buttons
    // share their parent.
    auto *subChoice = new QButtonGroup(this);
    subChoice->addButton(RadioButtonNoSub);
    subChoice->addButton(RadioButtonYesSub);

    grid->addWidget(Label2, 0, 0);
    grid->addWidget(EditSourcePath, 0, 1);
    grid->addWidget(BitBtnSourcePath, 0, 2);
    grid->addWidget(Label1, 1, 0);
    grid->addWidget(ComboBoxFileExt, 1, 1);
    grid->addWidget(Label5, 2, 0);
    grid->addWidget(ComboBoxExcludeWords, 2, 1);
    grid->addWidget(Label3, 3, 0, 1, 3);
    auto *subRow = new QHBoxLayout;
    subRow->addWidget(RadioButtonNoSub);
    subRow->addWidget(RadioButtonYesSub);
    subRow->addStretch(1);
    grid->addWidget(Label4, 4, 0);
    grid->addLayout(subRow, 4, 1);
    grid->setColumnStretch(1, 1);
}

void TFormSelectFolder::BuildDestinationGroup() {
    const TDestPathGroup g = NewDestPathGroup("GroupBox1", this);
    GroupBox1 = g.group;
    RadioButtonSourceFilePath = g.sourceFilePath;
    RadioButtonAppointedFilePath = g.appointedFilePath;
    CheckBoxSameTree = g.sameTree;
    EditDestPath = g.destPath;
    BitBtnDestPath = g.browse;
}

// Resets the name pattern to "*" through patternBox, while typed folders and words stay. The size
// is fixed after the texts are set, because the minimum size depends on them.
void TFormSelectFolder::Translate() {
    setWindowTitle(Msg("Add Sub-Folders"));
    Label2->setText(Msg("Source File Path:"));
    Label1->setText(Msg("Source File Filters:"));
    TranslateExcludeWordsRow(Label5, ComboBoxExcludeWords);
    Label3->setText(ExcludeWordsHelpText(true));
    Label4->setText(Msg("Include Sub-folder:"));
    RadioButtonNoSub->setText(Msg("No"));
    RadioButtonYesSub->setText(Msg("Yes"));
    TranslateDestPathGroup(GroupBox1, RadioButtonSourceFilePath, RadioButtonAppointedFilePath,
                           CheckBoxSameTree);
    BitBtn1->setText(Msg("OK"));
    BitBtn3->setText(Msg("Cancel"));
    patternBox->Translate();
    FixClientSize(this, QSize(616, 410));
    language.Stamp();
}

void TFormSelectFolder::RetranslateIfLanguageChanged() {
    if (language.Outdated())
        Translate();
}

TDestinationChoice TFormSelectFolder::Choice() const {
    TDestinationChoice choice;
    choice.sameFilePath = RadioButtonSourceFilePath->isChecked();
    choice.appointedFilePath = RadioButtonAppointedFilePath->isChecked();
    choice.destPath = EditDestPath->currentText();
    choice.sameTree = CheckBoxSameTree->isChecked();
    choice.pattern = patternBox->Pattern();
    return choice;
}

QString TFormSelectFolder::DestinationSpec() const {
    return ComposeDestinationSpec(Choice());
}

bool TFormSelectFolder::IncludeSubFolders() const {
    return !RadioButtonNoSub->isChecked();
}

QString TFormSelectFolder::SourcePath() const {
    return EditSourcePath->currentText();
}

// The path joins the drop-down list later, when the field next receives the focus.
void TFormSelectFolder::SetSourcePath(const QString &path) {
    EditSourcePath->setEditText(path);
}

QString TFormSelectFolder::FilterText() const {
    return ComboBoxFileExt->currentText();
}

QString TFormSelectFolder::ExcludeWords() const {
    return ComboBoxExcludeWords->currentText();
}

// Drops the old list together with any typed filter. An empty list leaves no entry selected.
void TFormSelectFolder::SetFileTypes(const QStringList &fileTypes) {
    ComboBoxFileExt->clear();
    ComboBoxFileExt->addItems(fileTypes);
    ComboBoxFileExt->setCurrentIndex(fileTypes.isEmpty() ? -1 : 0);
}

// Both checks run, so that with both faults both messages are shown.
void TFormSelectFolder::accept() {
    bool valid = true;
    if (SourcePath().isEmpty()) {
        ShowErrorMessage(Msg("Source File Path can not be empty!"));
        valid = false;
    }
    const QString spec = DestinationSpec();
    // A spec that is just the same-tree marker names no folder, so it counts as missing too.
    if (spec.isEmpty() || spec == SameFileTreeMarker()) {
        ShowErrorMessage(Msg("Destination File Path can not be empty!"));
        valid = false;
    }
    if (valid)
        QDialog::accept();
}

// Retranslating can change the dialog's size, so it has to come before centring.
void TFormSelectFolder::showEvent(QShowEvent *event) {
    RetranslateIfLanguageChanged();
    QDialog::showEvent(event);
    CenterOnScreen();
    // The focus also makes the field history take in a path given by SetSourcePath.
    EditSourcePath->setFocus();
}

// Example: an available area of 1920 by 1040 at the origin has its centre at (959, 519), and a 616
// by 410 dialog at (307, 204), so the dialog moves to (652, 315). Without a screen it is not
// moved.
void TFormSelectFolder::CenterOnScreen() {
    if (const QScreen *place = screen())
        move(place->availableGeometry().center() - rect().center());
}
