#pragma once
// Opens an address (a help page, a log file, a "mailto:" report) in one of the
// user's programs. Each candidate is started directly, never through a shell,
// with the address as its one argument; the first that starts is kept.
//
// The candidates, in order and without repeats: xdg-open; each entry of
// $BROWSER (a colon-separated list of programs, as on most Linux systems);
// then the usual browsers. A name without a slash is looked for on the PATH of
// the environment given.

#include <QProcessEnvironment>
#include <QStringList>
#include <QUrl>

struct TOpenAttempt {
    bool opened = false;
    // The candidates tried, in order; the last one opened the address when
    // opened is true.
    QStringList tried;
};

// The candidates for the environment, in the order they are tried.
QStringList LinkOpeners(const QProcessEnvironment &environment);

// Starts the first candidate that can be started; its output goes nowhere.
TOpenAttempt
OpenLink(const QUrl &url,
         const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
