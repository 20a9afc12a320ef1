// The module's summaries: summary(), summary_file() and summarize_files(),
// each a plain dict with the keys of `tokscan --summary --format=jsonl`'s
// objects (counts keyed by type name), so that pandas.DataFrame takes a
// list of them as it is.

#include "summary.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "interrupts.h"
#include "tokscan/tokscan.h"

namespace tokscan::binding {
namespace {

// Turns scan results into Python dicts for three module functions that take a buffer, a path or an
// iterable of paths. They share one sequence: check the options and convert the Python arguments
// to C++ values, scan with the interpreter lock released, then take the lock back and build dicts.
// Nothing inside the unlocked blocks may touch a Python object, so failures there are kept as
// plain values and raised afterwards. SummaryDict gives the three functions the same keys in the
// same order.
constexpr std::size_t kMostThreads = 1024;

// None returns byDefault without the range check; other values must be an int from 0 to most, both
// ends included.
std::size_t CountOf(const py::object& value, const char* what, std::size_t byDefault,
                    std::size_t most) {
  if (value.is_none()) {
    return byDefault;
  }
  // Python's bool is a subclass of int, so without the second test True would pass as 1.
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
    throw py::type_error(std::string(what) + " must be an int");
  }
  const auto count = value.cast<long long>();
  // The sign is tested before the cast, which would turn -1 into a huge unsigned value. With most
  // at 1024, 1024 passes and 1025 raises ValueError.
  if (count < 0 || static_cast<unsigned long long>(count) > most) {
    throw py::value_error(std::string(what) + " must be from 0 to " + std::to_string(most));
  }
  return static_cast<std::size_t>(count);
}

// CountOf lets 0 through, so it is refused here. The default takes the same test, so byDefault
// must not be 0 either.
std::size_t ThreadsOf(const py::object& threads, std::size_t byDefault) {
  const std::size_t count = CountOf(threads, "threads", byDefault, kMostThreads);
  if (count == 0) {
    throw py::value_error("threads must be from 1 to 1024");
  }
  return count;
}

// top=None: every identifier, as the program's --top=all.
std::size_t TopOf(const py::object& top) {
  if (top.is_none()) {
    return std::numeric_limits<std::size_t>::max();
  }
  // None has already returned above, so the default of 0 given here is not used.
  return CountOf(top, "top", 0, 1'000'000);
}

// hardware_concurrency() may return 0 when the number is unknown, which becomes 1; the upper clamp
// keeps the result within what ThreadsOf accepts.
std::size_t ProcessorThreads() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : std::min<std::size_t>(count, kMostThreads);
}

// The loop includes kLastTokenType and keeps types whose count is 0, so the dicts have the same
// count keys whatever the input held.
py::dict CountsDict(const Summary& summary) {
  py::dict counts;
  for (int type = TokenError; type <= kLastTokenType; ++type) {
    counts[py::str(std::string(TypeName(static_cast<TokenType>(type))))] =
        summary.counts[static_cast<std::size_t>(type)];
  }
  return counts;
}

py::list TopList(const Summary& summary) {
  py::list top;
  for (const IdentifierCount& entry : summary.top) {
    py::list pair;
    pair.append(entry.identifier);
    pair.append(entry.count);
    top.append(pair);
  }
  return top;
}

// {"file": ..., "type": "summary", "bytes": ..., ...} in the JSON objects' order.
py::dict SummaryDict(const Summary& summary, const py::object& file, bool withTop) {
  // Python dicts keep insertion order, so the order of these assignments is the order the caller
  // sees.
  py::dict dict;
  if (!file.is_none()) {
    dict["file"] = file;
  }
  dict["type"] = "summary";
  dict["bytes"] = summary.bytes;
  dict["lines"] = summary.lines;
  dict["tokens"] = summary.tokens;
  dict["errors"] = summary.errors;
  dict["counts"] = CountsDict(summary);
  // A nulLine of 0 means no such end, and both keys are then left out.
  if (summary.nulLine != 0) {
    dict["ended"] = "NUL byte at the start of a line";
    dict["nul_line"] = summary.nulLine;
  }
  // With top above 0 the key is present even when no identifier was found, as an empty list.
  if (withTop) {
    dict["top"] = TopList(summary);
  }
  return dict;
}

