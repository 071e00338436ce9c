/*
 * Expands a date-and-time pattern into text in one pass from left to right. A single position
 * moves through the pattern: letters are taken as specifiers, mostly in runs of the same letter,
 * and quotes, separators and other characters are handled one at a time. Text that comes from the
 * locale goes through one function, which keeps its slashes from making folders in a file name.
 * The clock and the default locale are process-wide settings; the clock is not read during
 * expansion, so the caller passes the moment in.
 */
#include "jobs/namepattern.h"

namespace {

NameClock &currentClock() {
    static NameClock clock;
    return clock;
}

std::optional<QLocale> &currentLocale() {
    static std::optional<QLocale> locale;
    return locale;
}

bool IsAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

QChar AsciiLower(QChar c) {
    return (c >= u'A' && c <= u'Z') ? QChar(c.unicode() + 32) : c;
}

// The width is a minimum: 7 in width 2 gives "07", but 123 in width 1 stays "123".
QString Padded(int number, int width) {
    return QString("%1").arg(number, width, 10, QChar(u'0'));
}

// The first character that follows a field of a QLocale format and is no
// letter: the separator between its fields.
QString FirstSeparator(const QString &format) {
    // "dd.MM.yy" gives "." and "h:mm" gives ":". Quoted text is passed over, and a format with
    // nothing but letters outside its quotes gives an empty string.
    bool quoted = false;
    bool afterField = false;
    for (const QChar c : format) {
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        if (c.isLetter())
            afterField = true;
        else if (afterField)
            return QString(c);
    }
    return {};
}

// QLocale's long time format ends in the time zone ("h:mm:ss AP t"); a time
// of day written into a file name has none.
QString WithoutTimeZone(const QString &format) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't') {
            out += c;
            continue;
        }
        while (i + 1 < format.size() && format[i + 1] == u't')
            ++i;
        // The blanks before the zone go with it, so "h:mm:ss AP t" becomes "h:mm:ss AP". When the
        // zone comes first there is nothing before it, and the blanks after it are dropped
        // instead.
        while (!out.isEmpty() && out.back().isSpace())
            out.chop(1);
        if (out.isEmpty()) {
            while (i + 1 < format.size() && format[i + 1].isSpace())
                ++i;
        }
    }
    return out;
}

class PatternExpander {
  public:
    PatternExpander(const QString &text, const QDateTime &when, const QLocale &names,
                    TPatternUse patternUse)
        : pattern(text), date(when.date()), time(when.time()), locale(names), use(patternUse) {}

    // Ends only because each step moves pos forward by at least one character.
    QString run() {
        while (pos < pattern.size())
            step();
        return out;
    }

  private:
    void step() {
        const QChar starter = pattern[pos];
        // letter() needs pos still on the starter, since it counts or compares from there; the
        // other branches work from the character after it.
        if (IsAsciiLetter(starter)) {
            letter(starter);
            return;
        }
        ++pos;
        if (starter == u'/')
            slash();
        else if (starter == u'\\')
            out += use == TPatternUse::FileName ? u'/' : u'\\';
        else if (starter == u':')
            appendLocaleText(LocaleTimeSeparator(locale));
        else if (starter == u'\'' || starter == u'"')
            quoted(starter);
        else
            out += starter;
    }

