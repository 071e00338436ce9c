#include "support/messagebox.h"

#include "support/catalog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

namespace {
MessageShower &currentShower() {
    static MessageShower shower;
    return shower;
}
} // namespace

bool HasDisplay() {
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void ShowMessage(const QString &text) {
    if (const MessageShower &shower = currentShower()) {
        shower(text);
        return;
    }
    if (HasDisplay()) {
        // The button speaks the GUI language, like the text.
        QMessageBox box(QMessageBox::Information, QCoreApplication::applicationName(), text,
                        QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(Msg("OK"));
        box.exec();
        return;
    }
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void SetMessageShower(MessageShower shower) {
    currentShower() = std::move(shower);
}
