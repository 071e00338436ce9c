#pragma once
// The fixed words kept inside stored texts ("Same File Path", "[Specified
// File]", "Convert", "Yes", ...) are stored in English, whatever the GUI
// language, and shown in it. Texts that earlier versions wrote hold the words
// of the language they ran in: reading accepts the English word and its
// translation in the current and every shipped catalogue.

#include <QString>
#include <QStringList>

// Every form of the marker that reading accepts, English first, longest
// translations before their prefixes.
QStringList MarkerForms(const QString &english);

bool IsMarker(const QString &text, const QString &english);

// Where a form of the marker first stands in text, or -1; length receives
// the length of the form found.
qsizetype FindMarker(const QString &text, const QString &english, qsizetype *length = nullptr);

// True when text begins with a form of the marker; length as above.
bool StartsWithMarker(const QString &text, const QString &english, qsizetype *length = nullptr);

// The stored text with each of the English markers shown in the GUI language.
QString ShownWithMarkers(const QString &stored, const QStringList &englishMarkers);
