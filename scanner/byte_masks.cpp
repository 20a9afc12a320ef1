// The three ways of classifying a 64-byte block (byte_masks.h), and the
// choice among them.  The AVX2 functions carry the target themselves, so
// the rest of the program is built for the baseline processor and runs
// where AVX2 does not; they are called only where the processor has it.

#include "byte_masks.h"

#include <atomic>
#include <initializer_list>
#include <utility>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define TOKSCAN_MASKS_X86 1
#endif

namespace tokscan {
namespace {

// ---- 64-bit words: a code byte per input byte, its bits gathered ----

enum MaskCode : std::uint8_t {
  CodeIdentifier = 1U << 0,
  CodeStartStop = 1U << 1,
  CodeStringStop = 1U << 2,
  CodeDigit = 1U << 3,
  CodeHexDigit = 1U << 4,
  CodeLineEnd = 1U << 5,
};

constexpr std::array<std::uint8_t, 256> MakeMaskCodes() {
  std::array<std::uint8_t, 256> codes{};
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    codes[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(
        (IsIdentifierByte(byte) ? CodeIdentifier : 0) |
        (IsStartStopByte(byte) ? CodeStartStop : 0) |
        (IsStringStopByte(byte) ? CodeStringStop : 0) | (IsDigitByte(byte) ? CodeDigit : 0) |
        (IsHexDigitByte(byte) ? CodeHexDigit : 0) | (IsLineEndByte(byte) ? CodeLineEnd : 0));
  }
  return codes;
}

constexpr std::array<std::uint8_t, 256> kMaskCodes = MakeMaskCodes();

// Bit `bit` of each of the word's eight code bytes, as eight bits in byte
// order: the multiplication moves byte i's bit to bit 56 + i, and no two
// partial products meet.
constexpr std::uint64_t GatherBits(std::uint64_t codes, unsigned bit) {
  constexpr std::uint64_t kLowBits = 0x0101010101010101U;
  constexpr std::uint64_t kGather = 0x0102040810204080U;
  return (((codes >> bit) & kLowBits) * kGather) >> 56U;
}

inline void ClassifyBlockByWords(const unsigned char* block, BlockMasks* masks) {
  BlockMasks out{0, 0, 0, 0, 0, 0};
  for (std::size_t word = 0; word < kMaskBlock / 8; ++word) {
    std::uint64_t codes = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      codes |= std::uint64_t{kMaskCodes[block[8 * word + i]]} << (8 * i);
    }
    const unsigned shift = static_cast<unsigned>(8 * word);
    out.identifier |= GatherBits(codes, 0) << shift;
    out.startStop |= GatherBits(codes, 1) << shift;
    out.stringStop |= GatherBits(codes, 2) << shift;
    out.digit |= GatherBits(codes, 3) << shift;
    out.hexDigit |= GatherBits(codes, 4) << shift;
    out.lineEnd |= GatherBits(codes, 5) << shift;
  }
  *masks = out;
}

void ClassifyByWords(const unsigned char* block, std::size_t count, BlockMasks* masks) {
  for (std::size_t i = 0; i < count; ++i) {
    ClassifyBlockByWords(block + kMaskBlock * i, masks + i);
  }
}

#if defined(TOKSCAN_MASKS_X86)

// Each block's masks are unions of the parts' bits (AddParts).  SSE2 tests
// a part's ranges: a range of one byte by equality; a wider one as a signed
// comparison after moving its low end to -128, so that the range is the
// values below -128 + its size.  AVX2 looks the parts up by nibble.

constexpr char SignedLimit(ByteRange range) {
  return static_cast<char>(-128 + (range.high - range.low) + 1);
}

constexpr char ToLowest(ByteRange range) { return static_cast<char>(0x80 - range.low); }

// The parts' bits of one lane, `shift` bits into the block.
struct Parts {
  std::uint64_t digit;
  std::uint64_t letterOrUnderscore;
  std::uint64_t hexLetter;
  std::uint64_t lineStop;
  std::uint64_t tokenStop;
  std::uint64_t escapeStop;
  std::uint64_t lineEnd;  // within lineStop, a mask of its own
};

constexpr void AddParts(BlockMasks* out, std::size_t shift, const Parts& parts) {
  const std::uint64_t identifier = parts.digit | parts.letterOrUnderscore;
  out->identifier |= identifier << shift;
  out->startStop |= (identifier | parts.lineStop | parts.tokenStop) << shift;
  out->stringStop |= (parts.lineStop | parts.escapeStop) << shift;
  out->digit |= parts.digit << shift;
  out->hexDigit |= (parts.digit | parts.hexLetter) << shift;
  out->lineEnd |= parts.lineEnd << shift;
}

// ---- SSE2: four 16-byte lanes ----

inline __m128i InRange128(__m128i bytes, ByteRange range) {
  if (range.low == range.high) {
    return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(range.low)));
  }
  const __m128i moved = _mm_add_epi8(bytes, _mm_set1_epi8(ToLowest(range)));
  return _mm_cmpgt_epi8(_mm_set1_epi8(SignedLimit(range)), moved);
}

