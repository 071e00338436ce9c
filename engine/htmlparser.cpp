#include "engine/htmlparser.h"

void RemoveImageTags(const QString &) {}