    void letter(QChar starter) {
        QChar token = AsciiLower(starter);
        if (token == u'a') {
            // Not a run: "ampm" and "aaa" start with the same letter.
            lastLetter = token;
            designatorOrDayName(starter);
            return;
        }
        const int count = takeRun(token);
        // An "m" or "mm" whose previous specifier letter was "h" means minutes, whatever
        // separators or quoted text lie between. As lastLetter then becomes "n", "hh-mm-mm" gives
        // hour, minute, month. "mmm" after an hour is still a month name.
        if (token == u'm' && lastLetter == u'h' && count <= 2)
            token = u'n';
        lastLetter = token;
        switch (token.unicode()) {
        case u'c':
            dateAndTime();
            break;
        case u'd':
            day(count);
            break;
        case u'm':
            month(count);
            break;
        case u'y':
            out += count <= 2 ? Padded(date.year() % 100, 2) : Padded(date.year(), 4);
            break;
        case u'e':
            // No alternative calendar here: the year of the Gregorian one.
            out += QString::number(date.year());
            break;
        case u'g':
            // ...which has no era name to write.
            break;
        case u'h':
            hour(count);
            break;
        case u'n':
            out += Padded(time.minute(), std::min(count, 2));
            break;
        case u's':
            out += Padded(time.second(), std::min(count, 2));
            break;
        case u'z':
            // Milliseconds are padded but not cut: 7 gives "7" for "z" and "007" for "zzz", while
            // 123 gives "123" for both.
            out += Padded(time.msec(), std::min(count, 3));
            break;
        case u't':
            appendLocaleText(count == 1 ? shortTime() : longTime());
            break;
        default:
            // takeRun has already moved pos past the run, so it is copied from behind pos, in the
            // case in which it was written.
            out += QStringView(pattern).mid(pos - count, count);
            break;
        }
    }

    // Counts the letter at pos and the same letters following it, in any
    // case, and moves past them.
    int takeRun(QChar token) {
        int count = 0;
        while (pos < pattern.size() && AsciiLower(pattern[pos]) == token) {
            ++pos;
            ++count;
        }
        return count;
    }

    bool startsWith(const char *specifier) const {
        return QStringView(pattern).mid(pos).startsWith(QLatin1String(specifier),
                                                        Qt::CaseInsensitive);
    }

    // The longer "aaaa" must be tried before "aaa", which it also starts with. For "am/pm" and
    // "a/p" the letters are cut from the pattern itself and keep its case: at 15:00 "AM/PM" gives
    // the two characters from offset 3, "PM". Only "ampm" takes the locale's own texts. An "a"
    // that starts none of these is copied alone.
    void designatorOrDayName(QChar starter) {
        const bool pm = time.hour() >= 12;
        if (startsWith("am/pm")) {
            out += pattern.mid(pos + (pm ? 3 : 0), 2);
            pos += 5;
        } else if (startsWith("a/p")) {
            out += pattern.mid(pos + (pm ? 2 : 0), 1);
            pos += 3;
        } else if (startsWith("ampm")) {
            appendLocaleText(pm ? locale.pmText() : locale.amText());
            pos += 4;
        } else if (startsWith("aaaa")) {
            appendLocaleText(locale.dayName(date.dayOfWeek(), QLocale::LongFormat));
            pos += 4;
        } else if (startsWith("aaa")) {
            appendLocaleText(locale.dayName(date.dayOfWeek(), QLocale::ShortFormat));
            pos += 3;
        } else {
            out += starter;
            ++pos;
        }
    }

    void day(int count) {
        switch (count) {
        case 1:
        case 2:
            out += Padded(date.day(), count);
            break;
        case 3:
            appendLocaleText(locale.dayName(date.dayOfWeek(), QLocale::ShortFormat));
            break;
        case 4:
            appendLocaleText(locale.dayName(date.dayOfWeek(), QLocale::LongFormat));
            break;
        case 5:
            appendLocaleText(locale.toString(date, QLocale::ShortFormat));
            break;
        default:
            appendLocaleText(locale.toString(date, QLocale::LongFormat));
            break;
        }
    }

    void month(int count) {
        if (count <= 2)
            out += Padded(date.month(), count);
        else if (count == 3)
            appendLocaleText(locale.monthName(date.month(), QLocale::ShortFormat));
        else
            appendLocaleText(locale.monthName(date.month(), QLocale::LongFormat));
    }

    void hour(int count) {
        int h = time.hour();
        if (twelveHourClockAhead()) {
            // Hour 0 becomes 12 and 15 becomes 3, while 12 stays as it is.
            if (h == 0)
                h = 12;
            else if (h > 12)
                h -= 12;
        }
        out += Padded(h, std::min(count, 2));
    }

