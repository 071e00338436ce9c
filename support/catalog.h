#pragma once
// Message-catalogue lookup: every text that is shown, logged or compared as a
// marker goes through Msg() by its exact English wording.

#include <QString>
#include <QStringList>
#include <functional>

// The English text as the current catalogue translates it; unchanged when no
// catalogue is loaded or it has no entry.
QString Msg(const char *english);
QString Msg(const QString &english);

// Marks an English text for the catalogues where it is looked up later (a
// table, a caption handed on); returns it unchanged.
constexpr const char *N_(const char *english) {
    return english;
}

// Looks the text up, then fills its "%s" and "%d" placeholders in order.
QString MsgF(const char *english, const QStringList &args);

// Fills "%s" and "%d" placeholders in order; "%%" stands for one "%".
QString FillPlaceholders(const QString &text, const QStringList &args);

// The lookup in force; the language support installs one, tests may too.
using CatalogLookup = std::function<QString(const QString &)>;
void SetCatalogLookup(CatalogLookup lookup);
