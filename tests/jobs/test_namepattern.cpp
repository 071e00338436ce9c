/*
 * Checks how a pattern of date and time letters becomes text for a file name or a date format.
 * Each row of format_data gives a pattern, a moment, a locale and a use, which format passes to
 * FormatNamePattern. The row helper defaults to a Monday afternoon, US English and a file name, so
 * a row states just what differs. The clock and locale that names use by default can be replaced
 * for the whole process, so cleanup puts the real ones back after each test.
 */
#include "jobs/namepattern.h"

#include <QTest>

// Lets QVariant carry the enum, which addColumn and QFETCH need. It has to stand outside any
// namespace.
Q_DECLARE_METATYPE(TPatternUse)

namespace {
const QLocale English(QLocale::English, QLocale::UnitedStates);
const QLocale German(QLocale::German, QLocale::Germany);
const QDateTime Afternoon(QDate(2013, 8, 19), QTime(14, 5, 9, 123)); // a Monday
// Month, day, hour, minute, second and millisecond all have one digit here, so rows using this
// moment show where zeros are padded.
const QDateTime Morning(QDate(2013, 2, 3), QTime(9, 7, 5, 4));
const QDateTime Midnight(QDate(2013, 2, 3), QTime(0, 0, 0, 0));
const QDateTime Noon(QDate(2013, 2, 3), QTime(12, 0, 0, 0));
} // namespace

class TestNamePattern : public QObject {
    Q_OBJECT

    static void row(const char *name, const QString &pattern, const QString &expected,
                    const QDateTime &when = Afternoon, const QLocale &locale = English,
                    TPatternUse use = TPatternUse::FileName) {
        // The order must follow the addColumn calls in format_data, where the expected text comes
        // last, not third as in the parameters of this helper.
        QTest::newRow(name) << pattern << when << locale << use << expected;
    }

  private slots:
    void cleanup() {
        SetNameClock({});
        SetNameLocale(std::nullopt);
    }

    void format_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<TPatternUse>("use");
        QTest::addColumn<QString>("expected");

        row("month day year and name", "mmddyy*", "081913*");
        row("year", "y yy yyy yyyy", "13 13 2013 2013");
        row("day", "d dd", "19 19");
        row("day padded", "d dd", "3 03", Morning);
        row("day names", "ddd dddd", "Mon Monday");
        row("long date", "dddddd", "Monday, August 19, 2013");
        row("month", "m mm mmm mmmm", "8 08 Aug August");
        row("month padded", "m-mm", "2-02", Morning);
        row("hour", "h hh", "14 14");
        row("hour padded", "h hh", "9 09", Morning);
        row("minute second", "n nn s ss", "5 05 9 09");
        row("millisecond", "z zz zzz zzzz", "123 123 123 123");
        row("millisecond padded", "z zz zzz", "4 04 004", Morning);
        // An m or mm that follows an hour means minutes: 14:05 gives "1405", not "1408". A
        // separator or quoted text in between does not change that, as the next two rows show.
        row("minute after hour", "hhmm", "1405");
        row("minute after hour and separator", "h:m", "14:5");
        row("minute after hour and quote", "hh'h'mm", "14h05");
        // Another date letter in between ends the link to the hour, so mm is the month again.
        row("month after another letter", "hh dd mm", "14 19 08");
        // Three or more m stand for the month name, even right after an hour.
        row("month names after hour", "hmmm", "14Aug");
        row("short time", "t", "2:05 PM");
        row("long time", "tt", "2:05:09 PM");
        // The US short date is 8/19/13. In a file name its slashes would split folders, so they
        // become hyphens.
        row("date and time", "c", "8-19-13 2:05:09 PM");
        // At exactly midnight the time part is left out.
        row("date at midnight", "c", "2-3-13", Midnight);
        row("case of letters", "YYYY-Mm-dD HH.NN.Ss", "2013-08-19 14.05.09");
        // A designator switches its hour to the 12-hour clock, 14 to 2, and is written with the
        // upper and lower case of the pattern.
        row("am/pm as written", "h am/pm|hh AM/PM|h Am/pM", "2 pm|02 PM|2 pM");
        row("a/p as written", "h a/p|h A/P", "2 p|2 P");
        row("am/pm in the morning", "h am/pm a/p", "9 am a", Morning);
        row("am/pm at midnight", "hh:nn am/pm", "12:00 am", Midnight);
        row("am/pm at noon", "h am/pm", "12 pm", Noon);
        row("system designators", "h ampm", "2 PM");
        // Only the hour nearest before the designator changes: hh stays 14 while h becomes 2.
        row("designator before another hour", "hh h am/pm", "14 2 pm");
        row("day names with a", "aaa aaaa AAA", "Mon Monday Mon");
        row("single a copied", "a-A xa", "a-A xa");
        // Text in either kind of quotes is copied without its quotes. A doubled quote closes one
        // text and opens the next, so 'it''s' gives "its".
        row("quoted texts", "'dd'\"mm\"yy'it''s'", "ddmm13its");
        // A quote that is not closed runs to the end of the pattern.
        row("unterminated quote", "yy'mm dd", "13mm dd");
        row("alternative calendar", "[e][ee][g][gg]", "[2013][2013][][]");
        row("other characters", "*-_. 09 bfijk", "*-_. 09 bfijk");
        // In a file name a backslash is turned into a slash, so both separate folders.
        row("folders", "'dir1'/yyyy\\mm/*", "dir1/2013/08/*");
        row("time separator", "hh:nn", "14:05");
        row("system date in a name", "ddddd*", "8-19-13*");

