// The byte-level side of the vCard reader: quoted-printable values, UTF-16 files, and the
// charsets older exports declare on their lines, all turned into UTF-8 before a value is read.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <unicode/ucnv.h>

namespace tavori::linux_platform {

/// Decodes =XX sequences; an "=" without two hex digits after it stays as it is.
void decodeQuotedPrintable(std::string_view text, std::string& out);

/// A UTF-16 file after its byte-order mark, as UTF-8. A unit that is no character (a lone
/// surrogate, an odd last byte) becomes a byte that is never UTF-8, so that the line holding it
/// is skipped like any other line that is not text, and the rest of the file is read.
void decodeUtf16(std::string_view bytes, bool bigEndian, std::string& out);

bool isUtf8Name(std::string_view charset);

/// Turns text of a declared character set into UTF-8 with ICU's converters, strictly: bytes that
/// are not a character of that set fail the value instead of becoming replacement characters, so
/// a wrong declaration costs a line, never a name silently garbled. Keeps the last converter
/// open, as a file declares the same set on line after line.
class CharsetDecoder {
 public:
  /// False when `charset` is unknown or `bytes` do not decode in it.
  bool decode(std::string_view charset, std::string_view bytes, std::string& out);

 private:
  struct Close {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
  };

  bool open(std::string_view charset);

  std::string name_;
  std::unique_ptr<UConverter, Close> converter_;
  std::u16string units_;
};

}  // namespace tavori::linux_platform
