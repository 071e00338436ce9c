#pragma once
// A small tag scanner for HTML pages, and the removal of image tags.

#include <QString>

// Removes every "img" and "v:imagedata" tag from the page at path and saves it
// back. Throws QuillError with the reason when it cannot be read or written.
void RemoveImageTags(const QString &path);
