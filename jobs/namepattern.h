#pragma once
// Name patterns: the date-and-time format with which destination files are
// named ("mmddyy*", "\"dir1\"/yyyy/mm/dd/*-hh-nn-ss", ...).
//
// A pattern is read from left to right; specifier letters are recognised
// without regard to case; text in single or double quotes is copied without
// the quotes; every other character is copied unchanged. Names, separators and
// formats come from a QLocale, by default the system's.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <functional>
#include <optional>

// What "/" and the backslash mean in a pattern.
enum class TPatternUse {
    // "/" is the locale's date separator and the backslash is copied, as in
    // any date format.
    DateFormat,
    // The pattern names a file: "/" and the backslash both separate folders
    // (written as "/"), and a "/" inside text that comes from the locale
    // (its date format, separators, names) is written as "-", so that only
    // the pattern's own separators make folders.
    FileName,
};

// Expands the pattern for the moment `when` with the names, separators and
// formats of `locale`. "*" is copied; the caller replaces it.
QString FormatNamePattern(const QString &pattern, const QDateTime &when, const QLocale &locale,
                          TPatternUse use = TPatternUse::FileName);

// The same with NameLocale().
QString FormatNamePattern(const QString &pattern, const QDateTime &when,
                          TPatternUse use = TPatternUse::FileName);

// The clock with which name patterns are expanded; an empty function restores
// the system clock (local time).
using NameClock = std::function<QDateTime()>;
void SetNameClock(NameClock clock);
QDateTime NameClockNow();

// The locale with which name patterns are expanded: the one set, otherwise
// QLocale::system(). std::nullopt returns to the system's.
void SetNameLocale(std::optional<QLocale> locale);
QLocale NameLocale();

// The separators that the locale's short date and short time formats use
// between their fields.
QString LocaleDateSeparator(const QLocale &locale);
QString LocaleTimeSeparator(const QLocale &locale);
