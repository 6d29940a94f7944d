/*
 * Turns the framework's error into the plain text and number an event carries, and picks the event
 * that closes a cycle. Nothing here keeps state, and a null error means "no error", so the pointer
 * is tested before anything is read through it.
 */
#include "bridge/event.h"

namespace tavori::bridge {
namespace {

bool isFrameworkError(const tamsel::Error* error, std::int64_t code) {
  return error != nullptr && error->domain == tamsel::errorDomain && error->code == code;
}

}  // namespace

std::string_view domainLabel(const tamsel::Error* error) {
  if (error == nullptr) return "";
  if (error->domain == tamsel::errorDomain) return "Tamsel";
  if (error->domain == tamsel::urlErrorDomain) return "URL";
  if (error->domain == tamsel::cocoaErrorDomain) return "Cocoa";
  if (error->domain == tamsel::posixErrorDomain) return "POSIX";
  return "Other";
}

Event makeEvent(std::string_view kind, std::string_view detail, const tamsel::Error* error) {
  return Event{std::string(kind), std::string(detail), std::string(domainLabel(error)),
               error != nullptr ? error->code : 0};
}

CycleEnd cycleEnd(const tamsel::Error* error) {
  if (isFrameworkError(error, tamsel::noUpdateError)) return {"current", nullptr};
  if (error != nullptr && !isFrameworkError(error, tamsel::installationCanceledError)) {
    // The result borrows the caller's error, so it must be used while that error still exists.
    return {"error", error};
  }
  return {"idle", nullptr};
}

}  // namespace tavori::bridge
