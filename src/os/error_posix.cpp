// The text of an error on Linux: strerror_r's words for errno.
#include "os/error.h"

#include <string.h>

namespace qv::os {

std::string describe(const Error& error) {
  if (!error.message.empty()) return error.message;
  char buffer[256];
  const char* message = ::strerror_r(error.code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace qv::os
