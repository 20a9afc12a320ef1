#pragma once

#include <string>
#include <string_view>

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

// What the command line asks for.
struct Options {
  Action action;        // what to do
  OutputFormat format;  // the report's format, for Action::Run
  const char* path;     // the file to report; null when none was given
  std::string error;    // for Action::UsageError, the one line to print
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
