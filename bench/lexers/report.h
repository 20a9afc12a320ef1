/* The report that bench/'s comparison lexers print, shared by the re2c and the flex lexer: the
   token lines, "end of line" and "error token! '...'", the decoding of a quoted literal's escapes,
   and the loading of the input.  Written for plain C so that each lexer is one C file after its
   generator has run. */
#ifndef BENCH_LEXERS_REPORT_H
#define BENCH_LEXERS_REPORT_H

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
  kTokenIdentifier = 3,
  kTokenInteger = 4,
  kTokenFloat = 5,
  kTokenString = 6,
  kTokenChar = 7,
  kTokenLeftBrace = 8,
  kTokenRightBrace = 9,
};

enum { kOutSize = 1 << 16 };

static char out_buffer[kOutSize];
static size_t out_length;

static inline void WriteAll(const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(1, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) _exit(1);
    bytes += written;
    count -= (size_t)written;
  }
}

static inline void FlushOut(void) {
  WriteAll(out_buffer, out_length);
  out_length = 0;
}

static inline void Out(const char* bytes, size_t count) {
  if (count > kOutSize - out_length) {
    FlushOut();
    if (count >= kOutSize) {
      WriteAll(bytes, count);
      return;
    }
  }
  memcpy(out_buffer + out_length, bytes, count);
  out_length += count;
}

static inline void OutByte(char byte) {
  if (out_length == kOutSize) FlushOut();
  out_buffer[out_length++] = byte;
}

#define BENCH_OUT_LITERAL(text) Out(text, sizeof(text) - 1)

static inline void ReportEndOfLine(void) { BENCH_OUT_LITERAL("end of line\n"); }

static inline void ReportToken(int type, const char* text, size_t length) {
  static const char kPrefix[] = "tokentype = 0, token = ";
  enum { kPrefixLength = sizeof kPrefix - 1, kDigit = 12 };
  if (kOutSize - out_length < kPrefixLength + length + 1) {
    FlushOut();
    if (kOutSize < kPrefixLength + length + 1) {  // a token longer than the buffer
      char prefix[sizeof kPrefix];
      memcpy(prefix, kPrefix, sizeof kPrefix);
      prefix[kDigit] = (char)('0' + type);
      WriteAll(prefix, kPrefixLength);
      WriteAll(text, length);
      OutByte('\n');
      return;
    }
  }
  char* at = out_buffer + out_length;
  memcpy(at, kPrefix, kPrefixLength);
  at[kDigit] = (char)('0' + type);
  memcpy(at + kPrefixLength, text, length);
  at[kPrefixLength + length] = '\n';
  out_length += kPrefixLength + length + 1;
}

static inline void ReportError(const char* text, size_t length) {
  BENCH_OUT_LITERAL("error token! '");
  Out(text, length);
  BENCH_OUT_LITERAL("'\n");
}

/* The byte an escape stands for: the escape of "0" gives NUL, which ends the token's text. */
static inline char Unescape(char byte) {
  switch (byte) {
    case '0': return '\0';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return byte;
  }
}

/* A literal's content, begin to end without its quotes, decoded up to the first NUL it decodes
   to, as the report prints it.  A backslash as the last byte (an unterminated literal) adds
   nothing.  Calls `emit` on each run of bytes and returns the decoded length. */
typedef void (*Emit)(const char*, size_t);

static inline size_t Decode(const char* begin, const char* end, Emit emit) {
  size_t length = 0;
  while (begin < end) {
    const char* slash = memchr(begin, '\\', (size_t)(end - begin));
    const char* run_end = slash != NULL ? slash : end;
    if (emit != NULL) emit(begin, (size_t)(run_end - begin));
    length += (size_t)(run_end - begin);
    if (slash == NULL || slash + 1 >= end) break;
    char byte = Unescape(slash[1]);
    if (byte == '\0') break;
    if (emit != NULL) emit(&byte, 1);
    length += 1;
    begin = slash + 2;
  }
  return length;
}

static inline void ReportString(const char* begin, const char* end) {
  BENCH_OUT_LITERAL("tokentype = 6, token = ");
  Decode(begin, end, Out);
  OutByte('\n');
}

static inline void ReportLiteralError(const char* begin, const char* end) {
  BENCH_OUT_LITERAL("error token! '");
  Decode(begin, end, Out);
  BENCH_OUT_LITERAL("'\n");
}

/* A closed character literal: a token when its content measures one byte, else an error.
   Returns whether it was a token (an error abandons the rest of the line). */
static inline int ReportChar(const char* begin, const char* end) {
  if (Decode(begin, end, NULL) != 1) {
    ReportLiteralError(begin, end);
    return 0;
  }
  BENCH_OUT_LITERAL("tokentype = 7, token = ");
  Decode(begin, end, Out);
  OutByte('\n');
  return 1;
}

/* Where the next line starts: past the first CR, LF or CR LF at or after `at`, or `limit`. */
static inline const char* SkipLine(const char* at, const char* limit) {
  for (; at < limit; ++at) {
    if (*at == '\n') return at + 1;
    if (*at == '\r') return at + 1 < limit && at[1] == '\n' ? at + 2 : at + 1;
  }
  return limit;
}

static inline void Fatal(const char* message) {
  Out(message, strlen(message));
  FlushOut();
  exit(1);
}

/* The input's bytes followed by one NUL (at *length); a fatal message when it cannot be opened
   or read, as tokscan prints them. */
static inline char* LoadFile(const char* path, size_t* length) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) Fatal("Couldn't open input file\n");
  struct stat status;
  size_t capacity = fstat(fd, &status) == 0 && status.st_size > 0 ? (size_t)status.st_size : 0;
  capacity += 1 << 16;
  char* text = malloc(capacity);
  size_t used = 0;
  for (;;) {
    if (text == NULL) Fatal("Out of memory\n");
    if (capacity - used < 2) text = realloc(text, capacity *= 2);
    if (text == NULL) Fatal("Out of memory\n");
    ssize_t got = read(fd, text + used, capacity - used - 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fatal("Couldn't read input file\n");
    if (got == 0) break;
    used += (size_t)got;
  }
  close(fd);
  text[used] = '\0';
  *length = used;
  return text;
}

#endif
