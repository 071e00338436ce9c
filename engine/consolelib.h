#pragma once
// Running the text converter as a hidden child process.

#include <QString>

// Turns a dBASE or Lotus source into an HTML file with the converter shipped
// beside the program. errorText is empty on success.
void ConvertWithTextConverter(const QString &source, const QString &htmlPath, QString &errorText);
