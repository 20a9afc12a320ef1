#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/report.h"
#include "many_files.h"
#include "name_list.h"
#include "progress.h"
#include "quote.h"
#include "run.h"
#include "scratch_folder.h"
#include "text_output.h"

namespace tokscan {
namespace {

using namespace std::string_literals;

// ---- Lists of names ----

struct ListCase {
  std::string bytes;               // the list, names ended by '\0'
  std::vector<std::string> names;  // what it holds
};

// Written with NUL separators; each case is also read with line feeds in
// their place.
const std::vector<ListCase> kListCases = {
    {"", {}},
    {"a"s, {"a"}},
    {"a\0"s, {"a"}},
    {"a\0b"s, {"a", "b"}},
    {"a\0b\0"s, {"a", "b"}},
    {"\0"s, {""}},
    {"\0\0"s, {"", ""}},
    {"a\0\0b\0"s, {"a", "", "b"}},
    {"with space\0-\0--x\0"s, {"with space", "-", "--x"}},
    {"long-" + std::string(200, 'n') + "\0z"s, {"long-" + std::string(200, 'n'), "z"}},
};

// Every name of the list, as ReadNextName gives them; "<failed>" when it fails.
std::vector<std::string> NamesOf(const std::string& path, char separator, std::size_t chunk) {
  NameList list{};
  EXPECT_EQ(OpenNameList(path.c_str(), separator, &list, chunk), 0);
  std::vector<std::string> names;
  std::string name;
  for (;;) {
    const NameRead read = ReadNextName(&list, &name);
    if (read == NameRead::End) break;
    if (read != NameRead::Name) {
      names.push_back("<failed>");
      break;
    }
    names.push_back(name);
  }
  CloseNameList(&list);
  return names;
}

// Chunks from one byte up, so that names and separators fall across their
// edges everywhere.
TEST(NameList, GivesEachNameWhateverTheChunkSize) {
  const ScratchFolder folder;
  for (const ListCase& c : kListCases) {
    std::string lines = c.bytes;
    std::replace(lines.begin(), lines.end(), '\0', '\n');
    const std::string nulList = folder.Write("nul-list", c.bytes);
    const std::string lineList = folder.Write("line-list", lines);
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, kNameListChunk}) {
      EXPECT_EQ(NamesOf(nulList, '\0', chunk), c.names) << "chunk " << chunk;
      EXPECT_EQ(NamesOf(lineList, '\n', chunk), c.names) << "chunk " << chunk;
    }
  }
}

// The count taken before the names are read is the number read, also once
// the first chunk is in.
TEST(NameList, CountsTheNamesOfARegularFile) {
  const ScratchFolder folder;
  for (const ListCase& c : kListCases) {
    NameList list{};
    ASSERT_EQ(OpenNameList(folder.Write("list", c.bytes).c_str(), '\0', &list, 2), 0);
    EXPECT_EQ(CountNamesLeft(&list), c.names.size());
    std::string name;
    if (ReadNextName(&list, &name) == NameRead::Name) {
      EXPECT_EQ(CountNamesLeft(&list), c.names.size() - 1);
    }
    CloseNameList(&list);
  }
}

TEST(NameList, NoCountForAPipe) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe(ends.data()), 0);
  NameList list{ends[0], true, '\0', std::vector<char>(16), 0, 0, false};
  EXPECT_EQ(CountNamesLeft(&list), std::nullopt);
  CloseNameList(&list);
  ::close(ends[1]);
}

// A name past the bound is refused whole, with its start kept, and the
// names after it are read as usual.
TEST(NameList, RefusesANameTooLong) {
  const ScratchFolder folder;
  const std::string longName(kMaxNameLength + 10, 'x');
  const std::string path = folder.Write("list", "a\0"s + longName + "\0b"s);
  NameList list{};
  ASSERT_EQ(OpenNameList(path.c_str(), '\0', &list, 4096), 0);
  std::string name;
  EXPECT_EQ(ReadNextName(&list, &name), NameRead::Name);
  EXPECT_EQ(ReadNextName(&list, &name), NameRead::TooLong);
  EXPECT_EQ(name, longName.substr(0, kMaxNameLength));
  EXPECT_EQ(ReadNextName(&list, &name), NameRead::Name);
  EXPECT_EQ(name, "b");
  EXPECT_EQ(ReadNextName(&list, &name), NameRead::End);
  CloseNameList(&list);
}

TEST(NameList, AFolderFailsToRead) {
  const ScratchFolder folder;
  NameList list{};
  ASSERT_EQ(OpenNameList(std::filesystem::temp_directory_path().c_str(), '\0', &list), 0);
  std::string name;
  EXPECT_EQ(ReadNextName(&list, &name), NameRead::ReadFailed);
  EXPECT_EQ(errno, EISDIR);
  CloseNameList(&list);
}

