#include "native/linux/vcard.h"

#include "common/encoding.h"

#include <array>
#include <cstddef>

namespace tavori::linux_platform {

/// One content line: [group "."] name *(";" parameter) ":" value.
struct ContentLine {
  std::string_view group;
  std::string_view name;
  std::string_view parameters;  // between the name and the colon, without the first ";"
  std::string_view value;
};

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool containsIgnoringCase(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
    if (equalsIgnoringCase(text.substr(i, word.size()), word)) return true;
  return false;
}

std::string_view trimmedRight(std::string_view text) {
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

/// The physical lines of a file, without their line ends (CR LF or LF).
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  bool atEnd() const { return position_ >= text_.size(); }

  std::string_view next() {
    std::size_t end = text_.find('\n', position_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(position_, end - position_);
    position_ = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  /// Whether the next physical line folds into the current one.
  bool continues() const { return !atEnd() && isBlank(text_[position_]); }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

/// The index of the first `stop` at or after `from` outside double quotes, or text.size().
std::size_t findUnquoted(std::string_view text, std::size_t from, char stop) {
  bool quoted = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    else if (text[i] == stop && !quoted) return i;
  }
  return text.size();
}

bool parseContentLine(std::string_view line, ContentLine& out) {
  std::size_t i = 0;
  while (i < line.size() && isNameChar(line[i])) ++i;
  if (i == 0 || i == line.size()) return false;
  out.group = {};
  out.name = line.substr(0, i);
  if (line[i] == '.') {
    std::size_t start = ++i;
    while (i < line.size() && isNameChar(line[i])) ++i;
    if (i == start || i == line.size()) return false;
    out.group = out.name;
    out.name = line.substr(start, i - start);
  }
  out.parameters = {};
  if (line[i] == ';') {
    std::size_t start = ++i;
    i = findUnquoted(line, start, ':');
    if (i == line.size()) return false;
    out.parameters = line.substr(start, i - start);
  }
  if (line[i] != ':') return false;
  out.value = line.substr(i + 1);
  return true;
}

/// Calls `each(name, value)` for every value of every parameter. Values lists are split at their
/// commas and unquoted. A parameter without a name (TEL;HOME;VOICE: in older exports) is a type,
/// or the encoding when it names one.
template <typename Each>
void forEachParameter(std::string_view parameters, Each each) {
  for (std::size_t start = 0; start <= parameters.size();) {
    std::size_t end = findUnquoted(parameters, start, ';');
    std::string_view parameter = parameters.substr(start, end - start);
    start = end + 1;
    std::string_view name, values;
    if (std::size_t equals = parameter.find('='); equals != std::string_view::npos) {
      name = parameter.substr(0, equals);
      values = parameter.substr(equals + 1);
    } else {
      values = parameter;
      bool encoding = equalsIgnoringCase(values, "QUOTED-PRINTABLE") ||
                      equalsIgnoringCase(values, "BASE64") || equalsIgnoringCase(values, "8BIT");
      name = encoding ? "ENCODING" : "TYPE";
    }
    for (std::size_t from = 0; from <= values.size();) {
      std::size_t to = findUnquoted(values, from, ',');
      std::string_view value = values.substr(from, to - from);
      from = to + 1;
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      if (!value.empty()) each(name, value);
    }
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/// Decodes =XX sequences; an "=" without two hex digits after it stays as it is.
void decodeQuotedPrintable(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=' && i + 2 < text.size()) {
      int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
}

/// Appends a text value with its escapes resolved: \n and \N are line breaks, \, \; and \\ the
/// character itself. Any other backslash is kept, as exports that do not escape write it.
void appendUnescaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0;;) {
    std::size_t slash = text.find('\\', i);
    if (slash == std::string_view::npos || slash + 1 == text.size()) {
      out.append(text.substr(i));
      return;
    }
    out.append(text.substr(i, slash - i));
    char escaped = text[slash + 1];
    if (escaped == 'n' || escaped == 'N') out += '\n';
    else if (escaped == ',' || escaped == ';' || escaped == '\\') out += escaped;
    else out.append(text.substr(slash, 2));
    i = slash + 2;
  }
}

std::string unescaped(std::string_view text) {
  std::string out;
  appendUnescaped(out, text);
  return out;
}

/// The first `count` components of a structured value, split at its unescaped semicolons;
/// missing ones are empty, further ones are dropped.
template <std::size_t count>
std::array<std::string_view, count> components(std::string_view value) {
  std::array<std::string_view, count> parts{};
  std::size_t part = 0, start = 0;
  for (std::size_t i = 0; i < value.size() && part < count; ++i) {
    if (value[i] == '\\') ++i;
    else if (value[i] == ';') parts[part++] = value.substr(start, i - start), start = i + 1;
  }
  if (part < count) parts[part] = value.substr(start);
  return parts;
}

/// The properties a contact is made of.
enum class Property {
  none, name, organization, title, phone, email, address, related, relatedName, label,
};

Property propertyNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, Property> names[] = {
      {"N", Property::name},         {"ORG", Property::organization},
      {"TITLE", Property::title},    {"TEL", Property::phone},
      {"EMAIL", Property::email},    {"ADR", Property::address},
      {"RELATED", Property::related}, {"X-ABRELATEDNAMES", Property::relatedName},
      {"X-ABLABEL", Property::label},
  };
  for (const auto& [known, property] : names)
    if (equalsIgnoringCase(name, known)) return property;
  return Property::none;
}

/// An older export breaks a long quoted-printable value with "=" at the end of the line, and the
/// value goes on at the start of the next, without the fold's leading blank.
bool endsInSoftBreak(std::string_view line) {
  return !line.empty() && line.back() == '=' &&
         containsIgnoringCase(line.substr(0, findUnquoted(line, 0, ':')), "QUOTED-PRINTABLE");
}

}  // namespace

void VCardReader::read(std::string_view text, const std::function<void(const Contact&)>& visit) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Lines lines(text);
  bool inCard = false;
  ContentLine content;
  while (!lines.atEnd()) {
    std::string_view line = lines.next();
    bool folded = lines.continues();
    if (folded) {
      line_.assign(line);
      while (lines.continues()) line_.append(lines.next().substr(1));
      line = line_;
    }
    if (endsInSoftBreak(line)) {
      if (!folded) line_.assign(line);
      while (!line_.empty() && line_.back() == '=' && !lines.atEnd()) {
        line_.pop_back();
        line_.append(lines.next());
      }
      line = line_;
    }
    if (!parseContentLine(line, content)) continue;
    if (equalsIgnoringCase(content.name, "BEGIN") &&
        equalsIgnoringCase(trimmedRight(content.value), "VCARD")) {
      if (inCard) endCard(visit);
      startCard();
      inCard = true;
    } else if (!inCard) {
      continue;
    } else if (equalsIgnoringCase(content.name, "END") &&
               equalsIgnoringCase(trimmedRight(content.value), "VCARD")) {
      endCard(visit);
      inCard = false;
    } else {
      readProperty(content);
    }
  }
  if (inCard) endCard(visit);
}

