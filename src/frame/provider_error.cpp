/*
 * Builds and throws the providers' error messages. The throwing helpers format their text first,
 * then pass the joined or bare message through MessageText, so cleaning happens once, on the whole
 * message, just before the LoadDataError is made. The UTF-8 check below decides which bytes of it
 * are kept and which are escaped.
 */
#include "frame/provider_error.h"

#include <cstdarg>
#include <cstdint>

#include "frame/kept_texts.h"

namespace {

// Bytes of the well-formed UTF-8 sequence that starts at text[i], or 0.
size_t Utf8SequenceBytes(const std::string& text, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  // Leads 0xc0 and 0xc1 could only start overlong forms, and 0x80 to 0xbf are continuation bytes,
  // so all of them fall through to 0.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // no overlong form
    if (lead == 0xed) high = 0x9f;  // no surrogate
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // no overlong form
    if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads below: a sequence cut off by the end of the text counts as
  // malformed instead of being read past its end.
  if (i + length > text.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

// Trims the end first, then copies whole sequences and escapes what is left over. The bytes 'a',
// 0xe9, '\n' lose the newline, and 0xe9 with no continuation becomes the four characters \xe9, its
// digits taken from 14 and 9. Newlines inside the text stay, being valid one-byte sequences.
std::string MessageText(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' ')) --end;
  std::string out;
  out.reserve(end);
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < end;) {
    const size_t n = Utf8SequenceBytes(text, i);
    if (n && i + n <= end) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
    // Only one byte is skipped, so valid text after a bad lead survives: 0xe2 followed by '('
    // gives \xe2 and then '('.
    ++i;
  }
  return out;
}

std::string ProviderMessage(const char* sourceName, const std::string& file, const std::string& what) {
  std::string text;
  if (sourceName && *sourceName) {
    text += sourceName;
    text += ": ";
  }
  if (!file.empty()) {
    text += file;
    text += ": ";
  }
  text += what;
  return MessageText(text);
}

// Expects a row already known to be outside the file; it does not check this, and row 2 of 6 would
// still be called past the last variant. The negative test comes first, so row -1 of an empty file
// reads as nonexistent, not as past the end.
std::string RowOutsideText(long long row, long long variants) {
  if (row < 0) return string_snprintf("row %lld does not exist: rows count from 0", row);
  if (variants <= 0) return string_snprintf("row %lld is past the end: the file has no variants", row);
  if (variants == 1) return string_snprintf("row %lld is past the last variant: the file has 1 variant, row 0", row);
  return string_snprintf("row %lld is past the last variant: the file has %lld variants, rows 0 to %lld", row, variants,
                         variants - 1);
}

void throwProviderError(LoadDataErrorKind kind, const char* sourceName, const std::string& file,
                        const std::string& what) {
  throw LoadDataError(kind, ProviderMessage(sourceName, file, what));
}

void throwProviderErrorf(LoadDataErrorKind kind, const char* sourceName, const std::string& file, const char* fmt,
                         ...) {
  std::string what;
  va_list args;
  va_start(args, fmt);
  string_vsnprintf(fmt, args, what);
  va_end(args);
  throwProviderError(kind, sourceName, file, what);
}

void requireRowsMatchSamples(const char* sourceName, const char* dataLabel, int rowCount, const std::string& file,
                             uint32_t fileSamples) {
  // Both counts are widened to int64_t so that a rowCount of -1 cannot equal 4294967295 samples
  // through unsigned conversion.
  if (static_cast<int64_t>(rowCount) == static_cast<int64_t>(fileSamples)) return;
  const char* label = dataLabel && *dataLabel ? dataLabel : "model data";
  // The file argument is empty because the text names the file itself. The arguments after the
  // second fileSamples fill the kept text's own placeholders, so their order must follow that
  // macro.
  throwProviderErrorf(LoadDataInputError, sourceName, "",
                      "rowCount is %d, but %s has %u samples: pass %u, or choose samples with samples= "
                      "(" KEPT_ROWS_BUT_SAMPLES ")",
                      rowCount, file.c_str(), fileSamples, fileSamples, label, rowCount, file.c_str(),
                      static_cast<int>(fileSamples));
}

void throwFormatted(LoadDataErrorKind kind, const char* fmt, ...) {
  std::string text;
  va_list args;
  va_start(args, fmt);
  string_vsnprintf(fmt, args, text);
  va_end(args);
  throw LoadDataError(kind, MessageText(text));
}