    // An hour is on the 12-hour clock when the next "a" outside quotes, before
    // any further hour, starts "am/pm", "a/p" or "ampm".
    bool twelveHourClockAhead() const {
        // pos is already past the hour's own run, so an "h" met here belongs to another hour: in
        // "hh-hh am/pm" the first is written in 24 hours, the second in 12.
        for (qsizetype i = pos; i < pattern.size(); ++i) {
            const QChar c = AsciiLower(pattern[i]);
            if (c == u'\'' || c == u'"') {
                const qsizetype close = pattern.indexOf(c, i + 1);
                // A quote that is never closed turns the rest of the pattern into plain text, so
                // no designator can follow.
                if (close < 0)
                    return false;
                i = close;
            } else if (c == u'h') {
                return false;
            } else if (c == u'a') {
                // The first "a" decides: in "hh aaa am/pm" the day name comes first and the hour
                // stays on the 24-hour clock.
                const QStringView rest = QStringView(pattern).mid(i);
                return rest.startsWith(u"am/pm", Qt::CaseInsensitive) ||
                       rest.startsWith(u"a/p", Qt::CaseInsensitive) ||
                       rest.startsWith(u"ampm", Qt::CaseInsensitive);
            }
        }
        return false;
    }

    void dateAndTime() {
        QString text = locale.toString(date, QLocale::ShortFormat);
        // At exactly midnight only the date is written; milliseconds don't count.
        if (time.hour() != 0 || time.minute() != 0 || time.second() != 0)
            text += u' ' + longTime();
        appendLocaleText(text);
    }

    void slash() {
        // Written straight to out, because appendLocaleText would turn the pattern's own folder
        // separator into "-".
        if (use == TPatternUse::FileName)
            out += u'/';
        else
            appendLocaleText(LocaleDateSeparator(locale));
    }

    // pos is just past the opening quote. The other kind of quote inside is plain text, and a "/"
    // in the quoted text is kept, so in a file name it still separates folders. Without a closing
    // quote everything to the end is copied.
    void quoted(QChar quote) {
        const qsizetype close = pattern.indexOf(quote, pos);
        const qsizetype end = close < 0 ? pattern.size() : close;
        out += pattern.mid(pos, end - pos);
        pos = close < 0 ? end : close + 1;
    }

    QString shortTime() const {
        return locale.toString(time, WithoutTimeZone(locale.timeFormat(QLocale::ShortFormat)));
    }

    QString longTime() const {
        return locale.toString(time, WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
    }

    // In a file name a locale date such as "7/4/26" becomes "7-4-26".
    void appendLocaleText(QString text) {
        if (use == TPatternUse::FileName)
            text.replace(u'/', u'-');
        out += text;
    }

    // The pattern and the locale are held by reference, so both must outlive the expander;
    // FormatNamePattern uses it up within one expression.
    const QString &pattern;
    const QDate date;
    const QTime time;
    const QLocale &locale;
    const TPatternUse use;
    qsizetype pos = 0;
    QChar lastLetter;
    QString out;
};

} // namespace

QString FormatNamePattern(const QString &pattern, const QDateTime &when, const QLocale &locale,
                          TPatternUse use) {
    return PatternExpander(pattern, when, locale, use).run();
}

QString FormatNamePattern(const QString &pattern, const QDateTime &when, TPatternUse use) {
    return FormatNamePattern(pattern, when, NameLocale(), use);
}

void SetNameClock(NameClock clock) {
    currentClock() = std::move(clock);
}

QDateTime NameClockNow() {
    const NameClock &clock = currentClock();
    return clock ? clock() : QDateTime::currentDateTime();
}

void SetNameLocale(std::optional<QLocale> locale) {
    currentLocale() = std::move(locale);
}

QLocale NameLocale() {
    // Without a set locale the system's is asked for at each call, not kept.
    return currentLocale().value_or(QLocale::system());
}

// Can be empty, and then a "/" in a DateFormat pattern writes nothing.
QString LocaleDateSeparator(const QLocale &locale) {
    return FirstSeparator(locale.dateFormat(QLocale::ShortFormat));
}

QString LocaleTimeSeparator(const QLocale &locale) {
    return FirstSeparator(locale.timeFormat(QLocale::ShortFormat));
}
