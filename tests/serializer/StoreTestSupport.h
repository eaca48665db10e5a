// Shared helpers of the data store tests: a simulated host installed as gSDK
// with a document-level object to carry nodes, and builders of node bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "DataSerializerSimple.h"
#include "ISDK.h"
#include "SimHandle.h"
#include "SimSDK.h"

// Readable failure messages.
inline void PrintTo(const TXString& text, std::ostream* out) {
  *out << '"' << text.GetStdString() << '"';
}

namespace StoreTest {

using Bytes = std::vector<Uint8>;
using VWFC::Tools::VWDataSerializerSimple;

constexpr OSType kStoreTag = MakeOSType('K', 'S', 'k', 's');

// "00 0A ff" -> bytes; blanks are ignored.
inline Bytes Hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<Uint8>(high * 16 + digit));
      high = -1;
    }
  }
  return out;
}

inline void Append16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<Uint8>(v));
  out.push_back(static_cast<Uint8>(v >> 8));
}
inline void Append32(Bytes& out, std::uint32_t v) {
  Append16(out, v & 0xFFFF);
  Append16(out, v >> 16);
}

// The stored form of a text: mark, UTF-16 units little-endian, 0 unit.
inline Bytes TextBytes(std::u16string_view units) {
  Bytes out = {0xFF, 0xFE};
  for (const char16_t u : units) Append16(out, u);
  Append16(out, 0);
  return out;
}

// A group record to build node bytes from. A slot of no bytes is written as
// an empty slot (count 1, byte 00); `length` overrides the computed length.
struct Record {
  Record(std::uint16_t record_id, std::vector<Bytes> record_slots = {},
         std::vector<Record> record_children = {}, std::optional<std::uint32_t> record_length = {})
      : id(record_id),
        slots(std::move(record_slots)),
        children(std::move(record_children)),
        length(record_length) {}
  std::uint16_t id = 0;
  std::vector<Bytes> slots;
  std::vector<Record> children;
  std::optional<std::uint32_t> length;
};

inline Bytes Encode(const Record& record) {
  Bytes out;
  Append16(out, record.id);
  Append32(out, 0);
  for (const Bytes& slot : record.slots) {
    if (slot.empty()) {
      Append32(out, 1);
      out.push_back(0);
    } else {
      Append32(out, static_cast<std::uint32_t>(slot.size()));
      out.insert(out.end(), slot.begin(), slot.end());
    }
  }
  Append32(out, 0);
  for (const Record& child : record.children) {
    const Bytes bytes = Encode(child);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  const std::uint32_t length = record.length.value_or(static_cast<std::uint32_t>(out.size()));
  for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<Uint8>(length >> (8 * i));
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A simulated host installed as gSDK, with a document-level object.
class StoreFixture : public ::testing::Test {
 public:
  void SetUp() override {
    previous_ = gSDK;
    gSDK = &host_;
  }
  void TearDown() override { gSDK = previous_; }

  MCObjectHandle Owner() { return SimHost::ToHandle(&document_object_); }
  SimHost::SimTaggedNodes& Nodes() { return host_; }

  MCObjectHandle Plant(const Bytes& payload) {
    return host_.AttachTaggedNode(Owner(), kStoreTag, payload);
  }
  std::vector<MCObjectHandle> StoreNodes() { return host_.TaggedNodesOf(Owner(), kStoreTag); }
  // The payload of the only store node; fails the test when there is not exactly one.
  Bytes OnlyPayload() {
    const auto nodes = StoreNodes();
    EXPECT_EQ(nodes.size(), 1u);
    return nodes.empty() ? Bytes{} : host_.TaggedNodePayload(nodes.front());
  }

  // What the adapter does for one key.
  std::optional<TXString> ReadValue(Uint64 index) {
    VWDataSerializerSimple store(Owner(), kStoreTag);
    if (!store.Load()) return std::nullopt;
    TXString value = store.GetValueTXString({1, -1}, index, TXString());
    if (value.IsEmpty()) return std::nullopt;
    return value;
  }
  void WriteValue(Uint64 index, const TXString& value) {
    VWDataSerializerSimple store(Owner(), kStoreTag);
    store.Load();
    store.SetValueTXString({1, -1}, index, value);
    store.Save(false);
  }
  void ClearValues() {
    VWDataSerializerSimple store(Owner(), kStoreTag);
    store.Load();
    store.Clear();
    store.Save(false);
  }

  SimHost::SimSDK host_;
  SimHost::SimObjectBase document_object_{-1};
  VectorWorks::ISDK* previous_ = nullptr;
};

}  // namespace StoreTest
