/*
 * Counts a run's files and turns the counts into one line of text: done and found, then the rate,
 * then the time left, then the name last given to FileFound. Callers report events through
 * FileFound, FileDone and ScanEnded, and Text reads the counts and the clock afresh at each call.
 * Until the first FileFound, Text has only a starting message.
 */
#include "app/progressline.h"

#include "support/catalog.h"
#include "support/printable.h"

#include <QElapsedTimer>

#include <memory>

TProgressLine::TProgressLine() {
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    NowMs = [clock] { return clock->elapsed(); };
}

void TProgressLine::FileFound(const QString &source) {
    if (firstFoundMs < 0)
        firstFoundMs = NowMs();
    ++found;
    current = source;
}

void TProgressLine::FileDone() {
    ++done;
}

void TProgressLine::ScanEnded() {
    allFound = true;
}

QString TProgressLine::counts() const {
    if (allFound)
        return QStringLiteral("%1/%2").arg(done).arg(found);
    return MsgF("%d done, %d found", {QString::number(done), QString::number(found)});
}

// Empty until a file is done: a rate needs one.
QString TProgressLine::rateAndTimeLeft() const {
    const qint64 elapsedMs = NowMs() - firstFoundMs;
    if (done == 0 || elapsedMs <= 0)
        return {};
    // With 30 of 100 files done 10000 ms after the first was found, this gives 3.0 files/s; the 70
    // left need 23.3 s, rounded to "0:23". Time left waits for the scan's end, as the total is
    // unknown before.
    const double perSecond = done * 1000.0 / double(elapsedMs);
    QString text = MsgF("%s files/s", {QString::number(perSecond, 'f', 1)});
    if (allFound && found > done)
        text += QStringLiteral(" · ") +
                MsgF("%s left", {DurationText(qint64((found - done) / perSecond + 0.5))});
    return text;
}

QString TProgressLine::Text(int width) const {
    if (firstFoundMs < 0)
        return Msg("Starting LibreOffice…").left(width);
    QString text = counts();
    const QString rate = rateAndTimeLeft();
    if (!rate.isEmpty())
        text += QStringLiteral(" · ") + rate;
    text += QStringLiteral(" · ");
    // The file's name is cut at its start: its end tells it apart.
    const QString file = EscapeControlCharacters(current);
    // At width 40 with 30 characters used, room is 10: a longer name shows as the ellipsis and its
    // last 9 characters.
    const qsizetype room = width - text.size();
    if (room <= 1)
        return text.left(width);
    return text + (file.size() <= room ? file : u'…' + file.right(room - 1));
}

QString DurationText(qint64 seconds) {
    const auto twoDigits = [](qint64 number) {
        return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
    };
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(QString::number(seconds / 3600), twoDigits(seconds / 60 % 60),
                 twoDigits(seconds % 60));
    return QStringLiteral("%1:%2").arg(QString::number(seconds / 60), twoDigits(seconds % 60));
}
