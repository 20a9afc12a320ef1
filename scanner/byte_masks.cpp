// The three ways of classifying a 64-byte block (byte_masks.h), and the
// choice among them.  The AVX2 functions carry the target themselves, so
// the rest of the program is built for the baseline processor and runs
// where AVX2 does not; they are called only where the processor has it.

#include "byte_masks.h"

#include <atomic>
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
};

constexpr std::array<std::uint8_t, 256> MakeMaskCodes() {
  std::array<std::uint8_t, 256> codes{};
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    codes[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(
        (IsIdentifierByte(byte) ? CodeIdentifier : 0) |
        (IsStartStopByte(byte) ? CodeStartStop : 0) |
        (IsStringStopByte(byte) ? CodeStringStop : 0) | (IsDigitByte(byte) ? CodeDigit : 0) |
        (IsHexDigitByte(byte) ? CodeHexDigit : 0));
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

void ClassifyByWords(const unsigned char* block, BlockMasks* masks) {
  BlockMasks out{0, 0, 0, 0, 0};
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
  }
  *masks = out;
}

#if defined(TOKSCAN_MASKS_X86)

// Both vector widths test a part's ranges alike: a range of one byte by
// equality; a wider one as a signed comparison after moving its low end to
// -128, so that the range is the values below -128 + its size.  Each
// block's masks are then unions of the parts' bits.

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
};

constexpr void AddParts(BlockMasks* out, std::size_t shift, const Parts& parts) {
  const std::uint64_t identifier = parts.digit | parts.letterOrUnderscore;
  out->identifier |= identifier << shift;
  out->startStop |= (identifier | parts.lineStop | parts.tokenStop) << shift;
  out->stringStop |= (parts.lineStop | parts.escapeStop) << shift;
  out->digit |= parts.digit << shift;
  out->hexDigit |= (parts.digit | parts.hexLetter) << shift;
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

void ClassifyBySse2(const unsigned char* block, BlockMasks* masks) {
  BlockMasks out{0, 0, 0, 0, 0};
  for (std::size_t lane = 0; lane < 4; ++lane) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * lane));
    AddParts(&out, 16 * lane,
             {Bits128<IsDigitByte>(bytes), Bits128<IsLetterOrUnderscoreByte>(bytes),
              Bits128<IsHexLetterByte>(bytes), Bits128<IsLineStopByte>(bytes),
              Bits128<IsTokenStopByte>(bytes), Bits128<IsEscapeStopByte>(bytes)});
  }
  *masks = out;
}

// ---- AVX2: two 32-byte lanes ----

[[gnu::target("avx2")]] inline __m256i InRange256(__m256i bytes, ByteRange range) {
  if (range.low == range.high) {
    return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(range.low)));
  }
  const __m256i moved = _mm256_add_epi8(bytes, _mm256_set1_epi8(ToLowest(range)));
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(SignedLimit(range)), moved);
}

template <const auto& kRanges, std::size_t... I>
[[gnu::target("avx2")]] inline __m256i Members256(__m256i bytes,
                                                  std::index_sequence<I...> /*ranges*/) {
  return (_mm256_setzero_si256() | ... | InRange256(bytes, kRanges[I]));
}

template <BytePredicate In>
[[gnu::target("avx2")]] inline std::uint64_t Bits256(__m256i bytes) {
  constexpr const auto& kRanges = kRangesOf<In>;
  const __m256i in = Members256<kRanges>(bytes, std::make_index_sequence<kRanges.size()>());
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(in));
}

[[gnu::target("avx2")]] void ClassifyByAvx2(const unsigned char* block, BlockMasks* masks) {
  BlockMasks out{0, 0, 0, 0, 0};
  for (std::size_t lane = 0; lane < 2; ++lane) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * lane));
    AddParts(&out, 32 * lane,
             {Bits256<IsDigitByte>(bytes), Bits256<IsLetterOrUnderscoreByte>(bytes),
              Bits256<IsHexLetterByte>(bytes), Bits256<IsLineStopByte>(bytes),
              Bits256<IsTokenStopByte>(bytes), Bits256<IsEscapeStopByte>(bytes)});
  }
  *masks = out;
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
