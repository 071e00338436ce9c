#include "gui/windowservices.h"

#include "jobs/filelib.h"
#include "support/catalog.h"
#include "support/messagebox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {
void ShowMessageBox(const QString &text) {
    // The button speaks the GUI language, like the text.
    QMessageBox box(QMessageBox::Information, QCoreApplication::applicationName(), text,
                    QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(Msg("OK"));
    box.exec();
}

// Qt's own dialog, not the desktop's, so that the button for a new folder is
// always there.
QString ShowFolderDialog(QWidget *parent, const QString &startFolder) {
    return QFileDialog::getExistingDirectory(parent, Msg("Browse for Folder"), startFolder,
                                             QFileDialog::ShowDirsOnly |
                                                 QFileDialog::DontUseNativeDialog);
}
} // namespace

void InstallWindowServices() {
    SetWindowMessageShower(ShowMessageBox);
    SetWindowFolderBrowser(ShowFolderDialog);
}
