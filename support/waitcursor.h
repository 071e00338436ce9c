#pragma once
// The hourglass cursor for the length of a scope, where a GUI exists.

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

class TWaitCursor {
  public:
    TWaitCursor() : shown(qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        if (shown)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~TWaitCursor() {
        if (shown)
            QGuiApplication::restoreOverrideCursor();
    }
    TWaitCursor(const TWaitCursor &) = delete;
    TWaitCursor &operator=(const TWaitCursor &) = delete;

  private:
    bool shown;
};