template <const auto& kRanges, std::size_t... I>
inline __m128i Members128(__m128i bytes, std::index_sequence<I...> /*ranges*/) {
  return (_mm_setzero_si128() | ... | InRange128(bytes, kRanges[I]));
}

template <BytePredicate In>
inline std::uint64_t Bits128(__m128i bytes) {
  constexpr const auto& kRanges = kRangesOf<In>;
  const __m128i in = Members128<kRanges>(bytes, std::make_index_sequence<kRanges.size()>());
  return static_cast<std::uint16_t>(_mm_movemask_epi8(in));
}

inline void ClassifyBlockBySse2(const unsigned char* block, BlockMasks* masks) {
  BlockMasks out{0, 0, 0, 0, 0, 0};
  for (std::size_t lane = 0; lane < 4; ++lane) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * lane));
    AddParts(&out, 16 * lane,
             {Bits128<IsDigitByte>(bytes), Bits128<IsLetterOrUnderscoreByte>(bytes),
              Bits128<IsHexLetterByte>(bytes), Bits128<IsLineStopByte>(bytes),
              Bits128<IsTokenStopByte>(bytes), Bits128<IsEscapeStopByte>(bytes),
              Bits128<IsLineEndByte>(bytes)});
  }
  *masks = out;
}

void ClassifyBySse2(const unsigned char* block, std::size_t count, BlockMasks* masks) {
  for (std::size_t i = 0; i < count; ++i) {
    ClassifyBlockBySse2(block + kMaskBlock * i, masks + i);
  }
}

// ---- AVX2: two 32-byte lanes ----

// AVX2 looks each byte's parts up by its two nibbles instead: a part is a
// union of products (a set of low nibbles under a set of high nibbles, one
// product for each distinct set of low nibbles its high nibbles have), each
// product a bit in two 16-entry tables, one indexed by the low nibble and
// one by the high.  A byte is in the product whose bit both its entries
// hold.  The parts' products take two pairs of tables.
struct NibbleTables {
  std::array<std::array<std::uint8_t, 16>, 2> low;   // bits of the products, by low nibble
  std::array<std::array<std::uint8_t, 16>, 2> high;  // by high nibble
  std::array<std::array<std::uint8_t, 2>, 7> part;   // each part's bits, in each pair
};

// The parts, and the line ends for a mask of their own (inside the line
// stops: products may overlap, as each has its own bit).
constexpr std::array<BytePredicate, 7> kParts = {
    IsDigitByte,     IsLetterOrUnderscoreByte, IsHexLetterByte, IsLineStopByte,
    IsTokenStopByte, IsEscapeStopByte,         IsLineEndByte};

