/*
 * Computes a 64-bit hash of a byte string with one of four routines picked by length: up to 16
 * bytes, 17 to 32, 33 to 64, and longer. Every routine reads input through Fetch64 and Fetch32, so
 * the result does not depend on host byte order or alignment. Each routine ends by mixing through
 * Hash128to64 or ShiftMix with the multiplier constants. No state is shared between calls.
 */
#include "SyncSnapshotHash.h"

#include <cstring>
#include <utility>

namespace LXSync {
namespace {

using u64 = std::uint64_t;
using u32 = std::uint32_t;

constexpr u64 k0 = 0xC3A5C85C97CB3127ULL;
constexpr u64 k1 = 0xB492B66FBE98F273ULL;
constexpr u64 k2 = 0x9AE16A3B2F90404FULL;
constexpr u64 k3 = 0xC949D7C7509E6557ULL;
constexpr u64 kMul = 0x9DDFEA08EB382D69ULL;

// Byte p[0] lands in the lowest 8 bits and p[7] in the top 8, so the word is read little-endian on
// any host without an aligned load; eight bytes from p must be readable.
u64 Fetch64(const unsigned char* p) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

u32 Fetch32(const unsigned char* p) {
  u32 v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Shift 0 is handled apart because val << 64 is undefined behaviour; Rotate(v, 0) returns v
// unchanged.
u64 Rotate(u64 val, int shift) { return shift == 0 ? val : ((val >> shift) | (val << (64 - shift))); }

// Only called with 1 <= shift <= 63.
u64 RotateByAtLeast1(u64 val, int shift) { return (val >> shift) | (val << (64 - shift)); }

u64 ShiftMix(u64 val) { return val ^ (val >> 47); }

// Each of the two rounds multiplies by kMul and then xors in the word shifted right by 47, so the
// high bits feed back into the low ones.
u64 Hash128to64(u64 low, u64 high) {
  u64 a = (low ^ high) * kMul;
  a ^= (a >> 47);
  u64 b = (high ^ a) * kMul;
  b ^= (b >> 47);
  b *= kMul;
  return b;
}

u64 HashLen16(u64 u, u64 v) { return Hash128to64(u, v); }

u64 HashLen0to16(const unsigned char* s, std::size_t len) {
  if (len > 8) {
    const u64 a = Fetch64(s);
    const u64 b = Fetch64(s + len - 8);
    // For 9 to 16 bytes the two 8-byte reads overlap: for len 10 they cover bytes 0..7 and 2..9.
    // Because len is 9 to 16 here, the rotate shift stays within 1..63.
    return HashLen16(a, RotateByAtLeast1(b + len, static_cast<int>(len))) ^ b;
  }
  if (len >= 4) {
    const u64 a = Fetch32(s);
    const u32 shifted = static_cast<u32>(a << 3);  // cut to 32 bits
    return HashLen16(len + static_cast<u64>(shifted), Fetch32(s + len - 4));
  }
  if (len > 0) {
    const unsigned char a = s[0];
    // For 1 to 3 bytes this takes the first, middle and last byte. With len 1 all three are s[0],
    // and with len 2 b and c are both s[1].
    const unsigned char b = s[len >> 1];
    const unsigned char c = s[len - 1];
    const u32 y = static_cast<u32>(a) + (static_cast<u32>(b) << 8);
    const u32 z = static_cast<u32>(len) + (static_cast<u32>(c) << 2);
    return ShiftMix(y * k2 ^ z * k3) * k2;
  }
  // Empty input reads no bytes and returns k2 as it stands.
  return k2;
}

u64 HashLen17to32(const unsigned char* s, std::size_t len) {
  const u64 a = Fetch64(s) * k1;
  const u64 b = Fetch64(s + 8);
  // The last 16 bytes overlap the first 16 when len < 32: for len 20 the reads cover bytes 12..19
  // and 4..11.
  const u64 c = Fetch64(s + len - 8) * k2;
  const u64 d = Fetch64(s + len - 16) * k0;
  return HashLen16(Rotate(a - b, 43) + Rotate(c, 30) + d, a + Rotate(b ^ k3, 20) - c + len);
}

std::pair<u64, u64> WeakHashLen32WithSeeds(u64 w, u64 x, u64 y, u64 z, u64 a, u64 b) {
  a += w;
  b = Rotate(b + a + z, 21);
  const u64 c = a;
  a += x;
  a += y;
  b += Rotate(a, 44);
  return {a + z, b + c};
}

std::pair<u64, u64> WeakHashLen32WithSeeds(const unsigned char* s, u64 a, u64 b) {
  return WeakHashLen32WithSeeds(Fetch64(s), Fetch64(s + 8), Fetch64(s + 16), Fetch64(s + 24), a, b);
}

// Hashes the first 32 bytes into (vf, vs) and the last 32 into (wf, ws), which overlap when len <
// 64. It then crosses the halves, vf with ws and wf with vs.
u64 HashLen33to64(const unsigned char* s, std::size_t len) {
  u64 z = Fetch64(s + 24);
  u64 a = Fetch64(s) + (len + Fetch64(s + len - 16)) * k0;
  u64 b = Rotate(a + z, 52);
  u64 c = Rotate(a, 37);
  a += Fetch64(s + 8);
  c += Rotate(a, 7);
  a += Fetch64(s + 16);
  const u64 vf = a + z;
  const u64 vs = b + Rotate(a, 31) + c;
  a = Fetch64(s + 16) + Fetch64(s + len - 32);
  z += Fetch64(s + len - 8);  // the first half's z is kept and added to
  b = Rotate(a + z, 52);
  c = Rotate(a, 37);
  a += Fetch64(s + len - 24);
  c += Rotate(a, 7);
  a += Fetch64(s + len - 16);
  const u64 wf = a + z;
  const u64 ws = b + Rotate(a, 31) + c;
  const u64 r = ShiftMix((vf + ws) * k2 + (wf + vs) * k0);
  return ShiftMix(r * k0 + vs) * k2;
}

}  // namespace

std::uint64_t SnapshotHash64(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t len = text.size();
  if (len <= 32) {
    if (len <= 16) return HashLen0to16(s, len);
    return HashLen17to32(s, len);
  }
  if (len <= 64) return HashLen33to64(s, len);

  // Over 64 bytes: the first bytes, the last 64 bytes and every full 64-byte
  // block in between.
  u64 x = Fetch64(s);
  // The seeds come from the tail (y from len-16, z from len-56, v from the last 64 bytes, w from
  // the last 32). The tail is therefore covered even though the loop below only walks whole blocks
  // from the start.
  u64 y = Fetch64(s + len - 16) ^ k1;
  u64 z = Fetch64(s + len - 56) ^ k0;
  std::pair<u64, u64> v = WeakHashLen32WithSeeds(s + len - 64, len, y);
  std::pair<u64, u64> w = WeakHashLen32WithSeeds(s + len - 32, len * k1, k0);
  z += ShiftMix(v.second) * k1;
  x = Rotate(z + x, 39) * k1;
  y = Rotate(y, 33) * k1;

  // Gives the bytes in whole 64-byte blocks before the last byte. Len 100 gives 99 & ~63 = 64, one
  // pass; len 128 gives 64, one pass; len 129 gives 128, two passes. Since len > 64 here, at least
  // one pass runs, which the do-while relies on.
  len = (len - 1) & ~static_cast<std::size_t>(63);
  do {
    x = Rotate(x + y + v.first + Fetch64(s + 16), 37) * k1;
    y = Rotate(y + v.second + Fetch64(s + 48), 42) * k1;
    x ^= w.second;
    y ^= v.first;
    z = Rotate(z ^ w.first, 33);
    v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
    w = WeakHashLen32WithSeeds(s + 32, z + w.second, y);
    // Swapping z and x after each block makes the two accumulators trade roles, so the result
    // depends on the order of the blocks.
    std::swap(z, x);
    s += 64;
    len -= 64;
  } while (len != 0);
  return HashLen16(HashLen16(v.first, w.first) + ShiftMix(y) * k1 + z,
                   HashLen16(v.second, w.second) + x);
}

}  // namespace LXSync
