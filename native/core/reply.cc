#include "native/core/reply.h"

#include "common/encoding.h"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace tavori {

namespace {

/// The bytes a JSON string holds as they are: printable ASCII but for the three we escape.
constexpr std::array<bool, 256> writtenAsIs = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '/';
  return plain;
}();

/// Marks a binary value as text this writer has already written (see SerializedArray). Any other
/// binary value has no JSON form.
constexpr std::uint64_t serializedSubtype = 0x7461766f;

/// Where the writer's text goes. A std::string serves as one; these are the others: nowhere (to
/// learn whether a value can be written at all before a byte of it goes out), and a file
/// descriptor through a small buffer (so a large reply is never held twice).
struct Discard {
  void operator+=(char) {}
  void operator+=(std::string_view) {}
  void append(std::string_view) {}
};

class BufferedFile {
 public:
  explicit BufferedFile(int fd) : fd_(fd) {}
  void operator+=(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }
  void operator+=(std::string_view text) { append(text); }
  void append(std::string_view text) {
    if (text.size() > sizeof buffer_ - used_) {
      flush();
      if (text.size() >= sizeof buffer_) return writeAll(text);
    }
    text.copy(buffer_ + used_, text.size());
    used_ += text.size();
  }
  void flush() {
    writeAll({buffer_, used_});
    used_ = 0;
  }

 private:
  void writeAll(std::string_view bytes) {
    while (!bytes.empty() && !failed_) {
      ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) failed_ = true;  // the host went away: the reply cannot be delivered
      else bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  int fd_;
  bool failed_ = false;
  std::size_t used_ = 0;
  char buffer_[65536];
};

/// Appends `text` as a JSON string; false when it is not well-formed UTF-8.
template <typename Out>
bool appendString(Out& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      // Runs of characters written as they are (most of any reply) are copied at once.
      std::size_t end = i;
      while (end < text.size() && writtenAsIs[static_cast<unsigned char>(text[end])]) ++end;
      if (end > i) {
        out.append(text.substr(i, end - i));
        i = end;
        continue;
      }
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++i;
      continue;
    }
    std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) return false;
    out.append(text.substr(i, length));
    i += length;
  }
  out += '"';
  return true;
}

template <typename Out>
bool appendNumber(Out& out, const Json& value) {
  char buffer[32];
  std::to_chars_result written;
  if (value.is_number_unsigned()) {
    written = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    written = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::int64_t>());
  } else {
    double number = value.get<double>();
    if (!std::isfinite(number)) return false;
    // The platform writes whole doubles without a fraction and others in their shortest form.
    if (std::trunc(number) == number && std::fabs(number) < 1e15)
      written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(number));
    else written = std::to_chars(buffer, buffer + sizeof buffer, number);
  }
  out.append(std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
  return true;
}

template <typename Out>
bool append(Out& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      // Members iterate in byte order of their keys: exactly the sorted order we must write.
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        if (!appendString(out, key)) return false;
        out += ':';
        if (!append(out, item)) return false;
      }
      out += '}';
      return true;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        if (!append(out, item)) return false;
      }
      out += ']';
      return true;
    }
    case Json::value_t::string: return appendString(out, value.get_ref<const std::string&>());
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return true;
    case Json::value_t::null: out += "null"; return true;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return appendNumber(out, value);
    case Json::value_t::binary: {
      const Json::binary_t& bytes = value.get_binary();
      if (!bytes.has_subtype() || bytes.subtype() != serializedSubtype) return false;
      out.append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      return true;
    }
    default: return false;  // discarded parses have no JSON form
  }
}

}  // namespace

std::optional<std::string> serializeReply(const Json& value) {
  std::string out;
  if (!append(out, value)) return std::nullopt;
  return out;
}

void SerializedArray::push_back(const Json& element) {
  if (!serializable_) return;
  element_.clear();
  if (!append(element_, element)) {
    serializable_ = false;
    return;
  }
  if (pieces_.empty() || pieces_.back().size() + 1 + element_.size() > pieces_.back().capacity()) {
    pieces_.emplace_back().reserve(std::max(pieceSize, element_.size()));
  } else {
    pieces_.back().push_back(',');
  }
  pieces_.back().insert(pieces_.back().end(), element_.begin(), element_.end());
}

Json SerializedArray::take() {
  std::vector<std::vector<std::uint8_t>> pieces = std::move(pieces_);
  pieces_.clear();
  if (!std::exchange(serializable_, true)) return Json::binary({});  // no subtype: refused
  // Written as an array of pieces, each piece's elements already joined by commas.
  Json array = Json::array();
  for (auto& piece : pieces) array.push_back(Json::binary(std::move(piece), serializedSubtype));
  return array;
}

Json errorReply(std::string_view message) { return Json{{"error", message}}; }

void finish(const Json& value) {
  // Checked first, then written as it is serialized: the fallback replaces a reply that cannot be
  // written before any of it has gone out, and a large reply never exists twice in memory.
  Discard check;
  BufferedFile out(STDOUT_FILENO);
  if (append(check, value)) append(out, value);
  else out.append(fallbackReply);
  out.flush();
  // _Exit rather than exit: the reply may come from a completion thread while the main thread
  // waits in the run loop, and running static destructors under it would race with that wait.
  std::_Exit(0);
}

void failure(std::string_view message) { finish(errorReply(message)); }

}  // namespace tavori
