#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tokscan {

enum class OutputFormat {
  Report,  // the report lines, "tokentype = %d, token = %s\n" and the rest
  Jsonl,   // one JSON object per report line
};

enum class Action {
  Run,         // report `path`, or do nothing when there is no path
  Help,        // print the usage text
  Version,     // print the version line
  UsageError,  // print `error` on standard error and end with status 2
};

// How the names in a list of files are ended.
enum class ListFormat { None, NulSeparated, LineSeparated };

// What the command line asks for.
struct Options {
  Action action = Action::Run;                 // what to do
  OutputFormat format = OutputFormat::Report;  // the report's format, for Action::Run
  const char* path = nullptr;                  // the file to report; null when none was given
  std::string error;                           // for Action::UsageError, the one line to print
  std::vector<const char*> files;              // --each: every argument after the options
  bool each = false;                           // --each was given
  const char* listPath = nullptr;              // --files0-from / --files-from ("-": standard input)
  ListFormat list = ListFormat::None;
  bool progress = false;  // --progress
};

// Reads the arguments in order.  An argument that starts with "--" and comes
// before the path is an option; the first that does not is the path, and
// nothing after it is looked at, so a file named "--x" is given as "./--x",
// and "-" or "-x" is a path.  --help and --version end the reading: the
// first of them wins.  An unknown option, a --format value other than
// "report" or "jsonl", or options with no path after them is a usage error,
// which ends the reading too.  When --format is given more than once, the
// last one counts.  No arguments at all: Action::Run with no path.
Options ParseOptions(int argc, const char* const* argv);

// The text --help prints: the usage, the options, the environment and the
// exit statuses.
std::string_view UsageText();

// The line --version prints: "tokscan VERSION\n".
std::string VersionLine();

}  // namespace tokscan
