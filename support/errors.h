#pragma once
// The error raised by helpers whose failure the caller turns into a log line.

#include <QString>
#include <cstring>
#include <stdexcept>

class QuillError : public std::runtime_error {
  public:
    explicit QuillError(const QString &message)
        : std::runtime_error(message.toStdString()), text(message) {}
    const QString &message() const { return text; }

  private:
    QString text;
};

// The system's words for an errno value.
inline QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}
