#include "native/linux/vcard/vcard.h"

#include <array>
#include <climits>
#include <cstddef>
#include <unordered_map>

#include "common/ascii.h"
#include "common/encoding.h"
#include "native/linux/vcard/vcard_charset.h"
#include "native/linux/vcard/vcard_lines.h"

namespace tavori::linux_platform {

namespace {

std::string_view trimmedRight(std::string_view text) {
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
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

/// Where a value of the current card sits, to find its label once the card is complete.
enum class Field { phone, email, address, relation };

/// One value of a property the contact is made of, decoded, still escaped.
struct Value {
  std::string_view group;
  std::string_view text;
  const std::string& label;  // its TYPE values, lower case, joined by commas
  bool isText;               // VALUE=text
};

}  // namespace

/// The card being read, and the buffers reused from one card and one file to the next.
struct CardBuilder {
  void start();
  void end(const std::function<void(const Contact&)>& visit);
  void readProperty(const ContentLine& line);

  /// A new entry of `list` for `value`, with the value's labels, noted for its group's label.
  template <typename Entry>
  auto& add(std::vector<LabeledValue<Entry>>& list, Field field, const Value& value) {
    if (!value.group.empty()) {
      grouped.push_back({std::string(value.group), field, list.size()});
      for (char& c : grouped.back().group) c = asciiLower(c);
    }
    list.push_back({value.label, {}});
    return list.back().value;
  }

  struct GroupedValue {
    std::string group;  // lower case, as groups are matched in any case
    Field field;
    std::size_t index;
  };

