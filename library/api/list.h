#pragma once

// The list mode's parts that the program shares with the list entries
// (list.cpp): one file of a list written into its task's report, in any of
// the four formats, as `tokscan --each` writes it.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "engine/parallel.h"
#include "formats/report.h"
#include "summary/summary_files.h"
#include "tokscan/tokscan.h"

namespace tokscan::api_detail {

// An entry of a list as its task gives it: what it is named in the output,
// and, for an entry that names no file to open, how it failed and why.
struct ListedEntry {
  std::string_view name;
  const FileEnd* failed = nullptr;  // null: the task's name is opened
  std::string_view reason;          // with `failed`: the words after the message
};

// A report list's file (Report or JsonLines) on the thread that took it:
// its header or its JSON Lines `file` keys, its report, its failure's
// message or "unreadable" object, and in JSON Lines its "file end" object.
// Its reads raise `bytesRead` when given.  The TaskEnd holds its Status.
TaskEnd WriteListedReport(bool jsonLines, const Task& task, const ListedEntry& entry,
                          Report* report, std::atomic<std::uint64_t>* bytesRead);

// A summary list's file: summarized (or failed) and its row or object
// formed for the list's output, its identifiers counted into `list`.
TaskEnd WriteListedSummary(bool jsonLines, const Task& task, const ListedEntry& entry,
                           IdentifierCounting* list, Report* report);

}  // namespace tokscan::api_detail
