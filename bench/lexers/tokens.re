/* bench-re2c FILE: tokscan's report of FILE from a re2c lexer, a yardstick for bench/run.
   Holds the whole text in memory with a NUL after it; the lexer is a direct-coded DFA that
   treats that NUL as the end of the text only where it stands at the limit, so a NUL inside a
   line is a byte like the others. */
#include <stdio.h>

#include "report.h"

/*!re2c
  re2c:define:YYCTYPE = "unsigned char";
  re2c:define:YYCURSOR = cursor;
  re2c:define:YYLIMIT = limit;
  re2c:yyfill:enable = 0;
  re2c:eof = 0;

  decimal = "0" | [1-9] [0-9]*;
  fraction = decimal "." [0-9]*;
  string_body = ([^"\\\r\n\x00] | "\\" [^\r\n\x00])*;
  char_body = ([^'\\\r\n\x00] | "\\" [^\r\n\x00])*;
*/

static void Scan(const char* cursor, const char* limit) {
  const char* token;
line_start:
  /* A NUL at a line's start ends the report; so does the NUL after the text. */
  if (*cursor == '\0') return;
in_line:
  token = cursor;
  /*!re2c
    $ { ReportEndOfLine(); return; }
    "\r\n" | "\r" | "\n" { ReportEndOfLine(); goto line_start; }
    "\x00" { ReportEndOfLine(); goto abandon; }

    [A-Za-z_] [A-Za-z0-9_]* {
      ReportToken(kTokenIdentifier, token, (size_t)(cursor - token));
      goto in_line;
    }
    decimal | "0" [xX] [0-9a-fA-F]* {
      ReportToken(kTokenInteger, token, (size_t)(cursor - token));
      goto in_line;
    }
    fraction | fraction [eE] [1-9+-] [0-9]* {
      ReportToken(kTokenFloat, token, (size_t)(cursor - token));
      goto in_line;
    }
    fraction [eE] { ReportError(token, (size_t)(cursor - token)); goto abandon; }
    "{" { ReportToken(kTokenLeftBrace, token, 1); goto in_line; }
    "}" { ReportToken(kTokenRightBrace, token, 1); goto in_line; }

    ["] string_body ["] { ReportString(token + 1, cursor - 1); goto in_line; }
    ["] string_body "\\"? { ReportLiteralError(token + 1, cursor); goto abandon; }
    ['] char_body ['] {
      if (ReportChar(token + 1, cursor - 1)) goto in_line;
      goto abandon;
    }
    ['] char_body "\\"? { ReportLiteralError(token + 1, cursor); goto abandon; }

    "/" [^/\r\n]* "/"? { ReportEndOfLine(); goto abandon; }
    [^A-Za-z0-9_"'/{}\r\n\x00]+ { goto in_line; }
  */
abandon:
  cursor = SkipLine(cursor, limit);
  goto line_start;
}

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  size_t length;
  const char* text = LoadFile(argv[1], &length);
  Scan(text, text + length);
  FlushOut();
  return 0;
}
