#pragma once
// The live progress line of a command-line run on a terminal: the files done
// of those found (of all of them once the scan has ended), the rate, the time
// left and the file last handed to an office.

#include <QString>
#include <functional>

class TProgressLine {
  public:
    // Milliseconds on a steady clock; tests set their own.
    std::function<qint64()> NowMs;

    TProgressLine();

    void FileFound(const QString &source);
    void FileDone();
    // Every file of the run is known: the count of found ones is the total.
    void ScanEnded();

    int Found() const { return found; }
    int Done() const { return done; }

    // The line, at most width characters (a line wider than the terminal
    // would wrap, and "\r" could not redraw it in place).
    QString Text(int width) const;

  private:
    QString counts() const;
    QString rateAndTimeLeft() const;

    int found = 0;
    int done = 0;
    bool allFound = false;
    qint64 firstFoundMs = -1; // the offices are up: the rate is counted from here
    QString current;
};

// "2:05", "1:02:05": a duration of whole seconds.
QString DurationText(qint64 seconds);
