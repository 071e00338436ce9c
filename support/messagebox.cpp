#include "support/messagebox.h"

#include <QGuiApplication>
#include <cstdio>

namespace {
MessageShower &currentShower() {
    static MessageShower shower;
    return shower;
}

MessageShower &windowShower() {
    static MessageShower shower;
    return shower;
}
} // namespace

bool HasDisplay() {
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void ShowMessage(const QString &text) {
    if (const MessageShower &shower = currentShower()) {
        shower(text);
        return;
    }
    if (HasDisplay() && windowShower()) {
        windowShower()(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void SetMessageShower(MessageShower shower) {
    currentShower() = std::move(shower);
}

void SetWindowMessageShower(MessageShower shower) {
    windowShower() = std::move(shower);
}
