#include "native/core/reply.h"

#include "common/ascii.h"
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

/// Standard output through a buffer, so that records of a few dozen bytes each go out in writes
/// of many kilobytes.
class StandardOutput : public ReplyOutput {
 public:
  void write(std::string_view text) override {
    if (text.size() > sizeof buffer_ - used_) {
      writeAll({buffer_, used_});
      used_ = 0;
      if (text.size() >= sizeof buffer_) return writeAll(text);
    }
    text.copy(buffer_ + used_, text.size());
    used_ += text.size();
  }
  void end() override {
    writeAll({buffer_, used_});
    used_ = 0;
    // _Exit rather than exit: the reply may come from a completion thread while the main thread
    // waits in the run loop, and running static destructors under it would race with that wait.
    std::_Exit(0);
  }

 private:
  void writeAll(std::string_view bytes) {
    while (!bytes.empty() && !failed_) {
      ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) failed_ = true;  // the host went away: the reply cannot be delivered
      else bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  bool failed_ = false;
  std::size_t used_ = 0;
  char buffer_[65536];
};

/// Appends `text` as a JSON string; false when it is not well-formed UTF-8.
bool appendString(std::string& out, std::string_view text) {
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
            out += hexDigit(byte >> 4);
            out += hexDigit(byte);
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

bool appendNumber(std::string& out, const Json& value) {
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

bool append(std::string& out, const Json& value) {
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
    default: return false;  // binary values and discarded parses have no JSON form
  }
}

}  // namespace

std::optional<std::string> serializeReply(const Json& value) {
  std::string out;
  if (!append(out, value)) return std::nullopt;
  return out;
}

Json errorReply(std::string_view message) { return Json{{"error", message}}; }

ReplyOutput& standardOutput() {
  static StandardOutput output;
  return output;
}

void finish(ReplyOutput& out, const Json& value) {
  std::optional<std::string> text = serializeReply(value);
  out.write(text ? std::string_view(*text) : fallbackReply);
  out.end();
}

void finish(const Json& value) {
  finish(standardOutput(), value);
  std::abort();  // standard output's end never returns
}

RecordText::RecordText(std::string& out) : out_(out) { out_ += '{'; }

void RecordText::key(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  appendString(out_, key);
  out_ += ':';
}

RecordText& RecordText::text(std::string_view key, std::string_view value) {
  this->key(key);
  writable_ = appendString(out_, value) && writable_;
  return *this;
}

RecordText& RecordText::flag(std::string_view key, bool value) {
  this->key(key);
  out_ += value ? "true" : "false";
  return *this;
}

bool RecordText::close() {
  out_ += '}';
  return writable_;
}

void RecordsReply::begin() {
  if (std::exchange(started_, true)) return;
  std::string head = "{";
  appendString(head, key_);
  head += ":[";
  out_.write(head);
}

void RecordsReply::close() {
  ended_ = true;
  out_.end();
}

void RecordsReply::add(std::string_view records) {
  if (ended_ || records.empty()) return;
  if (started_) out_.write(",");
  begin();
  out_.write(records);
}

void RecordsReply::finish(const Json& after) {
  if (ended_) return;
  begin();
  std::string tail = "]";
  for (const auto& [key, value] : after.items()) {
    tail += ',';
    appendString(tail, key);
    tail += ':';
    if (!append(tail, value)) return close();  // cut short: the host never sees a whole reply
  }
  tail += '}';
  out_.write(tail);
  close();
}

void RecordsReply::fail(std::string_view message) {
  if (ended_) return;
  if (!started_) {
    ended_ = true;
    return tavori::finish(out_, errorReply(message));
  }
  close();
}

void RecordsReply::unwritable() { fail(fallbackMessage); }

void RecordsReply::end(const CommandResult& outcome) {
  if (outcome) return finish(*outcome);
  fail(outcome.error().message);
}

void failure(std::string_view message) { finish(errorReply(message)); }

}  // namespace tavori
