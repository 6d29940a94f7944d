// The person-name formatter of the Linux adapters: the platform formatter's default style, with
// the script of each letter taken from ICU.
#pragma once

#include <string>

#include "native/signin/person_name_formatter.h"

namespace tavori::linux_platform {

class IcuPersonNameFormatter final : public PersonNameFormatter {
 public:
  std::string format(const PersonNameComponents& name) const override;
};

}  // namespace tavori::linux_platform
