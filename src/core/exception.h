// The library's exception class: misuse and unsupported requests.
#pragma once

#include <stdexcept>
#include <string>

namespace lx {

class ELXException : public std::runtime_error {
 public:
  explicit ELXException(const std::string& msg) : std::runtime_error(msg) {}
};

}  // namespace lx
