// The Python module `tokscan`: the library's scan and report of bytes and
// files, as NumPy columns, records and bytes.  The library does the
// scanning; this file converts, with the interpreter's lock released while
// the library works.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "columns.h"
#include "files.h"
#include "summary.h"
#include "tokscan/tokscan.h"
#include "tokscan/version.h"

namespace py = pybind11;

namespace tokscan::binding {
namespace {

// ---- Bytes in ----

// The bytes of a bytes-like object, held for as long as this lives (a
// bytearray cannot be resized nor an mmap closed meanwhile).  A buffer that
// is not contiguous is copied.
class BytesView {
 public:
  explicit BytesView(const py::handle& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) == 0) {
      held_ = true;
      text_ = {static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len)};
      return;
    }
    if (PyObject_CheckBuffer(object.ptr()) == 0) {
      PyErr_Clear();
      throw py::type_error(std::string("a bytes-like object is required, not '") +
                           Py_TYPE(object.ptr())->tp_name + "'");
    }
    // Strided: the bytes in their logical order, in a block of our own.
    PyErr_Clear();
    copy_ = py::reinterpret_steal<py::object>(PyBytes_FromObject(object.ptr()));
    if (!copy_) {
      throw py::error_already_set();
    }
    text_ = {PyBytes_AS_STRING(copy_.ptr()),
             static_cast<std::size_t>(PyBytes_GET_SIZE(copy_.ptr()))};
  }
  BytesView(const BytesView&) = delete;
  BytesView& operator=(const BytesView&) = delete;
  ~BytesView() {
    if (held_) {
      PyBuffer_Release(&view_);
    }
  }

  [[nodiscard]] std::string_view Text() const { return text_; }

 private:
  Py_buffer view_{};
  bool held_ = false;
  py::object copy_;
  std::string_view text_;
};

// ---- Columns out ----

// A column's block as a read-only NumPy array that frees it.
template <class T>
py::array ToArray(Column<T>&& column) {
  const std::size_t size = column.Size();
  if (size == 0) {
    py::array empty = py::array_t<T>(0);
    empty.attr("flags").attr("writeable") = false;
    return empty;
  }
  T* block = column.Release();
  py::capsule owner(block, [](void* data) { std::free(data); });
  py::array array = py::array_t<T>({size}, {sizeof(T)}, block, owner);
  array.attr("flags").attr("writeable") = false;
  return array;
}

py::array ToArray(IndexColumn&& column) {
  return column.wide ? ToArray(std::move(column.broad)) : ToArray(std::move(column.narrow));
}

template <class T>
const T* ArrayData(const py::array& array) {
  return static_cast<const T*>(array.data());
}

// Value `i` of an index column, int32 or int64.
std::int64_t IndexAt(const py::array& array, std::int64_t i) {
  if (array.itemsize() == sizeof(std::int32_t)) {
    return ArrayData<std::int32_t>(array)[i];
  }
  return ArrayData<std::int64_t>(array)[i];
}

std::string_view BytesOf(const py::bytes& bytes) {
  return {PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()))};
}

// The attributes of a scan, as Python sees them.
struct Tokens {
  py::array type;  // uint8
  py::array line;  // int32 or int64 (IndexColumn), and so are column, start and end
  py::array column;
  py::array start;
  py::array end;
  py::array storedEntry;
  py::array storedEnd;
  py::bytes stored;
  // The bytes the spans index: the caller's bytes object itself, or a copy
  // of what was scanned as a uint8 array.
  py::object source;
  std::string_view sourceBytes;
  ScanEnd ending{false, 0};

  [[nodiscard]] std::size_t Size() const { return static_cast<std::size_t>(type.size()); }
};

std::string_view ViewOfSource(const py::object& source) {
  if (PyBytes_Check(source.ptr())) {
    return BytesOf(py::reinterpret_borrow<py::bytes>(source));
  }
  const auto array = py::reinterpret_borrow<py::array>(source);
  return {static_cast<const char*>(array.data()), static_cast<std::size_t>(array.size())};
}

