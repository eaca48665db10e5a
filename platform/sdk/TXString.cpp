/*
 * Converts between the UTF-8 text a TXString stores and UTF-16 or 8-bit input, trims blanks and
 * formats printf-style. Each conversion walks the text one code point at a time through DecodeUtf8
 * and AppendUtf8, and anything malformed becomes U+FFFD instead of failing.
 */
#include "TXString.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes cp as one to four UTF-8 bytes, chosen by its range; for example U+00E9 gives 0xC0|3 =
// 0xC3, then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one code point at text[i], advancing i; malformed input gives U+FFFD
// and consumes one byte.
char32_t DecodeUtf8(const std::string& text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // The lead byte needs its continuation bytes at i+1 to i+extra, so a sequence cut off at the end
  // of the text stops here.
  if (i + static_cast<std::size_t>(extra) >= text.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k <= extra; ++k) {
    const unsigned char c = byte(i + k);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and surrogates; for example 0xC0 0x80 decodes to
  // 0, below min 0x80, so only 0xC0 is consumed and the 0x80 then gives its own U+FFFD.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += extra + 1;
  return cp;
}

}  // namespace

TXString TXString::FromUTF16(const std::u16string& units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // Joins a high and a low surrogate: 0xD83D with 0xDE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = U+1F600.
        const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
        AppendUtf8(out, cp);
        ++i;
      } else {
        AppendUtf8(out, kReplacement);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return TXString(std::move(out));
}

TXString TXString::From8Bit(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) AppendUtf8(out, static_cast<unsigned char>(c));
  return TXString(std::move(out));
}

std::u16string TXString::ToUTF16() const {
  std::u16string out;
  out.reserve(text_.size());
  std::size_t i = 0;
  while (i < text_.size()) {
    const char32_t cp = DecodeUtf8(text_, i);
    // Code points past U+FFFF split back into a surrogate pair: U+1F600 gives 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

TXString& TXString::TrimLeft() {
  const std::size_t start = text_.find_first_not_of(" \t");
  // When the text is only blanks, find_first_not_of gives npos and the whole text is erased.
  text_.erase(0, start == std::string::npos ? text_.size() : start);
  return *this;
}

TXString& TXString::TrimRight() {
  const std::size_t end = text_.find_last_not_of(" \t");
  text_.erase(end == std::string::npos ? 0 : end + 1);
  return *this;
}

TXString& TXString::Trim() { return TrimLeft().TrimRight(); }

TXString TXString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // This first pass only measures the length; va_copy is needed because it uses up a list that the
  // second pass still reads.
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  // A negative result (a formatting error) or zero leaves the text empty.
  if (needed > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    out.assign(buffer.data(), static_cast<std::size_t>(needed));
  }
  va_end(args);
  return TXString(std::move(out));
}
