#pragma once
// Every message box of the program goes through ShowMessage, so that tests and
// runs without a screen can take the text instead of waiting for a click.

#include <QString>
#include <functional>

// Shows a modal message box with the text, or writes the text to standard
// error where no screen exists (the offscreen or minimal platforms, or no GUI
// application at all) or no window half is installed.
void ShowMessage(const QString &text);
// The same for an error: the window shows it under the caption "Error" with
// the error icon.
void ShowErrorMessage(const QString &text);

// Replaces the shower; an empty function restores the default one.
using MessageShower = std::function<void(const QString &)>;
void SetMessageShower(MessageShower shower);

// The window half: the message box itself, installed by the window room at
// start-up and used where a screen exists.
void SetWindowMessageShower(MessageShower shower);
void SetWindowErrorShower(MessageShower shower);

// True when a real screen can show a window.
bool HasDisplay();

// True when the environment names a screen before any application object
// exists: a display server, or a toolkit platform other than the screenless
// ones ("offscreen", "minimal").
bool ScreenInEnvironment();
