// The Python module `tokscan`: the library's scan and report of bytes and
// files, as NumPy columns, records and bytes.  The library does the
// scanning; this file converts, with the interpreter's lock released while
// the library works.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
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
#include "interrupts.h"
#include "summary.h"
#include "tokscan/tokscan.h"
#include "tokscan/version.h"

namespace py = pybind11;

namespace tokscan::binding {
namespace {

// ---- Bytes in ----

// Whether a buffer's items are bytes: unsigned or signed chars (bytes,
// bytearray, mmap, a NumPy array of uint8 or int8, array('B')), not wider
// items whose memory would be scanned as if it were text.
bool HoldsBytes(const Py_buffer& view) {
  if (view.itemsize != 1) {
    return false;
  }
  std::string_view format = view.format == nullptr ? "B" : view.format;
  if (!format.empty() &&
      std::string_view("@=<>!|").find(format.front()) != std::string_view::npos) {
    format.remove_prefix(1);  // a byte order, which a byte has none of
  }
  return format == "B" || format == "b" || format == "c";
}

[[noreturn]] void NotBytes(const py::handle& object, const char* format) {
  throw py::type_error(std::string("a bytes-like object of bytes is required, not '") +
                       Py_TYPE(object.ptr())->tp_name + "' of items '" +
                       (format == nullptr ? "B" : format) + "'");
}

// The bytes of a bytes-like object, held for as long as this lives (a
// bytearray cannot be resized nor an mmap closed meanwhile).  A buffer that
// is not contiguous is copied; one whose items are not bytes is refused.
class BytesView {
 public:
  explicit BytesView(const py::handle& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_FULL_RO) != 0) {
      PyErr_Clear();
      throw py::type_error(std::string("a bytes-like object is required, not '") +
                           Py_TYPE(object.ptr())->tp_name + "'");
    }
    held_ = true;
    if (!HoldsBytes(view_)) {
      std::string format = view_.format == nullptr ? "B" : view_.format;
      Release();
      NotBytes(object, format.c_str());
    }
    if (PyBuffer_IsContiguous(&view_, 'C') != 0) {
      text_ = {static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len)};
      return;
    }
    // Strided: the bytes in their logical order, in a block of our own.
    Release();
    copy_ = py::reinterpret_steal<py::object>(PyBytes_FromObject(object.ptr()));
    if (!copy_) {
      throw py::error_already_set();
    }
    text_ = {PyBytes_AS_STRING(copy_.ptr()),
             static_cast<std::size_t>(PyBytes_GET_SIZE(copy_.ptr()))};
  }
  BytesView(const BytesView&) = delete;
  BytesView& operator=(const BytesView&) = delete;
  ~BytesView() { Release(); }

  [[nodiscard]] std::string_view Text() const { return text_; }

 private:
  void Release() noexcept {
    if (held_) {
      PyBuffer_Release(&view_);
      held_ = false;
    }
  }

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
//
// A Columns pickles as tokscan._columns_of(its state), at every protocol:
// the default reduce of protocols 0 and 1 would make an instance of its
// base class, which pybind11 cannot make, and that of 2 and later an empty
// instance to fill, which no instance may be (see RefuseNew).  The function
// is the package's, which a pickle names: a pybind11 function is bound to a
// capsule, which does not pickle.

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

py::tuple ReduceTokens(const Tokens& tokens) {
  return py::make_tuple(py::module_::import("tokscan").attr("_columns_of"),
                        py::make_tuple(PickleTokens(tokens)));
}

[[noreturn]] void RefusePickle(const py::object& self) {
  throw py::type_error(std::string("cannot pickle '") + Py_TYPE(self.ptr())->tp_name + "' object");
}

// ---- Making instances ----
//
// Every instance of the classes is made whole by this module, from a value
// (py::cast); none may be made empty by __new__, whose instance holds no
// value for the methods to read.

PyObject* RefuseNew(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) {
  PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
  return nullptr;
}

// The class's __new__, looked up or called through its slot, refuses.  The
// slot is set after the attribute (whose assignment sets the slot too):
// only a slot of its own keeps the base's __new__, pybind11_object.__new__,
// from making one of its instances.
void RefuseNewInstances(const py::handle& cls) {
  cls.attr("__new__") = py::staticmethod(py::cpp_function(
      [](const py::handle& type, const py::args& /*args*/, const py::kwargs& /*kwargs*/) {
        RefuseNew(reinterpret_cast<PyTypeObject*>(type.ptr()), nullptr, nullptr);
        throw py::error_already_set();
      },
      py::arg("cls")));
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_new = &RefuseNew;
  PyType_Modified(type);
}