// The low nibbles under the high nibble `high` whose bytes `In` holds.
constexpr std::uint16_t LowNibblesOf(BytePredicate in, unsigned high) {
  std::uint16_t lows = 0;
  for (unsigned low = 0; low < 16; ++low) {
    if (in(static_cast<unsigned char>(high << 4U | low))) {
      lows = static_cast<std::uint16_t>(lows | 1U << low);
    }
  }
  return lows;
}

// Fills the tables; false if the products need more than the pairs' bits.
constexpr bool FillNibbleTables(NibbleTables* tables) {
  std::size_t bit = 0;
  for (std::size_t part = 0; part < kParts.size(); ++part) {
    std::uint16_t done = 0;  // the high nibbles in a product already
    for (unsigned high = 0; high < 16; ++high) {
      const std::uint16_t lows = LowNibblesOf(kParts[part], high);
      if (lows == 0 || (static_cast<unsigned>(done) >> high & 1U) != 0) {
        continue;
      }
      if (bit == 16) {
        return false;
      }
      const std::size_t pair = bit / 8;
      const auto mark = static_cast<std::uint8_t>(1U << (bit % 8));
      for (unsigned other = high; other < 16; ++other) {
        if (LowNibblesOf(kParts[part], other) == lows) {
          done = static_cast<std::uint16_t>(done | 1U << other);
          tables->high[pair][other] |= mark;
        }
      }
      for (unsigned low = 0; low < 16; ++low) {
        if ((lows >> low & 1U) != 0) {
          tables->low[pair][low] |= mark;
        }
      }
      tables->part[part][pair] |= mark;
      ++bit;
    }
  }
  return true;
}

constexpr bool NibbleTablesHoldTheParts() {
  NibbleTables tables{};
  return FillNibbleTables(&tables);
}
static_assert(NibbleTablesHoldTheParts(), "the parts need more than two pairs of nibble tables");

constexpr NibbleTables MakeNibbleTables() {
  NibbleTables tables{};
  (void)FillNibbleTables(&tables);
  return tables;
}

constexpr NibbleTables kNibbleTables = MakeNibbleTables();

[[gnu::target("avx2")]] inline __m256i Broadcast16(const std::array<std::uint8_t, 16>& table) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

// Each mask's bits in the two pairs: the union of its parts' (AddParts
// names which), so that a mask is one lookup's test, not a union of parts
// gathered from six.
struct MaskBits {
  std::array<std::uint8_t, 2> identifier;
  std::array<std::uint8_t, 2> startStop;
  std::array<std::uint8_t, 2> stringStop;
  std::array<std::uint8_t, 2> digit;
  std::array<std::uint8_t, 2> hexDigit;
  std::array<std::uint8_t, 2> lineEnd;
};

constexpr std::array<std::uint8_t, 2> UnionOf(std::initializer_list<std::size_t> parts) {
  std::array<std::uint8_t, 2> bits{};
  for (const std::size_t part : parts) {
    bits[0] = static_cast<std::uint8_t>(bits[0] | kNibbleTables.part[part][0]);
    bits[1] = static_cast<std::uint8_t>(bits[1] | kNibbleTables.part[part][1]);
  }
  return bits;
}

// The parts by their index in kParts, as AddParts unites them.
constexpr MaskBits kMaskBits = {UnionOf({0, 1}), UnionOf({0, 1, 3, 4}), UnionOf({3, 5}),
                                UnionOf({0}),    UnionOf({0, 2}),       UnionOf({6})};

// The bits of the lane's bytes that hold any of `bits`, from the two
// pairs' lookups.
[[gnu::target("avx2")]] inline std::uint64_t LaneBits(__m256i first, __m256i second,
                                                      const std::array<std::uint8_t, 2>& bits) {
  const __m256i in =
      _mm256_or_si256(_mm256_and_si256(first, _mm256_set1_epi8(static_cast<char>(bits[0]))),
                      _mm256_and_si256(second, _mm256_set1_epi8(static_cast<char>(bits[1]))));
  const __m256i out = _mm256_cmpeq_epi8(in, _mm256_setzero_si256());
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(out)) & 0xFFFFFFFFU;
}

