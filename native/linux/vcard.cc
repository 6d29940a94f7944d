#include "native/linux/vcard.h"

#include "common/ascii.h"
#include "common/encoding.h"
#include "native/linux/content_line.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace tavori::linux_platform {

/// One content line: [group "."] name *(";" parameter) ":" value.
struct ContentLine {
  std::string_view group;
  std::string_view name;
  std::string_view parameters;  // between the name and the colon, without the first ";"
  std::string_view value;
};

namespace {

bool containsIgnoringCase(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
    if (equalsIgnoringAsciiCase(text.substr(i, word.size()), word)) return true;
  return false;
}

std::string_view trimmedRight(std::string_view text) {
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

/// The physical lines of a file, without their line ends. A line ends in LF, with any CRs before
/// it (CR LF, and CR CR LF from a CR LF file that went through a text-mode copy once more); a file
/// without a single LF, as classic Mac programs wrote them, ends its lines in a bare CR. A CR
/// inside a line of a file with LFs stays in the line, as the calendars read it too.
class Lines {
 public:
  explicit Lines(std::string_view text)
      : text_(text), end_(text.find('\n') == std::string_view::npos ? '\r' : '\n') {}

  bool atEnd() const { return position_ >= text_.size(); }

  std::string_view next() {
    std::size_t end = text_.find(end_, position_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(position_, end - position_);
    position_ = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  /// Whether the next physical line folds into the current one.
  bool continues() const { return !atEnd() && isBlank(text_[position_]); }

 private:
  std::string_view text_;
  char end_;
  std::size_t position_ = 0;
};

bool isNameChar(char c) { return isAsciiLetterOrDigit(c) || c == '-' || c == '_'; }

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
      bool encoding = equalsIgnoringAsciiCase(values, "QUOTED-PRINTABLE") ||
                      equalsIgnoringAsciiCase(values, "BASE64") ||
                      equalsIgnoringAsciiCase(values, "8BIT");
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

/// Decodes =XX sequences; an "=" without two hex digits after it stays as it is.
void decodeQuotedPrintable(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=' && i + 2 < text.size()) {
      int high = hexDigitValue(text[i + 1]), low = hexDigitValue(text[i + 2]);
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

/// An older export breaks a long quoted-printable value with "=" at the end of the line, and the
/// value goes on at the start of the next, without the fold's leading blank.
bool endsInSoftBreak(std::string_view line) {
  return !line.empty() && line.back() == '=' &&
         containsIgnoringCase(line.substr(0, findUnquoted(line, 0, ':')), "QUOTED-PRINTABLE");
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

/// A UTF-16 file after its byte-order mark, as UTF-8. A unit that is no character (a lone
/// surrogate, an odd last byte) becomes a byte that is never UTF-8, so that the line holding it
/// is skipped like any other line that is not text, and the rest of the file is read.
void decodeUtf16(std::string_view bytes, bool bigEndian, std::string& out) {
  out.clear();
  out.reserve(bytes.size() + bytes.size() / 2);
  auto unit = [&](std::size_t at) -> char32_t {
    auto first = static_cast<unsigned char>(bytes[at]);
    auto second = static_cast<unsigned char>(bytes[at + 1]);
    return bigEndian ? char32_t{first} << 8 | second : char32_t{second} << 8 | first;
  };
  std::size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    char32_t c = unit(at);
    if (c >= 0xD800 && c <= 0xDBFF && at + 3 < bytes.size()) {
      char32_t low = unit(at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        at += 2;
        continue;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) out += '\xFF';
    else appendUtf8(out, c);
  }
  if (at < bytes.size()) out += '\xFF';
}

bool isUtf8Name(std::string_view charset) {
  return equalsIgnoringAsciiCase(charset, "UTF-8") || equalsIgnoringAsciiCase(charset, "UTF8");
}

/// Turns text of a declared character set into UTF-8 with ICU's converters, strictly: bytes that
/// are not a character of that set fail the value instead of becoming replacement characters, so
/// a wrong declaration costs a line, never a name silently garbled. Keeps the last converter
/// open, as a file declares the same set on line after line.
class CharsetDecoder {
 public:
  /// False when `charset` is unknown or `bytes` do not decode in it.
  bool decode(std::string_view charset, std::string_view bytes, std::string& out) {
    if (!open(charset) || bytes.size() > INT32_MAX / 2) return false;
    UConverter* converter = converter_.get();
    auto size = static_cast<int32_t>(bytes.size());
    UErrorCode status = U_ZERO_ERROR;
    units_.resize(bytes.size() + 1);
    int32_t length = ucnv_toUChars(converter, units_.data(), static_cast<int32_t>(units_.size()),
                                   bytes.data(), size, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // A byte may stand for more than one UTF-16 unit (a character beyond the first plane).
      status = U_ZERO_ERROR;
      units_.resize(static_cast<std::size_t>(length) + 1);
      ucnv_reset(converter);
      length = ucnv_toUChars(converter, units_.data(), static_cast<int32_t>(units_.size()),
                             bytes.data(), size, &status);
    }
    ucnv_reset(converter);
    if (U_FAILURE(status)) return false;
    // At most three bytes of UTF-8 for each UTF-16 unit.
    out.resize(3 * static_cast<std::size_t>(length));
    int32_t written = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, units_.data(), length,
                &status);
    if (U_FAILURE(status)) return false;
    out.resize(static_cast<std::size_t>(written));
    return true;
  }

 private:
  struct Close {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
  };

  bool open(std::string_view charset) {
    if (!converter_ || !equalsIgnoringAsciiCase(charset, name_)) {
      name_.assign(charset);
      converter_.reset();
      // ICU reads options after a comma and opens its default converter for an empty name: a
      // declared name is letters, digits and the punctuation of registered charset names only.
      if (charset.empty() || charset.size() > 64) return false;
      for (char c : charset)
        if (!isNameChar(c) && c != '.' && c != ':') return false;
      UErrorCode status = U_ZERO_ERROR;
      converter_.reset(ucnv_open(name_.c_str(), &status));
      if (U_FAILURE(status)) {
        converter_.reset();
        return false;
      }
      ucnv_setToUCallBack(converter_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
      if (U_FAILURE(status)) converter_.reset();
    }
    return converter_ != nullptr;
  }

  std::string name_;
  std::unique_ptr<UConverter, Close> converter_;
  std::u16string units_;
};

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
    std::string_view line = lines.next();
    bool folded = lines.continues();
    if (folded) {
      card.line.assign(line);
      while (lines.continues()) card.line.append(lines.next().substr(1));
      line = card.line;
    }
    if (endsInSoftBreak(line)) {
      if (!folded) card.line.assign(line);
      while (!card.line.empty() && card.line.back() == '=' && !lines.atEnd()) {
        card.line.pop_back();
        card.line.append(lines.next());
      }
      line = card.line;
    }
    if (!parseContentLine(line, content)) continue;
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