// pybind11_object, the base of every pybind11 class, makes an instance of
// any type with a pybind11 class among its bases and throws a C++
// exception, which ends the process, for any other: for itself, and for a
// Python class derived only from it.  Those are refused here instead.
newfunc baseNew = nullptr;

PyObject* NewOfRegisteredTypes(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (py::detail::all_type_info(type).empty()) {
    return RefuseNew(type, args, kwargs);
  }
  return baseNew(type, args, kwargs);
}

void GuardBaseNew(const py::handle& cls) {
  auto* base = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_base;
  if (base->tp_new != &NewOfRegisteredTypes) {
    baseNew = base->tp_new;
    base->tp_new = &NewOfRegisteredTypes;
    PyType_Modified(base);
  }
}

// ---- Token records ----

// The package's Token class and TokenType's members by code, which the
// package hands over once at import (BindTypes).  Handles with references
// of their own: nothing may release them after the interpreter has gone.
py::handle tokenClass;
std::array<py::handle, kLastTokenType + 1> tokenTypes;

void BindTypes(const py::type& token, const py::sequence& members) {
  if (static_cast<std::size_t>(py::len(members)) != tokenTypes.size()) {
    throw py::value_error("TokenType's members, by code from 0");
  }
  for (std::size_t code = 0; code < tokenTypes.size(); ++code) {
    tokenTypes.at(code) = py::object(members[code]).release();
  }
  tokenClass = py::object(token).release();
}

py::object TypeMember(std::uint8_t code) {
  if (code < TokenError || code > kLastTokenType || !tokenTypes.at(code)) {
    return py::int_(code);
  }
  return py::reinterpret_borrow<py::object>(tokenTypes.at(code));
}

// A Token(type, text, line, column, start, end): the package's NamedTuple,
// made as tuple.__new__(Token, fields) makes it.
py::object MakeTokenRecord(TokenType type, std::string_view text, std::size_t line,
                           std::size_t column, std::size_t start, std::size_t end) {
  if (!tokenClass) {
    throw py::type_error("tokscan._native is used through the tokscan package");
  }
  const py::tuple fields =
      py::make_tuple(TypeMember(static_cast<std::uint8_t>(type)),
                     py::bytes(text.data(), text.size()), line, column, start, end);
  const py::tuple arguments = py::make_tuple(fields);
  auto* const type_object = reinterpret_cast<PyTypeObject*>(tokenClass.ptr());
  PyObject* record = PyTuple_Type.tp_new(type_object, arguments.ptr(), nullptr);
  if (record == nullptr) {
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::object>(record);
}

// An event as the iterator keeps it between the library's scan and Python.
struct HeldEvent {
  TokenType type;
  std::size_t line;
  std::size_t column;
  std::size_t start;  // its span in the input
  std::size_t end;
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
    iterator->batch.push_back({event.type, event.line, event.column, event.offset,
                               event.offset + event.length, iterator->texts.size()});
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
                         event.line, event.column, event.start, event.end);
}

// ---- Arguments ----
//
// The package checks the arguments' values (thread counts, format names);
// here they arrive as the types the library takes.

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

// ---- The functions ----