[[gnu::target("avx2")]] inline void ClassifyBlockByAvx2(const unsigned char* block,
                                                        BlockMasks* masks) {
  const __m256i lowFirst = Broadcast16(kNibbleTables.low[0]);
  const __m256i lowSecond = Broadcast16(kNibbleTables.low[1]);
  const __m256i highFirst = Broadcast16(kNibbleTables.high[0]);
  const __m256i highSecond = Broadcast16(kNibbleTables.high[1]);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  BlockMasks out{0, 0, 0, 0, 0, 0};
  for (std::size_t lane = 0; lane < 2; ++lane) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * lane));
    const __m256i low = _mm256_and_si256(bytes, nibble);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
    const __m256i first =
        _mm256_and_si256(_mm256_shuffle_epi8(lowFirst, low), _mm256_shuffle_epi8(highFirst, high));
    const __m256i second = _mm256_and_si256(_mm256_shuffle_epi8(lowSecond, low),
                                            _mm256_shuffle_epi8(highSecond, high));
    const std::size_t shift = 32 * lane;
    out.identifier |= LaneBits(first, second, kMaskBits.identifier) << shift;
    out.startStop |= LaneBits(first, second, kMaskBits.startStop) << shift;
    out.stringStop |= LaneBits(first, second, kMaskBits.stringStop) << shift;
    out.digit |= LaneBits(first, second, kMaskBits.digit) << shift;
    out.hexDigit |= LaneBits(first, second, kMaskBits.hexDigit) << shift;
    out.lineEnd |= LaneBits(first, second, kMaskBits.lineEnd) << shift;
  }
  *masks = out;
}

[[gnu::target("avx2")]] void ClassifyByAvx2(const unsigned char* block, std::size_t count,
                                            BlockMasks* masks) {
  for (std::size_t i = 0; i < count; ++i) {
    ClassifyBlockByAvx2(block + kMaskBlock * i, masks + i);
  }
}

#endif

// The width UseMaskWidth chose, or -1 for the best.
std::atomic<int> forcedWidth{-1};

}  // namespace

bool MaskWidthRuns(MaskWidth width) {
  switch (width) {
#if defined(TOKSCAN_MASKS_X86)
    case MaskWidth::Words:
    case MaskWidth::Sse2: return true;
    case MaskWidth::Avx2: {
      __builtin_cpu_init();  // may run before the constructors that would
      const bool avx2 = __builtin_cpu_supports("avx2");  // int with GCC, bool with clang
      return avx2;
    }
#else
    case MaskWidth::Words: return true;
    case MaskWidth::Sse2:
    case MaskWidth::Avx2: return false;
#endif
  }
  return false;
}

BlockClassifier ClassifierFor(MaskWidth width) {
  switch (width) {
    case MaskWidth::Words: break;
#if defined(TOKSCAN_MASKS_X86)
    case MaskWidth::Sse2: return ClassifyBySse2;
    case MaskWidth::Avx2: return ClassifyByAvx2;
#else
    case MaskWidth::Sse2:
    case MaskWidth::Avx2: break;
#endif
  }
  return ClassifyByWords;
}

MaskWidth BestMaskWidth() {
  if (MaskWidthRuns(MaskWidth::Avx2)) {
    return MaskWidth::Avx2;
  }
  return MaskWidthRuns(MaskWidth::Sse2) ? MaskWidth::Sse2 : MaskWidth::Words;
}

bool UseMaskWidth(MaskWidth width) {
  if (!MaskWidthRuns(width)) {
    return false;
  }
  forcedWidth.store(static_cast<int>(width), std::memory_order_relaxed);
  return true;
}

MaskWidth CurrentMaskWidth() {
  static const MaskWidth best = BestMaskWidth();
  const int forced = forcedWidth.load(std::memory_order_relaxed);
  return forced < 0 ? best : static_cast<MaskWidth>(forced);
}

BlockClassifier CurrentClassifier() { return ClassifierFor(CurrentMaskWidth()); }

}  // namespace tokscan