TEST(NameList, AMissingListFailsToOpen) {
  NameList list{};
  EXPECT_EQ(OpenNameList("/nonexistent/list", '\0', &list), ENOENT);
}

// ---- How names are written ----

struct QuoteCase {
  std::string name;
  std::string quoted;
};

TEST(QuoteName, EscapesWhatCouldDriveATerminal) {
  const std::vector<QuoteCase> cases = {
      {"", "''"},
      {"src/a.c", "'src/a.c'"},
      {"with space", "'with space'"},
      {"it's", "'it\\'s'"},
      {"back\\slash", "'back\\\\slash'"},
      {"line\nfeed\r", "'line\\x0afeed\\x0d'"},
      {"\x1b[31mred", "'\\x1b[31mred'"},
      {"del\x7f", "'del\\x7f'"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80'"},
      {"c1 \xc2\x9b csi", "'c1 \\xc2\\x9b csi'"},  // U+009B, CSI where C1 is obeyed
      {"nbsp \xc2\xa0", "'nbsp \xc2\xa0'"},        // U+00A0 is printable
      {"bad \xff\xc3(", "'bad \\xff\\xc3('"},      // a lead byte cut short
      {"raw \x9b", "'raw \\x9b'"},                 // a lone 8-bit CSI
      {"surrogate \xed\xa0\x80", "'surrogate \\xed\\xa0\\x80'"},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(QuoteName(c.name), c.quoted) << c.name;
  }
}

std::string HeaderOf(std::string_view name) {
  std::string out;
  auto report = std::make_unique<Report>();
  InitReport(report.get(), AppendToString, &out);
  ReportFileHeader(report.get(), name);
  FlushReport(report.get());
  return out;
}

// The name back from a header: its four escapes undone.
std::string NameFromHeader(std::string_view header) {
  header.remove_prefix(4);
  header.remove_suffix(5);
  std::string name;
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] != '\\') {
      name += header[i];
      continue;
    }
    const char kind = header.at(++i);
    if (kind == 'x') {
      name += static_cast<char>(std::stoi(std::string(header.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      name += kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind;
    }
  }
  return name;
}

TEST(ReportFileHeader, KeepsTheHeaderOneLineAndTheTerminalUndriven) {
  const std::vector<QuoteCase> cases = {
      {"src/a.c", "==> src/a.c <==\n"},
      {"", "==>  <==\n"},
      {"a\nb", "==> a\\nb <==\n"},
      {"a\rb", "==> a\\rb <==\n"},
      {"a\\nb", "==> a\\\\nb <==\n"},
      {"\n\\\r", "==> \\n\\\\\\r <==\n"},
      {"it's", "==> it's <==\n"},
      {"esc\x1b[31mred", "==> esc\\x1b[31mred <==\n"},
      {"bel\a tab\t del\x7f", "==> bel\\x07 tab\\x09 del\\x7f <==\n"},
      {"c1 \xc2\x9b csi", "==> c1 \\xc2\\x9b csi <==\n"},  // U+009B
      {"lone \xff", "==> lone \\xff <==\n"},
      {"bad \xff\xc3(", "==> bad \\xff\\xc3( <==\n"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
       "==> caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0 <==\n"},
      {std::string(70000, 'n'), "==> " + std::string(70000, 'n') + " <==\n"},
  };
  for (const QuoteCase& c : cases) {
    const std::string header = HeaderOf(c.name);
    EXPECT_EQ(header, c.quoted);
    EXPECT_EQ(NameFromHeader(header), c.name);
  }
}

// ---- The status line ----

struct ProgressCase {
  std::string current;  // the file being reported, quoted
  std::size_t columns;  // the room for the line
  std::string line;
};

TEST(DisplayColumns, CountsAsATerminalDoes) {
  struct Case {
    std::string text;
    std::size_t columns;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"caf\xc3\xa9", 4},               // U+00E9, one column
      {"e\xcc\x81", 1},                 // e and U+0301, a combining mark
      {"\xe4\xb8\xad\xe6\x96\x87", 4},  // two CJK ideographs
      {"\xef\xbc\xa1", 2},              // U+FF21, fullwidth A
      {"\xf0\x9f\x98\x80", 2},          // U+1F600, an emoji, wide
      {"\xe2\x80\x8b", 0},              // U+200B, zero width space
      {"\xea\xb0\x80\xe1\x86\xa8", 2},  // a Hangul syllable and a final consonant
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayColumns(c.text, WidthRule::EastAsian), c.columns) << c.text;
  }
}

