#include "native/linux/file_calendar_identifier.h"

namespace tavori::linux_platform {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";
constexpr std::size_t longestName = 255;

bool isPlain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is refused: it would give a second spelling of the same name
}

void appendEncoded(std::string& out, std::string_view name) {
  for (char c : name) {
    if (isPlain(c)) {
      out += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hexDigits[byte >> 4];
      out += hexDigits[byte & 0xF];
    }
  }
}

std::optional<std::string> decodeName(std::string_view encoded) {
  std::string name;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (isPlain(c)) {
      name += c;
      continue;
    }
    if (c != '%' || i + 2 >= encoded.size()) return std::nullopt;
    int high = hexValue(encoded[i + 1]), low = hexValue(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    char decoded = static_cast<char>(high << 4 | low);
    if (isPlain(decoded)) return std::nullopt;  // an escape where the plain byte belongs
    name += decoded;
    i += 2;
  }
  if (!isStoreName(name)) return std::nullopt;
  return name;
}

}  // namespace

bool isStoreName(std::string_view name) {
  return !name.empty() && name.size() <= longestName && name.front() != '.' &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string encodeIdentifier(const std::vector<std::string_view>& names) {
  std::string identifier;
  for (std::string_view name : names) {
    if (!identifier.empty()) identifier += '/';
    appendEncoded(identifier, name);
  }
  return identifier;
}

std::optional<std::vector<std::string>> decodeIdentifier(std::string_view identifier,
                                                         std::size_t count) {
  // Three escaped bytes per byte of each name, plus the separators.
  if (identifier.size() > count * (3 * longestName + 1)) return std::nullopt;
  std::vector<std::string> names;
  while (names.size() < count) {
    std::size_t slash = identifier.find('/');
    bool last = names.size() + 1 == count;
    if (last != (slash == std::string_view::npos)) return std::nullopt;
    std::optional<std::string> name = decodeName(identifier.substr(0, slash));
    if (!name) return std::nullopt;
    names.push_back(std::move(*name));
    identifier.remove_prefix(last ? identifier.size() : slash + 1);
  }
  return names;
}

}  // namespace tavori::linux_platform
