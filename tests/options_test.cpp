#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace tokscan {
namespace {

// The options in one line: "run FORMAT PATH" (PATH "-" for none, so a path
// named "-" is written "'-'"), "help", "version" or "error MESSAGE".
std::string Described(const Options& options) {
  switch (options.action) {
    case Action::Run: {
      std::string described = "run ";
      described += options.format == OutputFormat::Jsonl ? "jsonl" : "report";
      described += ' ';
      // Appended piece by piece: GCC 12 warns (-Wrestrict, wrongly) on the
      // concatenation of a temporary with a literal here in Release builds.
      if (options.path == nullptr) {
        described += '-';
      } else {
        described += '\'';
        described += options.path;
        described += '\'';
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

Options Parsed(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv = {"tokscan"};
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  argv.push_back(nullptr);
  Options options = ParseOptions(static_cast<int>(argv.size() - 1), argv.data());
  // The path is the argument itself, not a copy.
  if (options.path != nullptr) {
    bool fromArgv = false;
    for (const char* argument : argv) {
      fromArgv = fromArgv || argument == options.path;
    }
    EXPECT_TRUE(fromArgv) << "path does not point into argv";
  }
  return options;
}

class ParseCommandLine : public testing::TestWithParam<Case> {};

TEST_P(ParseCommandLine, GivesTheOptions) {
  EXPECT_EQ(Described(Parsed(GetParam().arguments)), GetParam().options);
}

const Case kCases[] = {
    // Paths: the first argument that does not start with "--", whatever follows.
    {{}, "run report -"},
    {{"f.c"}, "run report 'f.c'"},
    {{"f.c", "g.c"}, "run report 'f.c'"},
    {{"f.c", "--help"}, "run report 'f.c'"},
    {{"f.c", "--frob"}, "run report 'f.c'"},
    {{"-"}, "run report '-'"},
    {{"-x"}, "run report '-x'"},
    {{"-help"}, "run report '-help'"},
    {{"./--help"}, "run report './--help'"},
    {{""}, "run report ''"},
    {{"-", "--help"}, "run report '-'"},
    // Formats.
    {{"--format=report", "f.c"}, "run report 'f.c'"},
    {{"--format=jsonl", "f.c"}, "run jsonl 'f.c'"},
    {{"--format=jsonl", "--format=report", "f.c"}, "run report 'f.c'"},
    {{"--format=report", "--format=jsonl", "f.c"}, "run jsonl 'f.c'"},
    {{"--format=jsonl", "f.c", "--format=report"}, "run jsonl 'f.c'"},
    {{"--format=xml", "f.c"}, "error tokscan: unknown format 'xml' (report or jsonl)\n"},
    {{"--format=", "f.c"}, "error tokscan: unknown format '' (report or jsonl)\n"},
    {{"--format=JSONL", "f.c"}, "error tokscan: unknown format 'JSONL' (report or jsonl)\n"},
    {{"--format=jsonl ", "f.c"}, "error tokscan: unknown format 'jsonl ' (report or jsonl)\n"},
    {{"--format", "jsonl", "f.c"},
     "error tokscan: option '--format' needs a value (report or jsonl)\n"},
    // Help and version: the first of them wins, and nothing after it counts.
    {{"--help"}, "help"},
    {{"--version"}, "version"},
    {{"--help", "--version"}, "help"},
    {{"--version", "--help"}, "version"},
    {{"--help", "f.c"}, "help"},
    {{"--help", "--frob"}, "help"},
    {{"--version", "--format=xml"}, "version"},
    {{"--format=jsonl", "--version"}, "version"},
    // Everything else that starts with "--".
    {{"--frob", "f.c"}, "error tokscan: unknown option '--frob'\n"},
    {{"--frob", "--help"}, "error tokscan: unknown option '--frob'\n"},
    {{"--format=xml", "--help"}, "error tokscan: unknown format 'xml' (report or jsonl)\n"},
    {{"--helpx"}, "error tokscan: unknown option '--helpx'\n"},
    {{"--hel"}, "error tokscan: unknown option '--hel'\n"},
    {{"--HELP"}, "error tokscan: unknown option '--HELP'\n"},
    {{"--help=1"}, "error tokscan: unknown option '--help=1'\n"},
    {{"--version=2"}, "error tokscan: unknown option '--version=2'\n"},
    {{"--formats=jsonl"}, "error tokscan: unknown option '--formats=jsonl'\n"},
    {{"--"}, "error tokscan: unknown option '--'\n"},
    {{"--", "f.c"}, "error tokscan: unknown option '--'\n"},
    {{"---help"}, "error tokscan: unknown option '---help'\n"},
    // The message stays one line whatever bytes the argument holds.
    {{"--a\nb\tc\x7f"}, "error tokscan: unknown option '--a\\x0ab\\x09c\\x7f'\n"},
    {{"--format=\x1b[0m"}, "error tokscan: unknown format '\\x1b[0m' (report or jsonl)\n"},
    {{"--\xc3\xa9"}, "error tokscan: unknown option '--\xc3\xa9'\n"},
    // Options with no path after them.
    {{"--format=jsonl"}, "error tokscan: no FILE after the options\n"},
    {{"--format=report"}, "error tokscan: no FILE after the options\n"},
};
INSTANTIATE_TEST_SUITE_P(Options, ParseCommandLine, testing::ValuesIn(kCases));

TEST(ParseOptions, NoArgumentVectorAtAll) {
  const char* const argv[] = {nullptr};
  EXPECT_EQ(Described(ParseOptions(0, argv)), "run report -");
}

TEST(UsageText, NamesTheUsageOptionsAndManPage) {
  const std::string_view text = UsageText();
  for (const std::string_view part : {"tokscan [OPTION] FILE", "--format=", "--help", "--version",
                                      "TOKSCAN_THREADS", "./--name", "man tokscan"}) {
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