// Three files of ten done, no bytes, in a second: the fixed part is 42
// columns wide, 44 with the ": " before a name.
TEST(ProgressLine, FitsTheRoomThereIs) {
  const ProgressCounts counts{ProgressOf::List, 3, 10, 0, 0, 0, 1.0};
  const std::string fixed = "tokscan: 3/10 files, 0.0 MB read, 0.0 MB/s";
  const std::string e5 = "'\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9'";  // five e-acute, 7 wide
  std::string cjk = "'";  // 30 ideographs, 62 columns with the quotes
  for (int i = 0; i < 30; ++i) {
    cjk += "\xe4\xb8\xad";
  }
  cjk += "'";
  const std::string cjkEnd = "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad'";
  const std::vector<ProgressCase> cases = {
      {"'abc'", 200, fixed + ": 'abc'"},
      {"'abc'", 49, fixed + ": 'abc'"},
      // The name's end is what tells files apart.
      {"'src/deep/folder/file.c'", 52, fixed + ": ...le.c'"},
      {e5, 51, fixed + ": " + e5},
      {e5, 49, fixed + ": ...\xc3\xa9'"},
      // Wide characters count two: room for 12 columns after "...", 11 used.
      {cjk, 59, fixed + ": ..." + cjkEnd},
      // A cut never leaves a combining mark first.
      {"'abcde\xcc\x81"
       "fg'",
       50, fixed + ": ...fg'"},
      {"'abc'", 47, fixed},  // no room for "..." and a character
      // A tiny terminal: the line's start.
      {"'abc'", 8, "tokscan:"},
  };
  for (const ProgressCase& c : cases) {
    const std::string line = ProgressLine(counts, c.current, false, c.columns);
    EXPECT_EQ(line, c.line) << c.columns;
    EXPECT_LE(DisplayColumns(line, WidthRule::EastAsian), c.columns) << c.columns;
  }
}