// os.fspath returns a str or bytes path as it is and raises TypeError for an object that is not a
// path.
py::object FsPath(const py::handle& path) { return py::module_::import("os").attr("fspath")(path); }

std::string PathBytes(const py::handle& path) {
  return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

// PyErr_SetFromErrnoWithFilenameObject reads errno, which later calls may have overwritten, so the
// saved value is put back first. Python picks the subclass from it: ENOENT gives
// FileNotFoundError. The interpreter lock must be held.
[[noreturn]] void RaiseOSError(int error, const py::object& path) {
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  throw py::error_already_set();
}

py::dict Summarize(const py::buffer& data, const py::object& top, const py::object& threads) {
  const std::size_t most = TopOf(top);
  const std::size_t count = ThreadsOf(threads, 1);
  // bytes cannot change while the lock is released; anything else is
  // copied first, once.
  std::string copy;
  // Views either the caller's bytes object or copy, so copy is declared outside the branch to
  // outlive the scan.
  std::string_view text;
  if (PyBytes_Check(data.ptr())) {
    text = std::string_view(PyBytes_AS_STRING(data.ptr()),
                            static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr())));
  } else {
    // An array of 4-byte ints is refused here, since bytes() would hand over its raw memory as if
    // it were text.
    if (data.request().itemsize != 1) {
      throw py::type_error("data must be a buffer of bytes");
    }
    // bytes() takes any layout, a memoryview with strides too.
    copy = py::bytes(py::module_::import("builtins").attr("bytes")(data)).cast<std::string>();
    text = copy;
  }
  Summary summary;
  {
    // The inner braces end the release before SummaryDict creates Python objects.
    const py::gil_scoped_release unlocked;
    summary = SummarizeText(text, most, count);
  }
  return SummaryDict(summary, py::none(), most > 0);
}

py::dict SummarizePathObject(const py::object& path, const py::object& top,
                             const py::object& threads) {
  const std::size_t most = TopOf(top);
  const std::size_t count = ThreadsOf(threads, 1);
  const std::string name = PathBytes(path);
  Summary summary;
  StreamResult result{};
  int openError = 0;
  SignalCheck signals;
  {
    const py::gil_scoped_release unlocked;
    try {
      result = SummarizeFile(name.c_str(), &summary, most, count, signals.Hook());
    } catch (const std::system_error& error) {
      // A Python exception cannot be set without the lock, so just the error number leaves the
      // block.
      openError = error.code().value();
    }
  }
  // Comes before the file errors are looked at, so an exception thrown here wins over an OSError
  // and no partial summary is returned.
  signals.RaiseIfRaised();
  if (openError != 0) {
    RaiseOSError(openError, FsPath(path));
  }
  // A failed open arrives as an exception, a failed read through the result.
  if (result.end == StreamEnd::ReadFailed) {
    RaiseOSError(result.error, FsPath(path));
  }
  return SummaryDict(summary, FsPath(path), most > 0);
}

// A file's dict, or its failure.
struct Told {
  FileEnd end;
  Summary summary;
};

