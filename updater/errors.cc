/*
 * Turns an errno value into text and delegates to the two-argument overload.
 */
#include "updater/errors.h"

#include <cstring>

namespace tamsel {

Error frameworkError(ErrorCode code, const std::string& what, int errnoValue) {
  return frameworkError(code, what + ": " + std::strerror(errnoValue));
}

}  // namespace tamsel
