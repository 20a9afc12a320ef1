#include "options.h"

#include <array>
#include <cstddef>

#include "tokscan/version.h"

namespace tokscan {
namespace {

constexpr std::string_view kProgramVersion = kVersion;

constexpr std::string_view kOptionPrefix = "--";
constexpr std::string_view kFormatPrefix = "--format=";

constexpr std::string_view kUsageText =
    "Usage: tokscan [OPTION] FILE\n"
    "Report the tokens of FILE line by line on standard output: identifiers,\n"
    "integer and floating literals, string and character literals, and braces,\n"
    "with \"end of line\" after each line and \"error token! '...'\" for a\n"
    "malformed token.\n"
    "\n"
    "Options come before FILE; arguments after FILE are ignored.\n"
    "  --format=FORMAT  report (default) or jsonl (JSON Lines)\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "The first of --help and --version wins.  A file whose name starts with\n"
    "\"--\" is given as ./--name.\n"
    "\n"
    "Environment:\n"
    "  TOKSCAN_THREADS  number of threads, 1 to 1024\n"
    "                   (default: the CPUs the process may run on)\n"
    "\n"
    "Exit status:\n"
    "  0  the report was written (also with no arguments, which does nothing)\n"
    "  1  a fatal message: the file cannot be opened or read, memory ran out,\n"
    "     or the report cannot be written\n"
    "  2  a usage error: an unknown option or format, no FILE after the\n"
    "     options, or a TOKSCAN_THREADS value out of range\n"
    "\n"
    "Full documentation: man tokscan\n";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// An argument as the usage error quotes it.  Control bytes are written as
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

Options UsageErrorOptions(const std::string& message) {
  Options options;
  options.action = Action::UsageError;
  options.error = "tokscan: " + message + "\n";
  return options;
}

}  // namespace

Options ParseOptions(int argc, const char* const* argv) {
  Options options;
  bool sawOption = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!StartsWith(argument, kOptionPrefix)) {
      if (options.each) {
        options.files.assign(argv + i, argv + argc);
        return options;
      }
      options.path = argv[i];
      return options;
    }
    sawOption = true;
    if (argument == "--help") {
      options.action = Action::Help;
      return options;
    }
    if (argument == "--version") {
      options.action = Action::Version;
      return options;
    }
    if (StartsWith(argument, kFormatPrefix)) {
      const std::string_view format = argument.substr(kFormatPrefix.size());
      if (format == "report") {
        options.format = OutputFormat::Report;
      } else if (format == "jsonl") {
        options.format = OutputFormat::Jsonl;
      } else {
        return UsageErrorOptions("unknown format " + Quoted(format) + " (report or jsonl)");
      }
      continue;
    }
    if (argument == "--each" || argument == "--progress") {
      (argument == "--each" ? options.each : options.progress) = true;
      continue;
    }
    if (StartsWith(argument, "--files0-from=") || StartsWith(argument, "--files-from=")) {
      options.list = argument[7] == '0' ? ListFormat::NulSeparated : ListFormat::LineSeparated;
      options.listPath = argv[i] + argument.find('=') + 1;
      continue;
    }
    if (argument == "--format") {
      return UsageErrorOptions("option '--format' needs a value (report or jsonl)");
    }
    return UsageErrorOptions("unknown option " + Quoted(argument));
  }
  if (sawOption && options.list == ListFormat::None && !options.each) {
    return UsageErrorOptions("no FILE after the options");
  }
  return options;
}

std::string_view UsageText() { return kUsageText; }

std::string VersionLine() { return "tokscan " + std::string(kProgramVersion) + "\n"; }

}  // namespace tokscan
