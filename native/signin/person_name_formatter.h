// A person's name as parts, and the port that writes it as a single line.
#pragma once

#include <string>

namespace tavori {

/// The parts of a person's name; an empty part is one the person does not have.
/// (Each part has an initializer so a designated initializer may name only some of them.)
struct PersonNameComponents {
  std::string namePrefix = {};
  std::string givenName = {};
  std::string middleName = {};
  std::string familyName = {};
  std::string nameSuffix = {};
  std::string nickname = {};
};

/// Writes a name as a single line in the platform formatter's default style: the parts that
/// tell the person apart, in the order the name's own script writes them. Abstract because that
/// style is the platform's own (its rules need a Unicode script database); the Linux
/// implementation is IcuPersonNameFormatter.
///
/// - Names in Han, Hiragana, Katakana or Hangul are written family name first, given name
///   second, with nothing between them ("山田太郎"); the middle name is left out. A name counts
///   as such when every letter of its given and family names belongs to those scripts.
/// - Every other name is written given, middle, family, separated by one space
///   ("Mary Ann Jones").
/// - Missing parts are skipped, so a name of one part is that part alone.
/// - Prefix, suffix and nickname never appear; a name of nothing else is "".
struct PersonNameFormatter {
  virtual ~PersonNameFormatter() = default;
  virtual std::string format(const PersonNameComponents& name) const = 0;
};

}  // namespace tavori
