// Byte layout of the drawing data store, shared by its reader and writer.
//
// The store lives in one tagged data node of the host:
//
//   node:   [host header: 84 bytes, the host's own] [root group record]
//
// Every group record, the root's and each child's, has the same form; all
// integers are unsigned little-endian:
//
//   record: id       : 2 bytes   group identifier (the root is written as 0)
//           length   : 4 bytes   whole record, these 6 bytes, the slots, the
//                                terminator and every child record included
//           slots    : per slot, index 0 first:  count n : 4 bytes, then n bytes
//           0        : 4 bytes   terminator (a count of 0 never holds a value)
//           children : child records in order; their lengths add up exactly
//                      to what remains of `length`
//
// An empty slot and a value of 0 bytes are both written as count 1 and the
// byte 0x00. Indices, names and kinds are not stored: a slot's index is its
// position among the group's entries.
//
// A text value is the mark FF FE (0xFEFF), its UTF-16 code units
// little-endian, and a 0 unit: 2*L + 4 bytes for L units. A value not starting
// with the mark is read as 8-bit text of its first n - 1 bytes up to a 0 byte.
//
// The empty store is the 10 bytes 00 00 0A 00 00 00 00 00 00 00.
//
// A node over kMaxNodeSize is refused before any of it is read. The reader
// accepts a record only when every count and every value lies
// within the bytes available to it, the terminator ends within the declared
// length, every child lies within both, and nesting stays within
// kMaxGroupDepth records; anything else fails the whole read.
#pragma once

#include <cstddef>

#include "SDKTypes.h"

namespace VWFC::Tools::DataSerializerFormat {

// Bytes of the host's header at the start of a node; the store never touches them.
constexpr Uint64 kNodeHeaderSize = 84;
// Object type of a node that may carry the store's data.
constexpr Sint16 kDataNodeType = 76;

constexpr Uint64 kIdSize = 2;
constexpr Uint64 kCountSize = 4;
constexpr Uint64 kRecordHeaderSize = kIdSize + kCountSize;         // 6
constexpr Uint64 kMinRecordSize = kRecordHeaderSize + kCountSize;  // 10
constexpr Uint32 kTerminator = 0;
// An empty slot (or a 0-byte value) is written as this one byte with count 1.
constexpr Uint8 kEmptySlotByte = 0x00;
constexpr Uint64 kEmptySlotSize = kCountSize + 1;  // 5

// Text values: the byte-order mark, bytes FF FE.
constexpr Uint8 kTextMark0 = 0xFF;
constexpr Uint8 kTextMark1 = 0xFE;
constexpr Uint64 kTextOverhead = 4;  // mark and 0 unit

// The largest node the reader accepts, host header included (1 MiB). The
// store holds a few short texts; a larger node is refused unread, since
// reading costs many times a node's size in memory.
constexpr Uint64 kMaxNodeSize = Uint64{1} << 20;
// The largest record length the 4-byte field can hold.
constexpr Uint64 kMaxRecordLength = 0xFFFFFFFFull;
// Records nested deeper than this (the root counting as 1) fail the read.
// The plug-in itself uses two levels.
constexpr int kMaxGroupDepth = 64;

inline Uint16 ReadUint16(const Uint8* p) {
  return static_cast<Uint16>(static_cast<Uint16>(p[0]) | (static_cast<Uint16>(p[1]) << 8));
}

inline Uint32 ReadUint32(const Uint8* p) {
  return static_cast<Uint32>(p[0]) | (static_cast<Uint32>(p[1]) << 8) |
         (static_cast<Uint32>(p[2]) << 16) | (static_cast<Uint32>(p[3]) << 24);
}

inline void WriteUint16(Uint8* p, Uint16 value) {
  p[0] = static_cast<Uint8>(value);
  p[1] = static_cast<Uint8>(value >> 8);
}

inline void WriteUint32(Uint8* p, Uint32 value) {
  p[0] = static_cast<Uint8>(value);
  p[1] = static_cast<Uint8>(value >> 8);
  p[2] = static_cast<Uint8>(value >> 16);
  p[3] = static_cast<Uint8>(value >> 24);
}

}  // namespace VWFC::Tools::DataSerializerFormat
