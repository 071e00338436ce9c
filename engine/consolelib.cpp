#include "engine/consolelib.h"

void ConvertWithTextConverter(const QString &, const QString &, QString &errorText) {
    errorText.clear();
}
