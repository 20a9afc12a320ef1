#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tokscan/tokscan.h"  // kEveryIdentifier

namespace tokscan {

enum class OutputFormat {
  Report,  // the report lines, "tokentype = %d, token = %s\n" and the rest
  Jsonl,   // one JSON object per report line
};

enum class Action {
  Run,         // report `path`, the `files` or the list's files; nothing when none is given
  Help,        // print the usage text
  Version,     // print the version line
  UsageError,  // print `error` on standard error and end with status 2
};

// How the names in a list of files are ended.
enum class ListFormat { None, NulSeparated, LineSeparated };

// What the command line asks for.  At most one of `path`, `each` and `list`
// is given: a run reports one file, the files of the command line or the
// files of a list.
struct CommandLine {
  Action action = Action::Run;                 // what to do
  OutputFormat format = OutputFormat::Report;  // the report's format, for Action::Run
  const char* path = nullptr;      // the one file to report; null with --each, a list or none
  std::string error;               // for Action::UsageError, the lines to print
  std::vector<const char*> files;  // --each: every argument after the options, in order
  bool each = false;               // --each was given
  // --files0-from / --files-from: the list's path ("-": standard input)
  const char* listPath = nullptr;
  ListFormat list = ListFormat::None;
  bool progress = false;  // --progress
  bool summary = false;   // --summary: each file's summary in place of its report
  std::size_t top = 0;    // --top=N: the N most frequent identifiers in the summary; 0: none
};

// The largest N --top=N takes.
inline constexpr std::size_t kMostTop = 1'000'000;

// Reads the arguments in order, as getopt_long does without reordering them.
// The options come first: arguments that start with "--", with their values
// ("--format=jsonl" or "--format jsonl"), each a whole name or a prefix that
// names one option alone.  The first argument that is not an option ends
// them, and so does "--" (which is dropped); "-" and "-x" are not options.
// Then the first argument is the path and the rest are ignored, or, with
// --each, every argument is a file.  --help and --version end the reading:
// the first of them wins.  A usage error (an unknown or ambiguous option, a
// missing or unknown value, no path after options, a path beside a list,
// --each beside a list or with no file) ends the reading too; its message is
// "tokscan: ..." lines, the last "Try 'tokscan --help' for more
// information.".  When --format, --files0-from or --files-from is given more
// than once, the last one counts (the two list options are one setting).  No
// arguments at all: Action::Run with no path.  Every path points into argv.
CommandLine ParseOptions(int argc, const char* const* argv);

// The text --help prints: the usage, the options, the environment and the
// exit statuses.
std::string_view UsageText();

// The line --version prints: "tokscan VERSION\n".
std::string VersionLine();

}  // namespace tokscan
