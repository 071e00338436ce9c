#pragma once
// Every message box of the program goes through ShowMessage or ShowListMessage,
// so that tests and runs without a screen can take the text instead of waiting
// for a click.

#include <QString>
#include <QStringList>
#include <functional>

// Shows a modal message box with the text, or writes the text to standard
// error where no screen exists (the offscreen or minimal platforms, or no GUI
// application at all) or no window half is installed.
void ShowMessage(const QString &text);
// The same for an error: the window shows it under the caption "Error" with
// the error icon.
void ShowErrorMessage(const QString &text);

// A message that ends in a list, a line each: the errors of a run, the files
// not added. The window's box keeps to its screen: it shows as many lines of
// the list as fit, then how many more there are. Showers and standard error
// get the whole text.
struct TListMessage {
    QString lead;      // above the list, always shown; may be empty
    QStringList lines; // the list
    bool isError = true;
    // The log holds every line of the list as well: the box says "see the
    // log" for the lines it leaves out and offers viewLog, when set, as a
    // button.
    bool inLog = false;
    std::function<void()> viewLog;

    // The lead and the lines, one a line.
    QString Text() const;
};
void ShowListMessage(const TListMessage &message);

// Replaces the shower; an empty function restores the default one.
using MessageShower = std::function<void(const QString &)>;
void SetMessageShower(MessageShower shower);
// While set, list messages reach this shower, not the one above.
using ListMessageShower = std::function<void(const TListMessage &)>;
void SetListMessageShower(ListMessageShower shower);

// The window half: the message box itself, installed by the window room at
// start-up and used where a screen exists.
void SetWindowMessageShower(MessageShower shower);
void SetWindowErrorShower(MessageShower shower);
void SetWindowListShower(ListMessageShower shower);

// True when a real screen can show a window.
bool HasDisplay();

// True when the environment names a screen before any application object
// exists: a display server, or a toolkit platform other than the screenless
// ones ("offscreen", "minimal").
bool ScreenInEnvironment();