Tokens MakeTokens(TokenColumns&& columns, py::object source) {
  Tokens tokens{ToArray(std::move(columns.type)),
                ToArray(std::move(columns.line)),
                ToArray(std::move(columns.column)),
                ToArray(std::move(columns.start)),
                ToArray(std::move(columns.end)),
                ToArray(std::move(columns.storedEntry)),
                ToArray(std::move(columns.storedEnd)),
                py::bytes(columns.stored),
                std::move(source),
                {},
                columns.ending};
  tokens.sourceBytes = ViewOfSource(tokens.source);
  return tokens;
}

py::object SourceArray(Column<unsigned char>&& bytes) { return ToArray(std::move(bytes)); }

// Entry `index`'s whole content.  The arrays are read-only and a pickle is
// checked when it is loaded, but every range is checked again here, so
// that no array's values can make this read outside its bytes.
py::bytes TextOf(const Tokens& tokens, std::int64_t index) {
  const auto size = static_cast<std::int64_t>(tokens.Size());
  if (index < 0) {
    index += size;
  }
  if (index < 0 || index >= size) {
    throw py::index_error("entry index out of range");
  }
  const std::int64_t* entries = ArrayData<std::int64_t>(tokens.storedEntry);
  const auto storedCount = static_cast<std::size_t>(tokens.storedEntry.size());
  const std::int64_t* found = std::lower_bound(entries, entries + storedCount, index);
  std::string_view bytes = tokens.sourceBytes;
  std::int64_t from = IndexAt(tokens.start, index);
  std::int64_t to = IndexAt(tokens.end, index);
  if (found != entries + storedCount && *found == index) {
    const std::int64_t* ends = ArrayData<std::int64_t>(tokens.storedEnd);
    const auto at = static_cast<std::size_t>(found - entries);
    bytes = BytesOf(tokens.stored);
    from = at == 0 ? 0 : ends[at - 1];
    to = ends[at];
  }
  if (from < 0 || to < from || static_cast<std::uint64_t>(to) > bytes.size()) {
    throw py::value_error("the entry's byte range lies outside its bytes");
  }
  return {bytes.data() + from, static_cast<std::size_t>(to - from)};
}

// ---- Pickling ----

py::tuple PickleTokens(const Tokens& tokens) {
  return py::make_tuple(tokens.type, tokens.line, tokens.column, tokens.start, tokens.end,
                        tokens.storedEntry, tokens.storedEnd, tokens.stored, tokens.source,
                        tokens.ending.nulAtLineStart, tokens.ending.nulLine);
}

[[noreturn]] void NotAPickle() { throw py::value_error("not a pickle of tokscan.Tokens"); }

// A pickled column of `size` values as a read-only, contiguous array of T.
template <class T>
py::array ReadOnlyColumn(const py::handle& value, std::size_t size) {
  py::array array = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(value);
  if (!array || array.ndim() != 1 || static_cast<std::size_t>(array.size()) != size) {
    NotAPickle();
  }
  if (array.writeable()) {
    array = array.attr("copy")();
    array.attr("flags").attr("writeable") = false;
  }
  return array;
}

// A pickled index column, int32 as it was or else int64.
py::array ReadOnlyIndexColumn(const py::handle& value, std::size_t size) {
  if (py::isinstance<py::array_t<std::int32_t>>(value)) {
    return ReadOnlyColumn<std::int32_t>(value, size);
  }
  return ReadOnlyColumn<std::int64_t>(value, size);
}

