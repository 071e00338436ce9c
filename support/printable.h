#pragma once
// Texts that may hold file names, made safe to print and to keep as one line:
// a name can hold any character but "/" and NUL, and a terminal acts on some
// of them (an escape sequence rewrites the screen, a carriage return the line).

#include <QString>

enum class LineBreaks { Escape, Keep };

// Every control character (C0, DEL and C1) as a visible escape: "\n", "\r",
// "\t", or "\x" and two hex digits; so is every byte of a name that is not
// UTF-8 (see filenames.h): "\xff". With LineBreaks::Keep a line feed stays,
// for texts made of several lines on purpose.
QString EscapeControlCharacters(const QString &text, LineBreaks lineBreaks = LineBreaks::Escape);
