/*
 * Gives window-free code its message boxes, folder dialog and error reporting on screen.
 * InstallWindowServices registers the functions as hooks. A plain text is turned into a list
 * message, so texts and lists alike end in ShowWindowList and share one box. An exception that
 * leaves an event handler is caught in notify and reported through ShowErrorMessage.
 */
#include "gui/windowservices.h"

#include "gui/fittedmessagebox.h"
#include "jobs/filelib.h"
#include "support/catalog.h"
#include "support/errors.h"
#include "support/messagebox.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>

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
    TListMessage message;
    message.lines = text.split(u'\n');
    message.isError = isError;
    ShowWindowList(message);
}

// Over the active window, on its screen. The box is gone with that window
// should the window go first.
void ShowWindowList(const TListMessage &message) {
    // The active window owns the box, and exec runs an event loop in which that window can be
    // destroyed. QPointer then turns null, which prevents a second delete.
    const QPointer<TFittedMessageBox> box =
        new TFittedMessageBox(message, QApplication::activeWindow());
    box->exec();
    if (!box)
        return;
    // Read before the delete, since the buttons go with the box. The first test keeps two null
    // pointers from passing as a click.
    const bool viewLog = box->ViewLogButton() && box->clickedButton() == box->ViewLogButton();
    delete box;
    if (viewLog)
        message.viewLog();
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
    SetWindowListShower(ShowWindowList);
    SetWindowFolderBrowser(ShowFolderDialog);
}