TEST(ProgressLine, SaysWhatIsDone) {
  using enum ProgressOf;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {ProgressLine({List, 3, 10, 2'500'000, 0, 0, 0.5}, "'a.c'", false, 200),
       "tokscan: 3/10 files, 2.5 MB read, 5.0 MB/s: 'a.c'"},
      {ProgressLine({List, 3, std::nullopt, 2'500'000, 0, 1, 0.5}, "'a.c'", false, 200),
       "tokscan: 3 files, 2.5 MB read, 5.0 MB/s, 1 failed: 'a.c'"},
      {ProgressLine({List, 10, 10, 2'500'000, 0, 0, 2.0}, "'a.c'", true, 200),
       "tokscan: 10/10 files, 2.5 MB read in 2.0 s, 1.3 MB/s"},
      {ProgressLine({List, 0, std::nullopt, 0, 0, 0, 0.0}, "", false, 200),
       "tokscan: 0 files, 0.0 MB read, 0.0 MB/s"},
      {ProgressLine({List, 1, std::nullopt, 0, 0, 0, 1.0}, "", false, 200),
       "tokscan: 1 file, 0.0 MB read, 0.0 MB/s"},
      {ProgressLine({List, 0, 1, 0, 0, 0, 1.0}, "", false, 200),
       "tokscan: 0/1 file, 0.0 MB read, 0.0 MB/s"},
      {ProgressLine({List, 1, 1, 0, 0, 1, 1.0}, "", true, 200),
       "tokscan: 1/1 file, 0.0 MB read in 1.0 s, 0.0 MB/s, 1 failed"},
      // One file: bytes read, the rate, and the share of a known size.
      {ProgressLine({OneFile, 0, std::nullopt, 1'000'000'000, 4'000'000'000, 0, 2.0}, "", false,
                    200),
       "tokscan: 1000.0 MB read (25 % of 4000.0 MB), 500.0 MB/s"},
      {ProgressLine({OneFile, 0, std::nullopt, 1'000'000'000, 0, 0, 2.0}, "", false, 200),
       "tokscan: 1000.0 MB read, 500.0 MB/s"},
      {ProgressLine({OneFile, 0, std::nullopt, 1'000'000'000, 4'000'000'000, 0, 2.0}, "", true,
                    200),
       "tokscan: 1000.0 MB read in 2.0 s, 500.0 MB/s"},
      // The last line is never cut.
      {ProgressLine({List, 10, 10, 2'500'000, 0, 0, 2.0}, "'a.c'", true, 30),
       "tokscan: 10/10 files, 2.5 MB read in 2.0 s, 1.3 MB/s"},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(line, expected);
  }
}

// ---- The whole list against each file alone ----

std::vector<std::string> FixturePaths() {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(TOKSCAN_FIXTURE_DIR)) {
    if (entry.path().extension() == ".in") {
      paths.push_back(entry.path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string OneFileOutput(const std::string& path, OutputFormat format, std::size_t threads) {
  std::string out;
  auto report = std::make_unique<Report>();
  InitReport(report.get(), AppendToString, &out);
  EXPECT_NE(ReportOneFile(path.c_str(), format, threads, report.get()).end.outcome,
            FileOutcome::OpenFailed);
  FlushReport(report.get());
  return out;
}

std::string ManyFilesOutput(const std::vector<std::string>& paths, OutputFormat format,
                            std::size_t threads) {
  CommandLine options;
  options.format = format;
  options.each = true;
  for (const std::string& path : paths) {
    options.files.push_back(path.c_str());
  }
  std::string out;
  auto report = std::make_unique<Report>();
  InitReport(report.get(), AppendToString, &out);
  EXPECT_EQ(ReportManyFiles(options, threads, report.get(), nullptr), 0);
  FlushReport(report.get());
  return out;
}

// One file's JSON Lines as a list gives them: every object starting with
// the file's name (a plain one here, which needs no escape).
std::string Named(std::string_view json, const std::string& path) {
  std::string named;
  for (std::size_t at = 0; at < json.size();) {
    const std::size_t end = json.find('\n', at) + 1;
    // Appended piece by piece: GCC 12 warns, wrongly, of a restrict
    // violation in "literal" + std::string (-Wrestrict).
    named += "{\"file\":\"";
    named += path;
    named += "\",";
    named += json.substr(at + 1, end - at - 1);
    at = end;
  }
  return named;
}

// The "file end" object that follows a file's JSON Lines in a list: the
// line of its last object (the one before, when a NUL at a line's start
// ended it), 0 when it has none.
std::string FileEndAfter(std::string_view json, const std::string& path) {
  std::size_t lines = 0;
  std::string ended;
  if (!json.empty()) {
    const std::size_t last = json.rfind('\n', json.size() - 2) + 1;  // npos + 1 is 0
    const std::string_view object = json.substr(last);
    lines = std::stoul(std::string(object.substr(object.find(':') + 1)));
    if (object.find("\"type\":\"nul end\"") != std::string_view::npos) {
      --lines;
      ended = ",\"ended\":\"NUL byte at the start of a line\"";
    }
  }
  std::string end = "{\"file\":\"";
  end += path;
  end += "\",\"type\":\"file end\",\"lines\":";
  end += std::to_string(lines);
  end += ended;
  end += "}\n";
  return end;
}

// The fixtures and a file large enough to be shared among threads.
TEST(ReportManyFiles, IsEachFileAloneAfterItsHeader) {
  const ScratchFolder folder;
  std::vector<std::string> paths = FixturePaths();
  ASSERT_GT(paths.size(), 3U);
  std::string large;
  for (std::size_t i = 0; large.size() < (std::size_t{9} << 18); ++i) {  // 2.25 MiB
    large += 'x';
    large += std::to_string(i);
    large += " = \"s\" 1.5e+3 {}\n";
  }
  paths.insert(paths.begin() + 2, folder.Write("large", large));
  for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{8}}) {
    std::string expected;
    std::string expectedJson;
    for (const std::string& path : paths) {
      expected += HeaderOf(path) + OneFileOutput(path, OutputFormat::Report, threads);
      const std::string json = OneFileOutput(path, OutputFormat::Jsonl, threads);
      expectedJson += Named(json, path);
      expectedJson += FileEndAfter(json, path);
    }
    EXPECT_TRUE(ManyFilesOutput(paths, OutputFormat::Report, threads) == expected) << threads;
    EXPECT_TRUE(ManyFilesOutput(paths, OutputFormat::Jsonl, threads) == expectedJson) << threads;
  }
}

// A file's report that a NUL at a line's start ended is followed by the
// next file's, in full.
TEST(ReportManyFiles, ANulEndsOneFileOnly) {
  const ScratchFolder folder;
  const std::vector<std::string> paths = {folder.Write("nul", "a\n\0b\nc\n"s),
                                          folder.Write("after", "d\n")};
  EXPECT_EQ(ManyFilesOutput(paths, OutputFormat::Report, 1),
            HeaderOf(paths[0]) + "tokentype = 3, token = a\nend of line\n" + HeaderOf(paths[1]) +
                "tokentype = 3, token = d\nend of line\n");
  std::string out;
  auto report = std::make_unique<Report>();
  InitReport(report.get(), AppendToString, &out);
  EXPECT_EQ(ReportOneFile(paths[0].c_str(), OutputFormat::Report, 1, report.get()).end.outcome,
            FileOutcome::EndedAtNul);
}

}  // namespace
}  // namespace tokscan