Tokens UnpickleTokens(const py::tuple& state) {
  if (state.size() != 11) {
    NotAPickle();
  }
  const py::array type = py::array_t<std::uint8_t>::ensure(state[0]);
  if (!type || type.ndim() != 1) {
    NotAPickle();
  }
  const auto size = static_cast<std::size_t>(type.size());
  const py::array storedEntry = py::array_t<std::int64_t>::ensure(state[5]);
  if (!storedEntry) {
    NotAPickle();
  }
  const auto storedCount = static_cast<std::size_t>(storedEntry.size());
  py::object source = state[8];
  if (!PyBytes_Check(source.ptr())) {
    source = ReadOnlyColumn<std::uint8_t>(source, static_cast<std::size_t>(py::len(source)));
  }
  Tokens tokens{ReadOnlyColumn<std::uint8_t>(state[0], size),
                ReadOnlyIndexColumn(state[1], size),
                ReadOnlyIndexColumn(state[2], size),
                ReadOnlyIndexColumn(state[3], size),
                ReadOnlyIndexColumn(state[4], size),
                ReadOnlyColumn<std::int64_t>(state[5], storedCount),
                ReadOnlyColumn<std::int64_t>(state[6], storedCount),
                state[7].cast<py::bytes>(),
                source,
                {},
                {state[9].cast<bool>(), state[10].cast<std::size_t>()}};
  tokens.sourceBytes = ViewOfSource(tokens.source);
  const std::int64_t* entries = ArrayData<std::int64_t>(tokens.storedEntry);
  if (!std::is_sorted(entries, entries + storedCount)) {
    NotAPickle();
  }
  return tokens;
}

// ---- Token records and types ----

// TokenType's members by code.  Handles, with a reference of their own
// taken: the module's class keeps them alive, and nothing may release them
// after the interpreter has gone.
std::array<py::handle, kLastTokenType + 1> tokenTypes;

// A member's name: the type's name in JSON Lines, in capitals, with
// underscores for spaces ("end of line": END_OF_LINE).
std::string MemberName(TokenType type) {
  std::string name(TypeName(type));
  for (char& c : name) {
    c = c == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

void MakeTokenTypes(py::module_& module) {
  py::list members;
  for (int code = TokenError; code <= kLastTokenType; ++code) {
    members.append(py::make_tuple(MemberName(static_cast<TokenType>(code)), code));
  }
  const py::object tokenType = py::module_::import("enum").attr("IntEnum")(
      "TokenType", members, py::arg("module") = "tokscan");
  tokenType.attr("__doc__") = "The type codes of the report's entries, as the report prints them.";
  for (int code = TokenError; code <= kLastTokenType; ++code) {
    tokenTypes.at(static_cast<std::size_t>(code)) = tokenType(code).release();
  }
  module.attr("TokenType") = tokenType;
}

py::object TypeMember(std::uint8_t code) {
  if (code < TokenError || code > kLastTokenType) {
    return py::int_(code);
  }
  return py::reinterpret_borrow<py::object>(tokenTypes.at(code));
}

PyTypeObject* tokenRecordType = nullptr;

std::array<PyStructSequence_Field, 5> tokenRecordFields = {{
    {"type", "the entry's TokenType"},
    {"text", "its whole content, as bytes (empty for an end of line)"},
    {"line", "its line, from 1"},
    {"column",
     "its column, from 1 (a literal's opening quote; for an end of line, just past the "
     "line)"},
    {nullptr, nullptr},
}};

PyStructSequence_Desc tokenRecordDesc = {
    "tokscan.Token", "One entry of the report: a token, an end of line or an error token.",
    tokenRecordFields.data(), 4};

void MakeTokenRecordType(py::module_& module) {
  tokenRecordType = PyStructSequence_NewType(&tokenRecordDesc);
  if (tokenRecordType == nullptr) {
    throw py::error_already_set();
  }
  module.attr("Token") =
      py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(tokenRecordType));
}

py::object MakeTokenRecord(TokenType type, std::string_view text, std::size_t line,
                           std::size_t column) {
  py::object record = py::reinterpret_steal<py::object>(PyStructSequence_New(tokenRecordType));
  if (!record) {
    throw py::error_already_set();
  }
  std::array<py::object, 4> items = {TypeMember(static_cast<std::uint8_t>(type)),
                                     py::bytes(text.data(), text.size()), py::int_(line),
                                     py::int_(column)};
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyStructSequence_SetItem(record.ptr(), static_cast<Py_ssize_t>(i), items.at(i).release().ptr());
  }
  return record;
}

// An event as the iterator keeps it between the library's scan and Python.
struct HeldEvent {
  TokenType type;
  std::size_t line;
  std::size_t column;
  std::size_t textEnd;  // where its text ends in the batch's texts
};

// Entries, and bytes of their texts, that one release of the interpreter's
// lock pulls from the library at most.  Released and taken again for each
// entry, the lock made every next() wait for the other threads' turns
// (a few milliseconds each) whenever one of them was busy in Python.
constexpr std::size_t kBatchEntries = 1024;
constexpr std::size_t kBatchBytes = std::size_t{64} << 10;

