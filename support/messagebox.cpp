/*
 * Takes each message to the first place that can show it. A call from a thread other than the
 * application's is queued to that one; there an installed shower comes first, then the window's
 * box if there is a display, then standard error. List messages try their own showers before they
 * go the same way as plain text. The Set functions swap the showers, which are kept in
 * function-local statics.
 */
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
    // Prefixes are compared because the variable may carry parameters after a colon, behind the
    // platform's name.
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return false;
    // A named platform is enough: "xcb" gives true even with both display variables unset.
    return !platform.isEmpty() || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

namespace {
MessageShower &errorShower() {
    static MessageShower shower;
    return shower;
}

ListMessageShower &currentListShower() {
    static ListMessageShower shower;
    return shower;
}

ListMessageShower &windowListShower() {
    static ListMessageShower shower;
    return shower;
}

// A thread of its own may not open a window: the main thread shows the
// message when it next looks at its events.
template <typename Showing> bool HandedToMainThread(Showing showing) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return false;
    // Queued, so the caller goes on before the message is shown. The callable must own copies of
    // what it shows, since the caller's text may be gone by then.
    QMetaObject::invokeMethod(app, std::move(showing), Qt::QueuedConnection);
    return true;
}

void Show(const QString &text, bool isError) {
    if (HandedToMainThread([text, isError] { Show(text, isError); }))
        return;
    if (const MessageShower &shower = currentShower()) {
        shower(text);
        return;
    }
    // An error without an error shower of its own falls back to the plain window shower.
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

QString TListMessage::Text() const {
    // Works on a copy, so the message keeps its list. Lead "A" with lines "b" and "c" gives
    // "A\nb\nc"; an empty lead adds no blank line.
    QStringList all = lines;
    if (!lead.isEmpty())
        all.prepend(lead);
    return all.join(u'\n');
}

void ShowListMessage(const TListMessage &message) {
    if (HandedToMainThread([message] { ShowListMessage(message); }))
        return;
    if (const ListMessageShower &shower = currentListShower()) {
        shower(message);
        return;
    }
    // An installed text shower goes before the window's list box: Show() below then hands it the
    // joined text and no box opens.
    if (!currentShower() && HasDisplay() && windowListShower()) {
        windowListShower()(message);
        return;
    }
    Show(message.Text(), message.isError);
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

void SetListMessageShower(ListMessageShower shower) {
    currentListShower() = std::move(shower);
}

void SetWindowListShower(ListMessageShower shower) {
    windowListShower() = std::move(shower);
}
