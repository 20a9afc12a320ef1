#include "many_files.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "api/list.h"
#include "engine/parallel.h"
#include "name_list.h"
#include "output.h"
#include "quote.h"
#include "run.h"
#include "summary.h"

namespace tokscan {
namespace {

// Where the names come from: the command line's (--each) or a list's.
struct NameSource {
  const std::vector<const char*>* arguments;  // --each's files, or null for a list
  std::size_t next;                           // the next of them
  NameList list;                              // the list, when there is one
  bool fromStandardInput;                     // the list is standard input
};

// Opens the source of names.  Returns 0, or the errno value of a list that
// could not be opened.
int OpenNames(const CommandLine& options, NameSource* source) {
  source->arguments = options.each ? &options.files : nullptr;
  source->next = 0;
  source->fromStandardInput = false;
  source->list = NameList{};
  if (options.each) {
    return 0;
  }
  source->fromStandardInput = std::string_view(options.listPath) == "-";
  const char separator = options.list == ListFormat::NulSeparated ? '\0' : '\n';
  return OpenNameList(options.listPath, separator, &source->list);
}

NameRead NextName(NameSource* source, std::string* name) {
  if (source->arguments == nullptr) {
    return ReadNextName(&source->list, name);
  }
  if (source->next == source->arguments->size()) {
    return NameRead::End;
  }
  name->assign((*source->arguments)[source->next++]);
  return NameRead::Name;
}

// The number of names, where it can be known before they are read.
std::optional<std::size_t> NamesInSource(const NameSource* source) {
  if (source->arguments != nullptr) {
    return source->arguments->size();
  }
  return CountNamesLeft(&source->list);
}

void CloseNames(NameSource* source) {
  if (source->arguments == nullptr) {
    CloseNameList(&source->list);
  }
}

NameProblem ProblemOf(const NameSource* source, std::string_view name, NameRead read) {
  if (read == NameRead::TooLong) {
    return NameProblem::TooLong;
  }
  if (name.empty()) {
    return NameProblem::Empty;
  }
  if (source->fromStandardInput && name == "-") {
    return NameProblem::StandardInput;
  }
  return NameProblem::None;
}

// Standard error during the run: above the status line, if there is one.
void WriteToStandardErrorIn(Progress* progress, std::string_view message) {
  if (progress != nullptr) {
    WriteAboveProgress(progress, message);
  } else {
    WriteToStandardError(message);
  }
}

// Said below the first failed name of a --files-from list that ends in a
// carriage return.
constexpr std::string_view kCarriageReturnHint =
    "tokscan: note: --files-from ends each name at a line feed alone, so a list with CR LF line "
    "ends gives names ending in \\x0d\n";

int ListFailed(Progress* progress, const char* listPath, std::string_view what, int error) {
  WriteToStandardErrorIn(progress, "tokscan: " + QuoteName(listPath) + ": " + std::string(what) +
                                       ": " + std::strerror(error) + "\n");
  return 1;
}

}  // namespace

std::string ReasonOf(const ListedName& entry, const FileEnd& end) {
  switch (entry.problem) {
    case NameProblem::Empty: return "invalid zero-length file name";
    case NameProblem::StandardInput:
      return "no file name of '-' allowed in a list read from standard input";
    case NameProblem::None:
    case NameProblem::TooLong: break;
  }
  return std::string(FailureReason(end.error));
}

namespace {

void NoteListedEnd(ManyFilesRun* run, const ListedName& entry, const FileResult& result) {
  const FileEnd& end = result.end;
  const bool failed = Failed(end);
  if (failed) {
    // What was written goes out first, so that where standard output and
    // standard error meet, the message follows its file's header.
    FlushReport(run->out);
    const std::string reason = ReasonOf(entry, end);
    std::string line = "tokscan: " + QuoteName(entry.name) + ": ";
    line += MessageOf(end);
    if (!reason.empty()) {
      line += ": " + reason;
    }
    line += '\n';
    if (run->lineList && entry.name.ends_with('\r') && !run->saidCarriageReturn) {
      // Right, but puzzling the first time: said once, below the first.
      line += kCarriageReturnHint;
      run->saidCarriageReturn = true;
    }
    WriteToStandardErrorIn(run->progress, line);
    ++run->failed;
  }
  if (run->progress != nullptr) {
    NoteFileDone(run->progress, result.bytes, failed);
  }
}

// The list as the engine's tasks: names are read in the claim, each file is
// reported whole by a worker (header, report, failure message) into the
// worker's report, and the calling thread says what failed, in list order.
struct ListTasks {
  NameSource* source;
  ManyFilesRun* run;
  std::size_t next = 0;     // the next entry's index
  bool listFailed = false;  // reading the list failed
  int listError = 0;        // and why
};

bool NextListed(void* context, Task* task) {
  auto* tasks = static_cast<ListTasks*>(context);
  const NameRead read = NextName(tasks->source, &task->name);
  if (read == NameRead::End) {
    return false;
  }
  if (read == NameRead::ReadFailed) {
    tasks->listFailed = true;
    tasks->listError = errno;
    return false;
  }
  task->index = tasks->next++;
  task->kind = static_cast<int>(ProblemOf(tasks->source, task->name, read));
  if (tasks->run->progress != nullptr) {
    NoteFileStarted(tasks->run->progress, task->name);
  }
  return true;
}

ListedName EntryOf(const Task& task) {
  return {task.index, task.name, static_cast<NameProblem>(task.kind)};
}

TaskEnd ReportListed(void* context, const Task& task, Report* report) {
  const auto* tasks = static_cast<const ListTasks*>(context);
  // Only what stays fixed during the run: the counts and the hint's flag
  // are the calling thread's, which changes them as files end.
  const ManyFilesRun& run = *tasks->run;
  const ListedName entry = EntryOf(task);
  // An entry that names no file fails as one that cannot be opened.
  const FileEnd failed{FileOutcome::OpenFailed,
                       entry.problem == NameProblem::TooLong ? ENAMETOOLONG : 0};
  const std::string reason = ReasonOf(entry, failed);
  const api_detail::ListedEntry listed{
      entry.name, entry.problem == NameProblem::None ? nullptr : &failed, reason};
  const bool jsonLines = run.format == OutputFormat::Jsonl;
  TaskEnd end =
      run.summary != nullptr
          ? api_detail::WriteListedSummary(jsonLines, task, listed, &run.summary->counting, report)
          : api_detail::WriteListedReport(jsonLines, task, listed, report, nullptr);
  const FileEnd told =
      api_detail::FileEndOf({static_cast<Status>(end.outcome), end.error, 0, end.bytes});
  end.outcome = static_cast<int>(told.outcome);
  end.error = told.error;
  return end;
}

void EndListed(void* context, const Task& task, const TaskEnd& end) {
  auto* tasks = static_cast<ListTasks*>(context);
  const FileResult result{{static_cast<FileOutcome>(end.outcome), end.error}, end.bytes};
  NoteListedEnd(tasks->run, EntryOf(task), result);
}

}  // namespace

int ReportManyFiles(const CommandLine& options, std::size_t threads, Report* out,
                    Progress* progress) {
  NameSource source{};
  if (const int error = OpenNames(options, &source); error != 0) {
    return ListFailed(nullptr, options.listPath, "Couldn't open the list of files", error);
  }
  if (progress != nullptr) {
    StartProgress(progress, NamesInSource(&source));
  }
  ManyFilesRun run{options.format, out, progress, 0};
  run.lineList = options.list == ListFormat::LineSeparated;
  std::optional<SummaryList> summary;
  if (options.summary) {
    summary.emplace(options, threads, out);
    run.out = summary->filter.report.get();
    run.summary = &*summary;
    StartSummaryList(&*summary);
  }
  ListTasks tasks{&source, &run};
  int status = 0;
  try {
    const TaskList list{NextListed, ReportListed, EndListed, &tasks,
                        summary ? TablesPerThread(summary->counting) : 0};
    if (ReportTasks(list, threads, run.out) == ReportOutcome::OutOfMemory) {
      throw std::bad_alloc();
    }
    if (summary) {
      FinishSummaryList(&*summary, tasks.next, run.failed);
    }
    if (tasks.listFailed) {
      FlushReport(out);
      status = ListFailed(progress, options.listPath, "Couldn't read the list of files",
                          tasks.listError);
    }
    if (progress != nullptr) {
      FlushReport(out);  // the last status line comes after the report's last byte
    }
  } catch (...) {
    CloseNames(&source);
    throw;
  }
  CloseNames(&source);
  if (progress != nullptr) {
    StopProgress(progress);
  }
  return run.failed > 0 ? 1 : status;
}

}  // namespace tokscan