// The iterator of iter_tokens: the library's range of events over its own
// copy of the text, which scans one line at a time as they are asked for,
// pulled a batch at a time.
struct TokenIterator {
  EventRange range;
  EventRange::Iterator current;
  bool started = false;
  bool busy = false;  // a call is in the library, with the lock released
  std::vector<HeldEvent> batch;
  std::string texts;
  std::size_t next = 0;  // the batch's next entry
};

// The next batch of events, with the lock released; empty at the range's end.
void PullBatch(TokenIterator* iterator) {
  iterator->batch.clear();
  iterator->texts.clear();
  iterator->next = 0;
  const py::gil_scoped_release unlocked;
  if (!iterator->started) {
    iterator->started = true;
    iterator->current = iterator->range.begin();
  }
  while (iterator->current != std::default_sentinel && iterator->batch.size() < kBatchEntries &&
         iterator->texts.size() < kBatchBytes) {
    const Event& event = *iterator->current;
    iterator->texts.append(event.text);
    iterator->batch.push_back({event.type, event.line, event.column, iterator->texts.size()});
    ++iterator->current;
  }
}

py::object NextRecord(TokenIterator& iterator) {
  // Another Python thread may call next() while this one is in the library
  // filling the batch, which it then must not touch.
  if (iterator.busy) {
    throw py::value_error("TokenIterator already executing");
  }
  if (iterator.next == iterator.batch.size()) {
    iterator.busy = true;
    try {
      PullBatch(&iterator);
    } catch (...) {
      iterator.busy = false;
      throw;
    }
    iterator.busy = false;
    if (iterator.batch.empty()) {
      throw py::stop_iteration();
    }
  }
  const std::size_t from = iterator.next == 0 ? 0 : iterator.batch[iterator.next - 1].textEnd;
  const HeldEvent& event = iterator.batch[iterator.next++];
  return MakeTokenRecord(event.type,
                         std::string_view(iterator.texts).substr(from, event.textEnd - from),
                         event.line, event.column);
}

// ---- Arguments ----

std::size_t ThreadCount(const py::object& threads, std::size_t byDefault) {
  if (threads.is_none()) {
    return byDefault;
  }
  if (!PyLong_Check(threads.ptr()) || PyBool_Check(threads.ptr())) {
    throw py::type_error("threads must be an int or None");
  }
  const auto count = threads.cast<long long>();
  if (count < 1) {
    throw py::value_error("threads must be at least 1");
  }
  return static_cast<std::size_t>(count);
}

Format FormatNamed(const std::string& name) {
  if (name == "report") {
    return Format::Report;
  }
  if (name == "jsonl") {
    return Format::JsonLines;
  }
  throw py::value_error("format must be 'report' or 'jsonl', not '" + name + "'");
}

// A path as the system takes it: str (encoded as the file system's names
// are), bytes or os.PathLike.
std::string PathBytes(const py::handle& path) {
  PyObject* converted = nullptr;
  if (PyUnicode_FSConverter(path.ptr(), &converted) == 0) {
    throw py::error_already_set();
  }
  const auto bytes = py::reinterpret_steal<py::bytes>(converted);
  return std::string(BytesOf(bytes));
}

// The threads scan_files uses by default: the CPUs this process may run on.
std::size_t MachineThreads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

// ---- The functions ----

Tokens Scan(const py::object& data) {
  TokenColumns columns;
  if (PyBytes_Check(data.ptr())) {
    // Immutable: its own bytes are the source, with no copy.
    const std::string_view text = BytesOf(py::reinterpret_borrow<py::bytes>(data));
    {
      const py::gil_scoped_release unlocked;
      ScanInto(text, &columns);
    }
    return MakeTokens(std::move(columns), data);
  }
  // Anything else may change once this returns: the source is a copy, and
  // what is scanned is that copy.
  Column<unsigned char> copy;
  {
    const BytesView view(data);
    const py::gil_scoped_release unlocked;
    const std::string_view text = view.Text();
    const std::span<unsigned char> room = copy.Spare(text.size());
    std::memcpy(room.data(), text.data(), text.size());
    copy.Commit(text.size());
    ScanInto({reinterpret_cast<const char*>(copy.Data()), copy.Size()}, &columns);
  }
  return MakeTokens(std::move(columns), SourceArray(std::move(copy)));
}

