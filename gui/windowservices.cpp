#include "gui/windowservices.h"

#include "jobs/filelib.h"
#include "support/catalog.h"
#include "support/errors.h"
#include "support/messagebox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {
void ShowMessageBox(const QString &text) {
    ShowWindowMessage(text, false);
}

void ShowErrorBox(const QString &text) {
    ShowWindowMessage(text, true);
}

// Qt's own dialog, not the desktop's, so that the button for a new folder is
// always there.
QString ShowFolderDialog(QWidget *parent, const QString &startFolder) {
    return QFileDialog::getExistingDirectory(parent, Msg("Browse for Folder"), startFolder,
                                             QFileDialog::ShowDirsOnly |
                                                 QFileDialog::DontUseNativeDialog);
}
} // namespace

void ShowWindowMessage(const QString &text, bool isError) {
    QMessageBox box(isError ? QMessageBox::Critical : QMessageBox::Information,
                    isError ? Msg("Error") : QCoreApplication::applicationName(), text,
                    QMessageBox::Ok);
    // The button speaks the GUI language, like the text.
    box.button(QMessageBox::Ok)->setText(Msg("OK"));
    // An address or a reason can be copied from it.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}

TGuardedApplication::TGuardedApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TGuardedApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const QuillError &error) {
        ShowErrorMessage(MsgF("Error, reason is %s", {error.message()}));
    } catch (const std::exception &error) {
        ShowErrorMessage(MsgF("Error, reason is %s", {QString::fromLocal8Bit(error.what())}));
    }
    return false;
}

void InstallWindowServices() {
    SetWindowMessageShower(ShowMessageBox);
    SetWindowErrorShower(ShowErrorBox);
    SetWindowFolderBrowser(ShowFolderDialog);
}
