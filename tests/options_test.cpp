#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace tokscan {
namespace {

void AppendQuoted(std::string* described, const char* argument) {
  // Appended piece by piece: GCC 12 warns (-Wrestrict, wrongly) on the
  // concatenation of a temporary with a literal here in Release builds.
  *described += '\'';
  *described += argument;
  *described += '\'';
}

// The options in one line: "run FORMAT PATH" (PATH "-" for none, so a path
// named "-" is written "'-'"), then " each 'F'..." for --each's files,
// " list0 'L'" or " lines 'L'" for a list and " progress"; or "help",
// "version" or "error MESSAGE".
std::string Described(const CommandLine& options) {
  switch (options.action) {
    case Action::Run: {
      std::string described = "run ";
      described += options.format == OutputFormat::Jsonl ? "jsonl" : "report";
      described += ' ';
      if (options.path == nullptr) {
        described += '-';
      } else {
        AppendQuoted(&described, options.path);
      }
      if (options.each) {
        described += " each";
      }
      for (const char* file : options.files) {
        described += ' ';
        AppendQuoted(&described, file);
      }
      if (options.list != ListFormat::None) {
        described += options.list == ListFormat::NulSeparated ? " list0 " : " lines ";
        AppendQuoted(&described, options.listPath);
      }
      if (options.progress) {
        described += " progress";
      }
      return described;
    }
    case Action::Help: return "help";
    case Action::Version: return "version";
    case Action::UsageError: return "error " + options.error;
  }
  return "action " + std::to_string(static_cast<int>(options.action));
}

struct Case {
  std::vector<std::string> arguments;  // after the program's name
  std::string options;                 // as Described writes them
};

void PrintTo(const Case& c, std::ostream* os) {
  for (const std::string& argument : c.arguments) {
    *os << '[' << argument << ']';
  }
}

CommandLine Parsed(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv = {"tokscan"};
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  argv.push_back(nullptr);
  CommandLine options = ParseOptions(static_cast<int>(argv.size() - 1), argv.data());
  // Every path lies in the arguments themselves (a whole one, or the value
  // after "--option="), not in a copy.
  std::vector<const char*> paths = options.files;
  paths.push_back(options.path);
  paths.push_back(options.listPath);
  for (const char* path : paths) {
    bool fromArgv = path == nullptr;
    for (const std::string& argument : arguments) {
      const char* first = argument.c_str();
      fromArgv = fromArgv || (std::less_equal<>()(first, path) &&
                              std::less_equal<>()(path, first + argument.size()));
    }
    EXPECT_TRUE(fromArgv) << "path does not point into argv";
  }
  return options;
}

class ParseCommandLine : public testing::TestWithParam<Case> {};

TEST_P(ParseCommandLine, GivesTheOptions) {
  EXPECT_EQ(Described(Parsed(GetParam().arguments)), GetParam().options);
}

// A usage error's lines, the Try line after them.
std::string Error(const std::string& lines) {
  return "error tokscan: " + lines + "\nTry 'tokscan --help' for more information.\n";
}

const Case kCases[] = {
    // Paths: the first argument that is not an option, whatever follows.
    {{}, "run report -"},
    {{"f.c"}, "run report 'f.c'"},
    {{"f.c", "g.c"}, "run report 'f.c'"},
    {{"f.c", "--help"}, "run report 'f.c'"},
    {{"f.c", "--frob"}, "run report 'f.c'"},
    {{"f.c", "--each", "g.c"}, "run report 'f.c'"},
    {{"-"}, "run report '-'"},
    {{"-x"}, "run report '-x'"},
    {{"-help"}, "run report '-help'"},
    {{"-x", "--help"}, "run report '-x'"},
    {{"./--help"}, "run report './--help'"},
    {{""}, "run report ''"},
    {{"-", "--help"}, "run report '-'"},
    {{"--format=jsonl", "-x"}, "run jsonl '-x'"},
    // "--" ends the options and is dropped; a second one is a path.
    {{"--", "f.c"}, "run report 'f.c'"},
    {{"--", "--help"}, "run report '--help'"},
    {{"--", "--"}, "run report '--'"},
    {{"--format=jsonl", "--", "--name", "g.c"}, "run jsonl '--name'"},
    {{"--"}, Error("no FILE after the options")},
    // Formats, as one argument or two.
    {{"--format=report", "f.c"}, "run report 'f.c'"},
    {{"--format=jsonl", "f.c"}, "run jsonl 'f.c'"},
    {{"--format", "jsonl", "f.c"}, "run jsonl 'f.c'"},
    {{"--format", "report", "f.c"}, "run report 'f.c'"},
    {{"--format=jsonl", "--format=report", "f.c"}, "run report 'f.c'"},
    {{"--format=report", "--format", "jsonl", "f.c"}, "run jsonl 'f.c'"},
    {{"--format=jsonl", "f.c", "--format=report"}, "run jsonl 'f.c'"},
    {{"--format=xml", "f.c"}, Error("unknown format 'xml' (report or jsonl)")},
    {{"--format=", "f.c"}, Error("unknown format '' (report or jsonl)")},
    {{"--format=JSONL", "f.c"}, Error("unknown format 'JSONL' (report or jsonl)")},
    {{"--format=jsonl ", "f.c"}, Error("unknown format 'jsonl ' (report or jsonl)")},
    {{"--format", "f.c"}, Error("unknown format 'f.c' (report or jsonl)")},
    {{"--format"}, Error("option '--format' needs a value (report or jsonl)")},
    // Prefixes that name one option alone.
    {{"--vers"}, "version"},
    {{"--v"}, "version"},
    {{"--h"}, "help"},
    {{"--fo=jsonl", "f.c"}, "run jsonl 'f.c'"},
    {{"--form", "jsonl", "f.c"}, "run jsonl 'f.c'"},
    {{"--e", "f.c"}, "run report - each 'f.c'"},
    {{"--files0=l"}, "run report - list0 'l'"},
    {{"--files-=l"}, "run report - lines 'l'"},
    {{"--p", "f.c"}, "run report 'f.c' progress"},
    {{"--f", "f.c"},
     Error("option '--f' is ambiguous; possibilities: '--format' '--files0-from' '--files-from'")},
    {{"--files=l"},
     Error("option '--files=l' is ambiguous; possibilities: '--files0-from' '--files-from'")},
    // Help and version: the first of them wins, and nothing after it counts.
    {{"--help"}, "help"},
    {{"--version"}, "version"},
    {{"--help", "--version"}, "help"},
    {{"--version", "--help"}, "version"},
    {{"--help", "f.c"}, "help"},
    {{"--help", "--frob"}, "help"},
    {{"--version", "--format=xml"}, "version"},
    {{"--format=jsonl", "--version"}, "version"},
    {{"--files0-from=l", "--help"}, "help"},
    // Everything else that starts with "--".
    {{"--frob", "f.c"}, Error("unknown option '--frob'")},
    {{"--frob", "--help"}, Error("unknown option '--frob'")},
    {{"--format=xml", "--help"}, Error("unknown format 'xml' (report or jsonl)")},
    {{"--helpx"}, Error("unknown option '--helpx'")},
    {{"--HELP"}, Error("unknown option '--HELP'")},
    {{"--help=1"}, Error("option '--help' doesn't allow an argument")},
    {{"--vers=2"}, Error("option '--version' doesn't allow an argument")},
    {{"--each=f.c"}, Error("option '--each' doesn't allow an argument")},
    {{"--formats=jsonl"}, Error("unknown option '--formats=jsonl'")},
    {{"---help"}, Error("unknown option '---help'")},
    // The message stays one line whatever bytes the argument holds.
    {{"--a\nb\tc\x7f"}, Error("unknown option '--a\\x0ab\\x09c\\x7f'")},
    {{"--format=\x1b[0m"}, Error("unknown format '\\x1b[0m' (report or jsonl)")},
    {{"--\xc3\xa9"}, Error("unknown option '--\xc3\xa9'")},
    // Options with no path after them.
    {{"--format=jsonl"}, Error("no FILE after the options")},
    {{"--format=report"}, Error("no FILE after the options")},
    {{"--progress"}, Error("no FILE after the options")},
    // --each: every argument after the options, options and "--" included.
    {{"--each", "f.c"}, "run report - each 'f.c'"},
    {{"--each", "f.c", "--help", "--", "-", "f.c"},
     "run report - each 'f.c' '--help' '--' '-' 'f.c'"},
    {{"--each", "--", "--name"}, "run report - each '--name'"},
    {{"--each", "--each", "f.c"}, "run report - each 'f.c'"},
    {{"--format", "jsonl", "--each", "--progress", "f.c", "g.c"},
     "run jsonl - each 'f.c' 'g.c' progress"},
    {{"--each"}, Error("no FILE after --each")},
    {{"--each", "--"}, Error("no FILE after --each")},
    // Lists: the last list option counts; no FILE beside them.
    {{"--files0-from=-"}, "run report - list0 '-'"},
    {{"--files-from", "names.txt"}, "run report - lines 'names.txt'"},
    {{"--files0-from", "--help"}, "run report - list0 '--help'"},
    {{"--files0-from=a", "--files-from=b"}, "run report - lines 'b'"},
    {{"--files-from=a", "--files0-from=b", "--"}, "run report - list0 'b'"},
    {{"--progress", "--format=jsonl", "--files0-from=-"}, "run jsonl - list0 '-' progress"},
    {{"--files0-from=-", "f.c"},
     Error("extra operand 'f.c'\nfile operands cannot be combined with --files0-from")},
    {{"--files-from=-", "--", "--x\ny"},
     Error("extra operand '--x\\x0ay'\nfile operands cannot be combined with --files-from")},
    {{"--files0-from"},
     Error("option '--files0-from' needs a value (a file of names, - for standard input)")},
    {{"--each", "--files-from=l", "f.c"}, Error("--each cannot be combined with --files-from")},
    {{"--files0-from=l", "--each"}, Error("--each cannot be combined with --files0-from")},
};
INSTANTIATE_TEST_SUITE_P(Options, ParseCommandLine, testing::ValuesIn(kCases));

TEST(ParseOptions, NoArgumentVectorAtAll) {
  const char* const argv[] = {nullptr};
  EXPECT_EQ(Described(ParseOptions(0, argv)), "run report -");
}

TEST(UsageText, NamesTheUsageOptionsAndManPage) {
  const std::string_view text = UsageText();
  for (const std::string_view part :
       {"tokscan [OPTION]... FILE", "--format=", "--each", "--files0-from=LIST",
        "--files-from=LIST", "--progress", "--help", "--version", "TOKSCAN_THREADS", "./--name",
        "'--' ends the options", "argument after FILE is ignored", "man tokscan"}) {
    EXPECT_NE(text.find(part), std::string_view::npos) << part;
  }
  EXPECT_EQ(text.back(), '\n');
}

TEST(VersionLine, IsTheProgramAndItsVersion) {
  const std::string line = VersionLine();
  ASSERT_GT(line.size(), std::string_view("tokscan \n").size());
  EXPECT_EQ(line.substr(0, 8), "tokscan ");
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

}  // namespace
}  // namespace tokscan