TokenIterator IterTokens(const py::object& data) {
  const BytesView view(data);
  const py::gil_scoped_release unlocked;
  return TokenIterator{EventRange(view.Text()), {}, false, false, {}, {}, 0};
}

py::bytes Report(const py::object& data, const std::string& format, const py::object& threads) {
  const Format chosen = FormatNamed(format);
  const std::size_t count = ThreadCount(threads, 1);
  std::string report;
  {
    const BytesView view(data);
    const py::gil_scoped_release unlocked;
    report = MakeReport(view.Text(), chosen, count);
  }
  return {report};
}

// A file's scan as Tokens, or the exception its failure is.
Tokens TokensOfFile(FileScan&& scan, const py::handle& path) {
  if (scan.failure) {
    std::rethrow_exception(scan.failure);
  }
  if (scan.error != 0) {
    errno = scan.error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
  }
  py::object source = SourceArray(std::move(scan.bytes));
  return MakeTokens(std::move(scan.columns), std::move(source));
}

// The path as the caller gave it, for an OSError's filename.
py::object PathObject(const py::handle& path) {
  return py::module_::import("os").attr("fspath")(path);
}

Tokens ScanPath(const py::object& path) {
  const std::string name = PathBytes(path);
  FileScan scan;
  {
    const py::gil_scoped_release unlocked;
    ScanFile(name, &scan);
  }
  return TokensOfFile(std::move(scan), PathObject(path));
}

std::vector<Tokens> ScanPaths(const py::object& paths, const py::object& threads) {
  if (PyUnicode_Check(paths.ptr()) || PyBytes_Check(paths.ptr())) {
    throw py::type_error("paths must be an iterable of paths, not a single path");
  }
  const std::size_t count = ThreadCount(threads, MachineThreads());
  std::vector<py::object> given;
  std::vector<std::string> names;
  for (const py::handle path : py::iter(paths)) {
    given.push_back(py::reinterpret_borrow<py::object>(path));
    names.push_back(PathBytes(path));
  }
  std::vector<FileScan> scans;
  {
    const py::gil_scoped_release unlocked;
    scans = ScanFiles(names, count);
  }
  std::vector<Tokens> results;
  results.reserve(scans.size());
  for (std::size_t i = 0; i < scans.size(); ++i) {
    results.push_back(TokensOfFile(std::move(scans[i]), PathObject(given[i])));
  }
  return results;
}

std::string RepresentTokens(const Tokens& tokens) {
  std::string text = "<tokscan.Tokens: " + std::to_string(tokens.Size()) + " entries";
  if (tokens.ending.nulAtLineStart) {
    text += ", ended by a NUL at the start of line " + std::to_string(tokens.ending.nulLine);
  }
  return text + ">";
}

constexpr const char* kModuleDoc =
    R"(Token scanner: the tokens of bytes and files, as NumPy columns.

tokscan cuts a text into lines (at LF, CR and CR LF) and reports, line by
line, every token it finds -- identifiers, integer and floating literals,
string and character literals with backslash escapes, and the two braces --
then an end of line, or an error token after which the rest of the line is
not scanned.  A NUL byte at the start of a line ends the whole scan.

  scan(data)              the entries of bytes as NumPy columns (Tokens)
  iter_tokens(data)       the same entries one by one, as Token records
  report(data)            the program's report (or JSON Lines) as bytes
  scan_file(path)         scan() of a file's bytes
  scan_files(paths)       scan_file() of many files, on several threads

The scanning is done by the C++ library with the interpreter's lock
released, so several Python threads may scan at once; no object is shared
between calls.  Errors are exceptions: TypeError for a wrong argument,
OSError (with errno and filename) for a file that cannot be opened or read,
MemoryError when memory runs out.)";

constexpr const char* kTokensDoc = R"(The entries of a scan as columns.

