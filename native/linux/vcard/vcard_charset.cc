/*
 * Decodes the bytes of vCard files and values into UTF-8. Quoted-printable and UTF-16 input go
 * through free functions that take whatever they are given, while a declared charset goes through
 * an ICU converter that can refuse the value. That path runs from bytes to UTF-16 units to UTF-8,
 * and keeps its converter and unit buffer between calls, so one decoder serves one caller at a
 * time.
 */
#include "native/linux/vcard/vcard_charset.h"

#include <unicode/ustring.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "common/ascii.h"
#include "native/linux/vcard/vcard_lines.h"

namespace tavori::linux_platform {

namespace {

// Does not check its argument, so callers must keep surrogates out. U+00E9 takes the second
// branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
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

}  // namespace

// Clears the output first, so `text` must not view `out`. "=C3=A9" becomes two bytes, while a
// trailing "=4" is too short to be a sequence and is copied.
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

void decodeUtf16(std::string_view bytes, bool bigEndian, std::string& out) {
  out.clear();
  // A two-byte unit becomes at most three bytes of UTF-8, hence one and a half times the input.
  out.reserve(bytes.size() + bytes.size() / 2);
  auto unit = [&](std::size_t at) -> char32_t {
    auto first = static_cast<unsigned char>(bytes[at]);
    auto second = static_cast<unsigned char>(bytes[at + 1]);
    return bigEndian ? char32_t{first} << 8 | second : char32_t{second} << 8 | first;
  };
  std::size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    char32_t c = unit(at);
    // A pair joins ten bits from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. If
    // the second unit is no low surrogate, it is not consumed, so a line end after a lone half
    // survives.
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

bool CharsetDecoder::decode(std::string_view charset, std::string_view bytes, std::string& out) {
  // The limit keeps the byte count and the first buffer's size within ICU's int32_t lengths.
  if (!open(charset) || bytes.size() > INT32_MAX / 2) return false;
  UConverter* converter = converter_.get();
  auto size = static_cast<int32_t>(bytes.size());
  UErrorCode status = U_ZERO_ERROR;
  units_.resize(bytes.size() + 1);
  int32_t length = ucnv_toUChars(converter, units_.data(), static_cast<int32_t>(units_.size()),
                                 bytes.data(), size, &status);
  // On overflow ICU still returns the full length needed, so the second attempt fits.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // A byte may stand for more than one UTF-16 unit (a character beyond the first plane).
    status = U_ZERO_ERROR;
    units_.resize(static_cast<std::size_t>(length) + 1);
    ucnv_reset(converter);
    length = ucnv_toUChars(converter, units_.data(), static_cast<int32_t>(units_.size()),
                           bytes.data(), size, &status);
  }
  // Reset comes before the failure check, so that a value that stops midway leaves no shift state
  // for the next one.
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

bool CharsetDecoder::open(std::string_view charset) {
  if (!converter_ || !equalsIgnoringAsciiCase(charset, name_)) {
    name_.assign(charset);
    // Dropped before the checks, so a refused name cannot leave the previous set's converter in
    // use under the new name.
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
    // ICU's default callback substitutes bytes it cannot map; stopping makes them an error that
    // decode() sees.
    ucnv_setToUCallBack(converter_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    if (U_FAILURE(status)) converter_.reset();
  }
  return converter_ != nullptr;
}

}  // namespace tavori::linux_platform
