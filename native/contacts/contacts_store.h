// The contacts store port.
#pragma once

namespace tavori {

struct ContactsStore {
  virtual ~ContactsStore() = default;
};

}  // namespace tavori