Tokens Scan(const py::object& data, std::size_t threads) {
  TokenColumns columns;
  if (PyBytes_Check(data.ptr())) {
    // Immutable: its own bytes are the source, with no copy.
    const std::string_view text = BytesOf(py::reinterpret_borrow<py::bytes>(data));
    {
      const py::gil_scoped_release unlocked;
      ScanInto(text, threads, &columns);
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
    if (!text.empty()) {  // an empty column has no block to copy into
      const std::span<unsigned char> room = copy.Spare(text.size());
      std::memcpy(room.data(), text.data(), text.size());
      copy.Commit(text.size());
    }
    ScanInto({reinterpret_cast<const char*>(copy.Data()), copy.Size()}, threads, &columns);
  }
  return MakeTokens(std::move(columns), SourceArray(std::move(copy)));
}

TokenIterator IterTokens(const py::object& data) {
  const BytesView view(data);
  const py::gil_scoped_release unlocked;
  return TokenIterator{EventRange(view.Text()), {}, false, false, {}, {}, 0};
}

// A bytes object that a report is written into as it comes, so that the
// result is the only copy of the output: the object is made larger than
// the report is likely to be (room that is never written costs no memory),
// grown in place when it is not (a large block is remapped, not copied)
// and cut to the report's size at the end.  Growing takes the
// interpreter's lock for the moment it needs it; writing needs none.
class ReportBytes {
 public:
  explicit ReportBytes(std::size_t capacity) { Resize(std::max(capacity, kLeastCapacity)); }
  ReportBytes(const ReportBytes&) = delete;
  ReportBytes& operator=(const ReportBytes&) = delete;
  ~ReportBytes() { Py_XDECREF(bytes_); }

  // With the lock released.
  void Append(std::string_view piece) {
    if (piece.size() > capacity_ - used_) {
      const py::gil_scoped_acquire locked;
      Resize(std::max(2 * capacity_, used_ + piece.size()));
    }
    std::memcpy(PyBytes_AS_STRING(bytes_) + used_, piece.data(), piece.size());
    used_ += piece.size();
  }

  // With the lock held: the report, as the one bytes object.
  py::bytes Finish() {
    Resize(used_);
    return py::reinterpret_steal<py::bytes>(std::exchange(bytes_, nullptr));
  }

 private:
  static constexpr std::size_t kLeastCapacity = std::size_t{1} << 12;

  // With the lock held.
  void Resize(std::size_t capacity) {
    if (capacity > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
      throw std::bad_alloc();
    }
    const auto size = static_cast<Py_ssize_t>(capacity);
    if (bytes_ == nullptr) {
      bytes_ = PyBytes_FromStringAndSize(nullptr, size);
    } else if (_PyBytes_Resize(&bytes_, size) != 0) {
      bytes_ = nullptr;  // freed by the failed resize
    }
    if (bytes_ == nullptr) {
      PyErr_Clear();
      throw std::bad_alloc();
    }
    capacity_ = capacity;
    // The object's whole block, from its header to its final NUL.
    AdviseHugePages(bytes_, offsetof(PyBytesObject, ob_sval) + capacity + 1);
  }

  PyObject* bytes_ = nullptr;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

// Report bytes per input byte to make room for at first: C headers give
// 2.8 in the report format and 10 in JSON Lines, and room past the
// report's end is never touched.  At most kMostFirstRoom, so that a large
// input asks for no more address space than the system is likely to
// grant at once; growing past it is cheap.
constexpr std::size_t RoomPerInputByte(Format format) {
  return format == Format::JsonLines ? 12 : 4;
}
constexpr std::size_t kMostFirstRoom = std::size_t{1} << 30;

constexpr std::size_t FirstRoom(std::size_t inputSize, Format format) {
  const std::size_t perByte = RoomPerInputByte(format);
  return inputSize < kMostFirstRoom / perByte ? inputSize * perByte : kMostFirstRoom;
}

py::bytes Report(const py::object& data, const std::string& format, std::size_t threads) {
  const Format chosen = FormatNamed(format);
  const BytesView view(data);
  const std::string_view text = view.Text();
  ReportBytes report(FirstRoom(text.size(), chosen));
  {
    const py::gil_scoped_release unlocked;
    WriteReport(
        text, chosen, [&report](std::string_view piece) { report.Append(piece); }, threads);
  }
  return report.Finish();
}

// The OSError of a failed open or read, naming the path as the caller gave it.
py::object OSErrorOf(int error, const py::handle& path) {
  const py::object filename = py::module_::import("os").attr("fspath")(path);
  return py::reinterpret_borrow<py::object>(PyExc_OSError)(error, std::strerror(error), filename);
}

// A file's scan as Tokens, or the OSError of its failed open or read.
// Memory that ran out and the scanner's fault are raised.
py::object TokensOrError(FileScan&& scan, const py::handle& path) {
  if (scan.failure) {
    std::rethrow_exception(scan.failure);
  }
  if (scan.error != 0) {
    return OSErrorOf(scan.error, path);
  }
  py::object source = SourceArray(std::move(scan.bytes));
  return py::cast(MakeTokens(std::move(scan.columns), std::move(source)));
}

py::object ScanPath(const py::object& path) {
  const std::string name = PathBytes(path);
  FileScan scan;
  SignalCheck signals;
  {
    const py::gil_scoped_release unlocked;
    std::atomic<bool> stopped{false};
    ScanFile(name, &scan, {signals.Hook(), &stopped});
  }
  signals.RaiseIfRaised();
  py::object result = TokensOrError(std::move(scan), path);
  if (PyObject_IsInstance(result.ptr(), PyExc_OSError) == 1) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(result.ptr())), result.ptr());
    throw py::error_already_set();
  }
  return result;
}

