#pragma once
// The window halves of services the other rooms offer without a screen: the
// message boxes and the folder-browse dialog; and the application object
// that keeps an error of an event handler from ending the program.

#include "support/messagebox.h"

#include <QApplication>

// Installs them; called once at start-up, before any message can be shown.
void InstallWindowServices();

// The message box the window shows: "Quillmark" and the information icon, or
// for an error "Error" and the error icon. Its text can be selected and
// copied. It keeps to the screen of the active window: a text too long for it
// is cut, as a list is (TFittedMessageBox).
void ShowWindowMessage(const QString &text, bool isError);
// The same for a message ending in a list. Its "View result log" button,
// where the box offers one, runs the message's viewLog once the box is closed.
void ShowWindowList(const TListMessage &message);

// An error that escapes an event handler is shown in an error box, and the
// window goes on.
class TGuardedApplication : public QApplication {
  public:
    TGuardedApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};