void VCardReader::startCard() {
  contact_.givenName.clear();
  contact_.middleName.clear();
  contact_.familyName.clear();
  contact_.organizationName.clear();
  contact_.jobTitle.clear();
  contact_.phoneNumbers.clear();
  contact_.emailAddresses.clear();
  contact_.postalAddresses.clear();
  contact_.contactRelations.clear();
  haveName_ = haveOrganization_ = haveTitle_ = false;
  grouped_.clear();
  groupLabels_.clear();
}

void VCardReader::endCard(const std::function<void(const Contact&)>& visit) {
  // A group's label may come before or after its value, so labels are given out at the end.
  for (const GroupedValue& value : grouped_) {
    for (const auto& [group, label] : groupLabels_) {
      if (!equalsIgnoringCase(group, value.group)) continue;
      switch (value.field) {
        case Field::phone: contact_.phoneNumbers[value.index].label = label; break;
        case Field::email: contact_.emailAddresses[value.index].label = label; break;
        case Field::address: contact_.postalAddresses[value.index].label = label; break;
        case Field::relation: contact_.contactRelations[value.index].label = label; break;
      }
      break;
    }
  }
  visit(contact_);
}

void VCardReader::readProperty(const ContentLine& content) {
  Property property = propertyNamed(content.name);
  if (property == Property::none || (property == Property::name && haveName_) ||
      (property == Property::organization && haveOrganization_) ||
      (property == Property::title && haveTitle_) ||
      (property == Property::label && content.group.empty()))
    return;

  bool quotedPrintable = false, textValue = false;
  label_.clear();
  forEachParameter(content.parameters, [&](std::string_view name, std::string_view value) {
    if (equalsIgnoringCase(name, "ENCODING")) {
      quotedPrintable = equalsIgnoringCase(value, "QUOTED-PRINTABLE");
    } else if (equalsIgnoringCase(name, "VALUE")) {
      textValue = equalsIgnoringCase(value, "text");
    } else if (equalsIgnoringCase(name, "TYPE")) {
      if (!label_.empty()) label_ += ',';
      for (char c : value) label_ += lower(c);
    }
  });
  std::string_view value = content.value;
  if (quotedPrintable) {
    decodeQuotedPrintable(value, decoded_);
    value = decoded_;
  }
  if (!isUtf8(value)) return;

  auto labeled = [&](auto& list, Field field) -> auto& {
    if (!content.group.empty())
      grouped_.push_back({std::string(content.group), field, list.size()});
    list.push_back({label_, {}});
    return list.back().value;
  };

  switch (property) {
    case Property::name: {
      auto parts = components<3>(value);
      appendUnescaped(contact_.familyName, parts[0]);
      appendUnescaped(contact_.givenName, parts[1]);
      appendUnescaped(contact_.middleName, parts[2]);
      haveName_ = true;
      break;
    }
    case Property::organization:
      appendUnescaped(contact_.organizationName, components<1>(value)[0]);
      haveOrganization_ = true;
      break;
    case Property::title:
      appendUnescaped(contact_.jobTitle, value);
      haveTitle_ = true;
      break;
    case Property::phone:
      // vCard 4 writes a number as a tel: URI; the number is what follows the scheme.
      if (startsWithIgnoringCase(value, "tel:")) value.remove_prefix(4);
      appendUnescaped(labeled(contact_.phoneNumbers, Field::phone), value);
      break;
    case Property::email:
      appendUnescaped(labeled(contact_.emailAddresses, Field::email), value);
      break;
    case Property::address: {
      auto parts = components<7>(value);
      PostalAddress& address = labeled(contact_.postalAddresses, Field::address);
      // The post office box and extended address (an apartment, say) have no place of their own
      // in an address of ours; they follow the street on lines of their own.
      appendUnescaped(address.street, parts[2]);
      for (std::string_view extra : {parts[1], parts[0]}) {
        if (extra.empty()) continue;
        if (!address.street.empty()) address.street += '\n';
        appendUnescaped(address.street, extra);
      }
      appendUnescaped(address.city, parts[3]);
      appendUnescaped(address.state, parts[4]);
      appendUnescaped(address.postalCode, parts[5]);
      appendUnescaped(address.country, parts[6]);
      break;
    }
    case Property::related:
      // By default a related person is a URI (urn:uuid:, a link); only a text value is a name.
      if (textValue) appendUnescaped(labeled(contact_.contactRelations, Field::relation), value);
      break;
    case Property::relatedName:
      appendUnescaped(labeled(contact_.contactRelations, Field::relation), value);
      break;
    case Property::label:
      groupLabels_.emplace_back(std::string(content.group), unescaped(value));
      break;
    case Property::none:
      break;
  }
}

std::vector<Contact> readVCards(std::string_view text) {
  std::vector<Contact> contacts;
  VCardReader().read(text, [&contacts](const Contact& contact) { contacts.push_back(contact); });
  return contacts;
}

}  // namespace tavori::linux_platform
