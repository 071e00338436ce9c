#pragma once
// The error raised by helpers whose failure the caller turns into a log line.

#include <QString>
#include <stdexcept>

class QuillError : public std::runtime_error {
  public:
    explicit QuillError(const QString &message)
        : std::runtime_error(message.toStdString()), text(message) {}
    const QString &message() const { return text; }

  private:
    QString text;
};