        // In a date format the slash stands for the locale's date separator: "/" here, but "." in
        // the last German row.
        row("date separator", "dd/mm", "19/08", Afternoon, English, TPatternUse::DateFormat);
        row("backslash in a date format", "dd\\mm", "19\\08", Afternoon, English,
            TPatternUse::DateFormat);
        row("short date in a date format", "ddddd", "8/19/13", Afternoon, English,
            TPatternUse::DateFormat);
        row("date and time in a date format", "c", "8/19/13 2:05:09 PM", Afternoon, English,
            TPatternUse::DateFormat);

        row("German names", "ddd dddd mmm mmmm", "Mo. Montag Aug. August", Afternoon, German);
        row("German dates", "ddddd|dddddd", "19.08.13|Montag, 19. August 2013", Afternoon, German);
        row("German times", "t|tt", "14:05|14:05:09", Afternoon, German);
        row("German date and time", "c", "19.08.13 14:05:09", Afternoon, German);
        row("German date separator", "dd/mm", "19.08", Afternoon, German, TPatternUse::DateFormat);
    }
    void format() {
        QFETCH(QString, pattern);
        QFETCH(QDateTime, when);
        QFETCH(QLocale, locale);
        QFETCH(TPatternUse, use);
        QFETCH(QString, expected);
        QCOMPARE(FormatNamePattern(pattern, when, locale, use), expected);
    }

    void separators_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::newRow("en_US") << English << "/"
                               << ":";
        QTest::newRow("de_DE") << German << "."
                               << ":";
        // Finnish separates hours and minutes with a dot, which shows that the colon is not fixed.
        QTest::newRow("fi_FI") << QLocale(QLocale::Finnish, QLocale::Finland) << "."
                               << ".";
    }
    void separators() {
        QFETCH(QLocale, locale);
        QFETCH(QString, date);
        QFETCH(QString, time);
        QCOMPARE(LocaleDateSeparator(locale), date);
        QCOMPARE(LocaleTimeSeparator(locale), time);
    }

    void clockAndLocaleCanBeReplaced() {
        QCOMPARE(NameLocale(), QLocale::system());
        SetNameClock([] { return Morning; });
        SetNameLocale(German);
        QCOMPARE(NameClockNow(), Morning);
        QCOMPARE(FormatNamePattern("dddd", NameClockNow()), QString("Sonntag"));
        SetNameClock({});
        SetNameLocale(std::nullopt);
        QCOMPARE(NameLocale(), QLocale::system());
        // The two clock readings are taken one after the other, so they may differ a little.
        QVERIFY(qAbs(NameClockNow().secsTo(QDateTime::currentDateTime())) < 60);
    }
};

QTEST_APPLESS_MAIN(TestNamePattern)
#include "test_namepattern.moc"
