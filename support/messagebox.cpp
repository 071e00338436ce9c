#include "support/messagebox.h"
#include "support/printable.h"

#include <QGuiApplication>
#include <QThread>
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

bool ScreenInEnvironment() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return false;
    return !platform.isEmpty() || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

namespace {
MessageShower &errorShower() {
    static MessageShower shower;
    return shower;
}

void Show(const QString &text, bool isError) {
    // A thread of its own may not open a window: the main thread shows the
    // message when it next looks at its events.
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(app, [text, isError] { Show(text, isError); },
                                  Qt::QueuedConnection);
        return;
    }
    if (const MessageShower &shower = currentShower()) {
        shower(text);
        return;
    }
    const MessageShower &window = isError && errorShower() ? errorShower() : windowShower();
    if (HasDisplay() && window) {
        window(text);
        return;
    }
    const QString printable = EscapeControlCharacters(text, LineBreaks::Keep);
    std::fprintf(stderr, "%s\n", printable.toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

void ShowMessage(const QString &text) {
    Show(text, false);
}

void ShowErrorMessage(const QString &text) {
    Show(text, true);
}

void SetMessageShower(MessageShower shower) {
    currentShower() = std::move(shower);
}

void SetWindowMessageShower(MessageShower shower) {
    windowShower() = std::move(shower);
}

void SetWindowErrorShower(MessageShower shower) {
    errorShower() = std::move(shower);
}