One entry per token, end of line and error token, in report order.  The
attributes type, line, column, start and end are read-only NumPy arrays of
equal length: type (uint8) holds TokenType codes, line and column count
from 1 (an end of line's column is just past its line's last byte), and
start and end give the entry's bytes in the input, data[start:end] (0 and
0 for an end of line).  The last four are int32 where the input is under
2 GiB, int64 otherwise.  len() is the number of entries and text(i) gives
entry i's whole content.  Tokens pickle.)";

}  // namespace
}  // namespace tokscan::binding

PYBIND11_MODULE(tokscan, module) {
  using namespace tokscan::binding;
  module.doc() = kModuleDoc;
  module.attr("__version__") = TOKSCAN_VERSION_STRING;
  // NumPy now rather than in the first scan, whose time it would double.
  py::module_::import("numpy");
  MakeTokenTypes(module);
  MakeTokenRecordType(module);
  AddSummaryFunctions(module);

  py::class_<Tokens>(module, "Tokens", kTokensDoc)
      .def_property_readonly(
          "type", [](const Tokens& t) { return t.type; }, "TokenType codes (uint8).")
      .def_property_readonly(
          "line", [](const Tokens& t) { return t.line; }, "Line numbers, from 1.")
      .def_property_readonly(
          "column", [](const Tokens& t) { return t.column; },
          "Columns, from 1: a token's first byte (a literal's opening quote); for an end of "
          "line, just past the line's last byte.")
      .def_property_readonly(
          "start", [](const Tokens& t) { return t.start; },
          "Input offset of each entry's first byte; 0 for an end of line.")
      .def_property_readonly(
          "end", [](const Tokens& t) { return t.end; },
          "Input offset just past each entry's last byte; 0 for an end of line.")
      .def_property_readonly(
          "ended_at_nul", [](const Tokens& t) { return t.ending.nulAtLineStart; },
          "Whether a NUL byte at the start of a line ended the scan.")
      .def_property_readonly(
          "nul_line",
          [](const Tokens& t) -> std::optional<std::size_t> {
            if (!t.ending.nulAtLineStart) {
              return std::nullopt;
            }
            return t.ending.nulLine;
          },
          "The line whose leading NUL byte ended the scan, or None.")
      .def("__len__", &Tokens::Size)
      .def("text", &TextOf, py::arg("i"),
           "Entry i's whole content as bytes: a string's with its escapes decoded, NUL bytes "
           "included; b'' for an end of line.")
      .def("__repr__", &RepresentTokens)
      .def(py::pickle(&PickleTokens, &UnpickleTokens));

  py::class_<TokenIterator>(module, "TokenIterator", "The entries of a scan, one Token at a time.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &NextRecord);

  module.def("scan", &Scan, py::arg("data"),
             "scan(data) -> Tokens\n\n"
             "The entries of a bytes-like object (bytes, bytearray, memoryview, mmap, ...).\n"
             "bytes are not copied; other objects are, once, before the scan.");
  module.def("iter_tokens", &IterTokens, py::arg("data"),
             "iter_tokens(data) -> Iterator[Token]\n\n"
             "The entries of scan(data) one by one, as Token(type, text, line, column).");
  module.def("report", &Report, py::arg("data"), py::kw_only(), py::arg("format") = "report",
             py::arg("threads") = 1,
             "report(data, *, format='report', threads=1) -> bytes\n\n"
             "What the tokscan program prints for a file of these bytes: its report, or with\n"
             "format='jsonl' its JSON Lines; made on at most `threads` threads.");
  module.def("scan_file", &ScanPath, py::arg("path"),
             "scan_file(path) -> Tokens\n\n"
             "scan() of the file's bytes, read by the library.  OSError when it cannot be\n"
             "opened or read.");
  module.def("scan_files", &ScanPaths, py::arg("paths"), py::kw_only(),
             py::arg("threads") = py::none(),
             "scan_files(paths, *, threads=None) -> list[Tokens]\n\n"
             "scan_file() of each path, in order, the files shared out among at most `threads`\n"
             "threads (None: one per CPU this process may use).  The first path that cannot be\n"
             "read, in list order, raises its OSError.");
}