// One result per path, in order: its Tokens, or the OSError of its failure.
py::list ScanPaths(const py::sequence& paths, std::size_t threads) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(py::len(paths)));
  for (const py::handle path : paths) {
    names.push_back(PathBytes(path));
  }
  std::vector<FileScan> scans;
  SignalCheck signals;
  {
    const py::gil_scoped_release unlocked;
    scans = ScanFiles(names, threads, signals.Hook());
  }
  signals.RaiseIfRaised();
  py::list results;
  for (std::size_t i = 0; i < scans.size(); ++i) {
    results.append(TokensOrError(std::move(scans[i]), paths[i]));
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

// Every entry's whole content, in entry order.
py::list TextsOf(const Tokens& tokens) {
  py::list texts(tokens.Size());
  for (std::size_t i = 0; i < tokens.Size(); ++i) {
    PyList_SET_ITEM(texts.ptr(), static_cast<Py_ssize_t>(i),
                    TextOf(tokens, static_cast<std::int64_t>(i)).release().ptr());
  }
  return texts;
}

}  // namespace
}  // namespace tokscan::binding

// The package tokscan's native part: conversions between Python's objects
// and the library's, nothing a user calls.  See tokscan/__init__.py.
PYBIND11_MODULE(_native, module) {
  using namespace tokscan::binding;
  module.doc() = "The native part of the tokscan package: use the package itself.";
  module.attr("version") = TOKSCAN_VERSION_STRING;
  module.attr("max_threads") = tokscan::kMaxThreads;
  // NumPy now rather than in the first scan, whose time it would double.
  py::module_::import("numpy");
  AddSummaryFunctions(module);

  // Plain `type` as the classes' metaclass, as the stubs can say.
  const auto plainType = py::metaclass(reinterpret_cast<PyObject*>(&PyType_Type));
  py::class_<Tokens>(module, "Columns", "A scan's entries as columns (tokscan.Tokens holds one).",
                     plainType)
      .def_property_readonly("type", [](const Tokens& t) { return t.type; })
      .def_property_readonly("line", [](const Tokens& t) { return t.line; })
      .def_property_readonly("column", [](const Tokens& t) { return t.column; })
      .def_property_readonly("start", [](const Tokens& t) { return t.start; })
      .def_property_readonly("end", [](const Tokens& t) { return t.end; })
      .def_property_readonly("ended_at_nul",
                             [](const Tokens& t) { return t.ending.nulAtLineStart; })
      .def_property_readonly("nul_line",
                             [](const Tokens& t) -> std::optional<std::size_t> {
                               if (!t.ending.nulAtLineStart) {
                                 return std::nullopt;
                               }
                               return t.ending.nulLine;
                             })
      .def("__len__", &Tokens::Size)
      .def("text", &TextOf, py::arg("i"))
      .def("texts", &TextsOf)
      .def("__repr__", &RepresentTokens)
      .def("__getstate__", &PickleTokens)
      .def("__reduce__", &ReduceTokens);
  RefuseNewInstances(module.attr("Columns"));
  GuardBaseNew(module.attr("Columns"));

  py::class_<TokenIterator>(module, "TokenIterator", "The entries of a scan, one Token at a time.",
                            plainType)
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &NextRecord)
      .def("__reduce__", &RefusePickle);
  RefuseNewInstances(module.attr("TokenIterator"));

  module.def("unpickle_columns", &UnpickleTokens, py::arg("state"));

  module.def("bind_types", &BindTypes, py::arg("token"), py::arg("members"));
  module.def("scan", &Scan, py::arg("data"), py::arg("threads"));
  module.def("iter_tokens", &IterTokens, py::arg("data"));
  module.def("report", &Report, py::arg("data"), py::arg("format"), py::arg("threads"));
  module.def("scan_file", &ScanPath, py::arg("path"));
  module.def("scan_files", &ScanPaths, py::arg("paths"), py::arg("threads"));
}
