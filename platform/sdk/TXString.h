// The host SDK's text type, as the module uses it: UTF-8 in and out, UTF-16
// code units on request (the drawing data store keeps text as UTF-16).
// A lone UTF-16 surrogate decodes to U+FFFD; invalid UTF-8 bytes decode to
// U+FFFD as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TXString {
 public:
  TXString() = default;
  TXString(const char* utf8) : text_(utf8 ? utf8 : "") {}  // NOLINT(google-explicit-constructor)
  TXString(std::string utf8) : text_(std::move(utf8)) {}  // NOLINT(google-explicit-constructor)
  TXString(std::string_view utf8) : text_(utf8) {}        // NOLINT(google-explicit-constructor)

  static TXString FromUTF16(const std::u16string& units);
  // Text in the system's 8-bit encoding (taken as Latin-1 here).
  static TXString From8Bit(std::string_view bytes);

  const std::string& GetStdString() const { return text_; }
  const char* GetCharPtr() const { return text_.c_str(); }
  std::u16string ToUTF16() const;

  bool IsEmpty() const { return text_.empty(); }
  // Length in UTF-16 code units, as the host counts.
  std::size_t GetLength() const { return ToUTF16().size(); }
  std::size_t GetByteLength() const { return text_.size(); }

  // Removes spaces and tabs (only those) at both ends.
  TXString& Trim();
  TXString& TrimLeft();
  TXString& TrimRight();

  TXString& operator+=(const TXString& other) {
    text_ += other.text_;
    return *this;
  }
  friend TXString operator+(TXString left, const TXString& right) { return left += right; }
  friend bool operator==(const TXString& a, const TXString& b) { return a.text_ == b.text_; }
  friend bool operator!=(const TXString& a, const TXString& b) { return !(a == b); }
  friend bool operator<(const TXString& a, const TXString& b) { return a.text_ < b.text_; }

  // printf-style formatting.
  static TXString Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

 private:
  std::string text_;
};
