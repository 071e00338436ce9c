#pragma once
// The failure the converter reports: main() prints it with the word "error".

#include <stdexcept>
#include <string>

class ConvertError : public std::runtime_error {
  public:
    explicit ConvertError(const std::string &reason) : std::runtime_error(reason) {}
};
