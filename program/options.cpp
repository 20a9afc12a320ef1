#include "options.h"

#include <getopt.h>

#include <array>
#include <cstddef>
#include <optional>

#include "threads.h"
#include "tokscan/version.h"

namespace tokscan {
namespace {

constexpr std::string_view kProgramVersion = kVersion;

constexpr std::string_view kTryHelp = "Try 'tokscan --help' for more information.\n";

constexpr std::string_view kUsageText =
    "Usage: tokscan [OPTION]... FILE\n"
    "  or:  tokscan [OPTION]... --each FILE...\n"
    "  or:  tokscan [OPTION]... --files0-from=LIST\n"
    "  or:  tokscan [OPTION]... --files-from=LIST\n"
    "Report the tokens of FILE line by line on standard output: identifiers,\n"
    "integer and floating literals, string and character literals, and braces,\n"
    "with \"end of line\" after each line and \"error token! '...'\" for a\n"
    "malformed token.\n"
    "\n"
    "Options come before FILE.  Every argument after FILE is ignored, options\n"
    "included: 'tokscan f.c --help' reports f.c.  '--' ends the options, so\n"
    "'tokscan -- --name' reports the file --name (as 'tokscan ./--name' does);\n"
    "'-' and '-x' are file names, not options.\n"
    "  --format=FORMAT     report (default) or jsonl (JSON Lines); also\n"
    "                      --format FORMAT\n"
    "  --each              every argument after the options is a FILE\n"
    "  --files0-from=LIST  report the files named in LIST, each name ended by\n"
    "                      a NUL byte; LIST - is standard input\n"
    "  --files-from=LIST   the same, one name a line\n"
    "  --progress          a status line on standard error: for FILE the bytes\n"
    "                      read, for many files the files done too\n"
    "  --summary           in place of the report, each file's counts: bytes,\n"
    "                      lines, tokens, errors and each type's entries; for\n"
    "                      a list, their total after the last file\n"
    "  --top=N             with --summary, the N most frequent identifiers\n"
    "                      (N from 1 to 1000000, or all for every one): in\n"
    "                      the total of a list, or in the summary of one FILE\n"
    "  --help              print this help and exit\n"
    "  --version           print the version and exit\n"
    "An option may be shortened to a prefix that names it alone (--vers).\n"
    "The first of --help and --version wins.\n"
    "\n"
    "Environment:\n"
    "  TOKSCAN_THREADS     number of threads, 1 to 1024 (unset or empty: the\n"
    "                      CPUs the process may run on)\n"
    "\n"
    "Exit status:\n"
    "  0  the report was written (also with no arguments, which does nothing)\n"
    "  1  a fatal message: a file cannot be opened or read, memory ran out,\n"
    "     or the report cannot be written\n"
    "  2  a usage error: an unknown or ambiguous option, an unknown format,\n"
    "     no FILE after the options, a FILE beside a list, or a\n"
    "     TOKSCAN_THREADS value out of range\n"
    "\n"
    "Full documentation: man tokscan\n";

// The long options' codes, as getopt_long returns them: past every byte, so
// that none is taken for a short option or for getopt_long's '?' and ':'.
enum OptionCode : int {
  kFormatOption = 256,
  kEachOption,
  kFiles0FromOption,
  kFilesFromOption,
  kProgressOption,
  kSummaryOption,
  kTopOption,
  kHelpOption,
  kVersionOption,
};

// '+': the options end at the first argument that is not one, nothing is
// reordered.  ':': a missing value is told apart from an unknown option.
constexpr const char* kShortOptions = "+:";

constexpr std::array<option, 10> kLongOptions = {{
    {"format", required_argument, nullptr, kFormatOption},
    {"each", no_argument, nullptr, kEachOption},
    {"files0-from", required_argument, nullptr, kFiles0FromOption},
    {"files-from", required_argument, nullptr, kFilesFromOption},
    {"progress", no_argument, nullptr, kProgressOption},
    {"summary", no_argument, nullptr, kSummaryOption},
    {"top", required_argument, nullptr, kTopOption},
    {"help", no_argument, nullptr, kHelpOption},
    {"version", no_argument, nullptr, kVersionOption},
    {nullptr, 0, nullptr, 0},
}};

// What a missing value of the option with `code` should have been.
std::string_view ValueHint(int code) {
  switch (code) {
    case kFormatOption: return "report or jsonl";
    case kTopOption: return "a count from 1 to 1000000, or all";
    default: return "a file of names, - for standard input";
  }
}

std::string LongName(int code) {
  for (const option& entry : kLongOptions) {
    if (entry.name != nullptr && entry.val == code) {
      return std::string("--") + entry.name;
    }
  }
  return "--?";
}

// An argument as a usage error quotes it.  Control bytes are written as
// \xHH so that the message stays one line whatever the argument holds.
std::string Quoted(std::string_view argument) {
  constexpr std::array<char, 16> kHexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string quoted = "'";
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      quoted += "\\x";
      quoted += kHexDigits[byte >> 4U];
      quoted += kHexDigits[byte & 0xfU];
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// `lines` (the first without the program's name, each but the last without
// its line feed) as a usage error.
CommandLine UsageError(const std::string& lines) {
  CommandLine options;
  options.action = Action::UsageError;
  options.error = "tokscan: " + lines + "\n" + std::string(kTryHelp);
  return options;
}

// Why getopt_long refused `argument`, which names no option or, as a
// prefix, several.
CommandLine UnknownOption(std::string_view argument) {
  const std::string_view name = argument.substr(2, argument.find('=') - 2);
  std::string possibilities;
  std::size_t matches = 0;
  for (const option& entry : kLongOptions) {
    if (entry.name != nullptr && std::string_view(entry.name).starts_with(name)) {
      possibilities += " '--" + std::string(entry.name) + "'";
      ++matches;
    }
  }
  if (matches > 1) {
    return UsageError("option " + Quoted(argument) +
                      " is ambiguous; possibilities:" + possibilities);
  }
  return UsageError("unknown option " + Quoted(argument));
}

// Whether `argument` would be taken for short options, which tokscan has
// none of: "-x" is a path, as "-" is.
bool LooksShort(const char* argument) {
  return argument[0] == '-' && argument[1] != '-' && argument[1] != '\0';
}

// The index of the next argument getopt_long looks at (0 means 1: not
// started yet).
int NextIndex() { return optind == 0 ? 1 : optind; }

std::optional<OutputFormat> FormatNamed(std::string_view name) {
  if (name == "report") {
    return OutputFormat::Report;
  }
  if (name == "jsonl") {
    return OutputFormat::Jsonl;
  }
  return std::nullopt;
}

std::string_view ListOptionName(ListFormat list) {
  return list == ListFormat::NulSeparated ? "--files0-from" : "--files-from";
}

// The arguments after the options: the path, --each's files, or none beside
// a list.  `first` indexes the first of them.
CommandLine WithOperands(CommandLine options, int argc, const char* const* argv, int first) {
  if (options.top > 0 && !options.summary) {
    return UsageError("--top needs --summary");
  }
  if (options.list != ListFormat::None) {
    if (options.each) {
      return UsageError("--each cannot be combined with " +
                        std::string(ListOptionName(options.list)));
    }
    if (first < argc) {
      return UsageError("extra operand " + Quoted(argv[first]) +
                        "\nfile operands cannot be combined with " +
                        std::string(ListOptionName(options.list)));
    }
    return options;
  }
  if (options.each) {
    if (first == argc) {
      return UsageError("no FILE after --each");
    }
    options.files.assign(argv + first, argv + argc);
    return options;
  }
  if (first < argc) {
    options.path = argv[first];
  } else if (first > 1) {
    return UsageError("no FILE after the options");
  }
  return options;
}

}  // namespace

CommandLine ParseOptions(int argc, const char* const* argv) {
  CommandLine options;
  if (argc <= 1) {
    return options;
  }
  // getopt_long takes the vector as writable only to reorder it, which "+"
  // turns off.
  char* const* arguments = const_cast<char* const*>(argv);
  opterr = 0;
  optind = 0;  // a fresh start, whatever an earlier call left
  while (NextIndex() < argc && !LooksShort(argv[NextIndex()])) {
    const int code = ::getopt_long(argc, arguments, kShortOptions, kLongOptions.data(), nullptr);
    switch (code) {
      case -1: return WithOperands(options, argc, argv, NextIndex());
      case kFormatOption:
        if (const std::optional<OutputFormat> format = FormatNamed(optarg)) {
          options.format = *format;
          break;
        }
        return UsageError("unknown format " + Quoted(optarg) + " (report or jsonl)");
      case kEachOption: options.each = true; break;
      case kFiles0FromOption:
      case kFilesFromOption:
        options.listPath = optarg;
        options.list =
            code == kFiles0FromOption ? ListFormat::NulSeparated : ListFormat::LineSeparated;
        break;
      case kProgressOption: options.progress = true; break;
      case kSummaryOption: options.summary = true; break;
      case kTopOption:
        if (std::string_view(optarg) == "all") {
          options.top = kEveryIdentifier;
          break;
        }
        if (const std::optional<std::size_t> top = ParseCount(optarg, kMostTop)) {
          options.top = *top;
          break;
        }
        return UsageError("invalid count " + Quoted(optarg) + " for --top (1 to 1000000, or all)");
      case kHelpOption: options.action = Action::Help; return options;
      case kVersionOption: options.action = Action::Version; return options;
      case ':':
        return UsageError("option '" + LongName(optopt) + "' needs a value (" +
                          std::string(ValueHint(optopt)) + ")");
      default:
        if (optopt != 0) {
          return UsageError("option '" + LongName(optopt) + "' doesn't allow an argument");
        }
        return UnknownOption(argv[optind - 1]);
    }
  }
  return WithOperands(options, argc, argv, NextIndex());
}

std::string_view UsageText() { return kUsageText; }

std::string VersionLine() { return "tokscan " + std::string(kProgramVersion) + "\n"; }

}  // namespace tokscan