py::list SummarizePaths(const py::object& paths, const py::object& top, const std::string& errors,
                        const py::object& threads) {
  // A str is itself iterable: "ab" would otherwise be read as the two paths "a" and "b".
  if (PyUnicode_Check(paths.ptr()) || PyBytes_Check(paths.ptr())) {
    throw py::type_error("paths must be an iterable of paths, not a single path");
  }
  if (errors != "raise" && errors != "return") {
    throw py::value_error("errors must be 'raise' or 'return'");
  }
  const std::size_t most = TopOf(top);
  const std::size_t count = ThreadsOf(threads, ProcessorThreads());
  std::vector<py::object> given;
  std::vector<std::string> names;
  // The iterable is consumed once, before the lock is released. given and names stay parallel: the
  // caller's form for the dicts and errors, the encoded bytes for the scan.
  for (const py::handle path : py::iter(paths)) {
    given.push_back(FsPath(path));
    names.push_back(PathBytes(path));
  }
  std::vector<Told> told;
  FilesSummary total;
  SignalCheck signals;
  {
    const py::gil_scoped_release unlocked;
    told.reserve(names.size());
    total = SummarizeFiles(
        names,
        [&told](const ListedFile& /*file*/, const FileEnd& end, const Summary& summary) {
          // Runs without the lock, so it stores C++ values alone. The loop below matches told[i]
          // to given[i] by index, which relies on one call per path, in list order and never two
          // at once.
          told.push_back({end, summary});
        },
        most, count, signals.Hook());
  }
  signals.RaiseIfRaised();
  py::list results;
  for (std::size_t i = 0; i < told.size(); ++i) {
    const FileEnd& end = told[i].end;
    const bool failed =
        end.outcome == FileOutcome::OpenFailed || end.outcome == FileOutcome::ReadFailed;
    // The scan is over by now; raising drops the dicts already built for earlier paths.
    if (failed && errors == "raise") {
      RaiseOSError(end.error, given[i]);
    }
    if (!failed) {
      // Per-file dicts leave out "top", whatever was asked for; the total carries it.
      results.append(SummaryDict(told[i].summary, given[i], false));
      continue;
    }
    // One dict a path: a read that failed part-way carries what was read.
    py::dict unreadable;
    unreadable["file"] = given[i];
    unreadable["type"] = "unreadable";
    unreadable["error"] = end.outcome == FileOutcome::OpenFailed ? "Couldn't open input file"
                                                                 : "Couldn't read input file";
    // An error of 0 gives an empty reason, because strerror(0) would still return some text.
    unreadable["reason"] = end.error == 0 ? std::string() : std::string(std::strerror(end.error));
    if (told[i].summary.bytes > 0) {
      const py::dict counts = SummaryDict(told[i].summary, given[i], false);
      // Copied key by key, since taking the whole dict would replace the type "unreadable" with
      // "summary".
      for (const char* key : {"bytes", "lines", "tokens", "errors", "counts"}) {
        unreadable[key] = counts[key];
      }
    }
    results.append(unreadable);
  }
  py::dict last;
  last["type"] = "total";
  last["files"] = total.files;
  last["failed"] = total.failed;
  last["bytes"] = total.total.bytes;
  last["lines"] = total.total.lines;
  last["tokens"] = total.total.tokens;
  last["errors"] = total.total.errors;
  last["counts"] = CountsDict(total.total);
  if (most > 0) {
    last["top"] = TopList(total.total);
  }
  // Appended after the loop whatever it added, so the total is the last element.
  results.append(last);
  return results;
}

}  // namespace

void AddSummaryFunctions(py::module_& module) {
  module.def("summary", &Summarize, py::arg("data"), py::kw_only(), py::arg("top") = 0,
             py::arg("threads") = 1,
             "summary(data, *, top=0, threads=1) -> dict\n\n"
             "What the report of a bytes-like object adds up to, as `tokscan --summary\n"
             "--format=jsonl` gives it: bytes, lines, tokens, errors, counts (by type name)\n"
             "and, with top=N, the N most frequent identifiers as [identifier, count] pairs\n"
             "(top=None: all of them).");
  module.def("summary_file", &SummarizePathObject, py::arg("path"), py::kw_only(),
             py::arg("top") = 0, py::arg("threads") = 1,
             "summary_file(path, *, top=0, threads=1) -> dict\n\n"
             "summary() of a file, with its path under 'file'.  OSError when it cannot be\n"
             "opened or read.");
  // threads defaults to None rather than a number, so the CPU count is looked up at call time.
  module.def("summarize_files", &SummarizePaths, py::arg("paths"), py::kw_only(),
             py::arg("top") = 0, py::arg("errors") = "raise", py::arg("threads") = py::none(),
             "summarize_files(paths, *, top=0, errors='raise', threads=None) -> list[dict]\n\n"
             "summary_file() of each path in order, then the total (type 'total': files,\n"
             "failed, the sums and, with top=N, the N most frequent identifiers over all the\n"
             "files), the files shared out among at most `threads` threads (None: one per\n"
             "CPU).  errors='raise' raises the OSError of the first file, in list order, that\n"
             "cannot be opened or read; errors='return' puts a dict of type 'unreadable'\n"
             "(file, error, reason, and the counts of what was read when a read failed\n"
             "part-way) in its place: one dict a path.");
}

}  // namespace tokscan::binding