  Contact contact;
  unsigned readOnce = 0;  // the properties of which only the first of a card counts, seen so far
  std::vector<GroupedValue> grouped;
  std::vector<std::pair<std::string, std::string>> groupLabels;  // X-ABLabel per group, lower case
  std::unordered_map<std::string_view, std::string_view> labelOfGroup;
  bool decodedFile = false;  // the file was UTF-16 and is read from its UTF-8 form
  CharsetDecoder charsets;
  std::string line, decoded, converted, label, file;  // scratch
};

namespace {

void readName(CardBuilder& card, const Value& value) {
  auto parts = components<3>(value.text);
  appendUnescaped(card.contact.familyName, parts[0]);
  appendUnescaped(card.contact.givenName, parts[1]);
  appendUnescaped(card.contact.middleName, parts[2]);
}

void readOrganization(CardBuilder& card, const Value& value) {
  appendUnescaped(card.contact.organizationName, components<1>(value.text)[0]);
}

void readTitle(CardBuilder& card, const Value& value) {
  appendUnescaped(card.contact.jobTitle, value.text);
}

void readPhone(CardBuilder& card, const Value& value) {
  std::string_view number = value.text;
  // vCard 4 writes a number as a tel: URI; the number is what follows the scheme.
  if (startsWithIgnoringAsciiCase(number, "tel:")) number.remove_prefix(4);
  appendUnescaped(card.add(card.contact.phoneNumbers, Field::phone, value), number);
}

void readEmail(CardBuilder& card, const Value& value) {
  appendUnescaped(card.add(card.contact.emailAddresses, Field::email, value), value.text);
}

void readAddress(CardBuilder& card, const Value& value) {
  auto parts = components<7>(value.text);
  PostalAddress& address = card.add(card.contact.postalAddresses, Field::address, value);
  // The post office box and extended address (an apartment, say) have no place of their own in
  // an address of ours; they follow the street on lines of their own.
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
}

void readRelated(CardBuilder& card, const Value& value) {
  // By default a related person is a URI (urn:uuid:, a link); only a text value is a name.
  if (value.isText)
    appendUnescaped(card.add(card.contact.contactRelations, Field::relation, value), value.text);
}

void readRelatedName(CardBuilder& card, const Value& value) {
  appendUnescaped(card.add(card.contact.contactRelations, Field::relation, value), value.text);
}

void readLabel(CardBuilder& card, const Value& value) {
  auto& [group, label] = card.groupLabels.emplace_back(std::string(value.group), std::string());
  for (char& c : group) c = asciiLower(c);
  appendUnescaped(label, value.text);
}

/// The properties a contact is made of, and how each is read.
struct PropertyRule {
  std::string_view name;
  bool once = false;        // only the first of a card counts
  bool needsGroup = false;  // an X-ABLabel labels its group's values; without a group, nothing
  void (*read)(CardBuilder&, const Value&);
};

constexpr PropertyRule properties[] = {
    {.name = "N", .once = true, .read = readName},
    {.name = "ORG", .once = true, .read = readOrganization},
    {.name = "TITLE", .once = true, .read = readTitle},
    {.name = "TEL", .read = readPhone},
    {.name = "EMAIL", .read = readEmail},
    {.name = "ADR", .read = readAddress},
    {.name = "RELATED", .read = readRelated},
    {.name = "X-ABRELATEDNAMES", .read = readRelatedName},
    {.name = "X-ABLABEL", .needsGroup = true, .read = readLabel},
};
static_assert(std::size(properties) <= sizeof(CardBuilder::readOnce) * CHAR_BIT);

bool isCardLine(const ContentLine& content, std::string_view keyword) {
  return equalsIgnoringAsciiCase(content.name, keyword) &&
         equalsIgnoringAsciiCase(trimmedRight(content.value), "VCARD");
}

}  // namespace

VCardReader::VCardReader() : card_(std::make_unique<CardBuilder>()) {}

VCardReader::~VCardReader() = default;

void VCardReader::read(std::string_view text, const std::function<void(const Contact&)>& visit) {
  CardBuilder& card = *card_;
  card.decodedFile = text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
  if (card.decodedFile) {
    decodeUtf16(text.substr(2), text[0] == '\xFE', card.file);
    text = card.file;
  } else if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  Lines lines(text);
  bool inCard = false;
  // A vCard 2.1 AGENT property with no value of its own is followed by a whole card: the agent's,
  // nested in the card it belongs to. `agentFollows` says the line before was such a property,
  // `nested` how deep in agents' cards the line is.
  bool agentFollows = false;
  std::size_t nested = 0;
  ContentLine content;
  while (!lines.atEnd()) {
    if (!parseContentLine(unfoldedLine(lines, card.line), content)) continue;
    if (isCardLine(content, "BEGIN")) {
      if (inCard && agentFollows) {
        ++nested;
        agentFollows = false;
        continue;
      }
      if (inCard) card.end(visit);
      card.start();
      inCard = true;
      nested = 0;
    } else if (!inCard) {
      continue;
    } else if (isCardLine(content, "END")) {
      agentFollows = false;
      if (nested > 0) {
        --nested;
        continue;
      }
      card.end(visit);
      inCard = false;
    } else {
      agentFollows =
          equalsIgnoringAsciiCase(content.name, "AGENT") && trimmedRight(content.value).empty();
      if (nested == 0) card.readProperty(content);
    }
  }
  if (inCard) card.end(visit);
}

void CardBuilder::start() {
  contact.givenName.clear();
  contact.middleName.clear();
  contact.familyName.clear();
  contact.organizationName.clear();
  contact.jobTitle.clear();
  contact.phoneNumbers.clear();
  contact.emailAddresses.clear();
  contact.postalAddresses.clear();
  contact.contactRelations.clear();
  readOnce = 0;
  grouped.clear();
  groupLabels.clear();
}

void CardBuilder::end(const std::function<void(const Contact&)>& visit) {
  // A group's label may come before or after its value, so labels are given out at the end; the
  // first label of a group counts.
  if (!grouped.empty()) {
    labelOfGroup.clear();
    for (const auto& [group, label] : groupLabels) labelOfGroup.try_emplace(group, label);
    for (const GroupedValue& value : grouped) {
      auto found = labelOfGroup.find(value.group);
      if (found == labelOfGroup.end()) continue;
      std::string_view label = found->second;
      switch (value.field) {
        case Field::phone: contact.phoneNumbers[value.index].label = label; break;
        case Field::email: contact.emailAddresses[value.index].label = label; break;
        case Field::address: contact.postalAddresses[value.index].label = label; break;
        case Field::relation: contact.contactRelations[value.index].label = label; break;
      }
    }
  }
  visit(contact);
}

void CardBuilder::readProperty(const ContentLine& content) {
  const PropertyRule* rule = nullptr;
  for (const PropertyRule& known : properties) {
    if (equalsIgnoringAsciiCase(content.name, known.name)) {
      rule = &known;
      break;
    }
  }
  if (!rule || (rule->needsGroup && content.group.empty())) return;
  unsigned bit = 1u << (rule - properties);
  if (rule->once && (readOnce & bit)) return;

  bool quotedPrintable = false, isText = false;
  std::string_view charset;
  label.clear();
  forEachParameter(content.parameters, [&](std::string_view name, std::string_view value) {
    if (equalsIgnoringAsciiCase(name, "ENCODING")) {
      quotedPrintable = equalsIgnoringAsciiCase(value, "QUOTED-PRINTABLE");
    } else if (equalsIgnoringAsciiCase(name, "CHARSET")) {
      charset = value;
    } else if (equalsIgnoringAsciiCase(name, "VALUE")) {
      isText = equalsIgnoringAsciiCase(value, "text");
    } else if (equalsIgnoringAsciiCase(name, "TYPE")) {
      if (!label.empty()) label += ',';
      for (char c : value) label += asciiLower(c);
    }
  });
  std::string_view text = content.value;
  if (quotedPrintable) {
    decodeQuotedPrintable(text, decoded);
    text = decoded;
  }
  // The value is decoded whole before its escapes are: in a multi-byte set such as Shift_JIS a
  // backslash byte may be the second half of a character. A UTF-16 file is already text, and
  // only its quoted-printable values spell out bytes of their charset.
  if (!charset.empty() && !isUtf8Name(charset) && (quotedPrintable || !decodedFile)) {
    if (!charsets.decode(charset, text, converted)) return;
    text = converted;
  }
  if (!isUtf8(text)) return;

  readOnce |= bit;
  rule->read(*this, {.group = content.group, .text = text, .label = label, .isText = isText});
}

std::vector<Contact> readVCards(std::string_view text) {
  std::vector<Contact> contacts;
  VCardReader().read(text, [&contacts](const Contact& contact) { contacts.push_back(contact); });
  return contacts;
}

}  // namespace tavori::linux_platform