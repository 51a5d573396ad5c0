#include "br/graph.h"

#include "br/graph_impl.h"
#include "br/scoring_index.h"

#include "common/files.h"
#include "common/padded_file.h"
#include "common/pyvalue.h"
#include "common/simdjson_buffers.h"
#include "common/text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace br {

namespace dom = simdjson::dom;

namespace {

const dom::element& elem(const void* p) { return *static_cast<const dom::element*>(p); }

Json to_json_value(const dom::element& e, bool with_content);

Json object_to_json(dom::object obj, bool with_content) {
  Json out = Json::object();
  for (dom::key_value_pair kv : obj) {
    if (!with_content && kv.key == "content") continue;
    // operator[] keeps the first position of a repeated key and the last
    // value, as the stored graph's readers do.
    out[std::string(kv.key)] = to_json_value(kv.value, true);
  }
  return out;
}

Json to_json_value(const dom::element& e, bool with_content) {
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      Json arr = Json::array();
      for (dom::element v : dom::array(e)) arr.push_back(to_json_value(v, true));
      return arr;
    }
    case dom::element_type::OBJECT:
      return object_to_json(dom::object(e), with_content);
    case dom::element_type::INT64:
      return Json(int64_t(e));
    case dom::element_type::UINT64:
      return Json(uint64_t(e));
    case dom::element_type::DOUBLE:
      return Json(double(e));
    case dom::element_type::STRING:
      return Json(std::string(std::string_view(e)));
    case dom::element_type::BOOL:
      return Json(bool(e));
    case dom::element_type::NULL_VALUE:
      return Json(nullptr);
  }
  return Json(nullptr);
}

}  // namespace

std::optional<dom::element> find_member(const dom::element& e, std::string_view key) {
  if (!e.is_object()) return std::nullopt;
  std::optional<dom::element> found;
  for (dom::key_value_pair kv : dom::object(e))
    if (kv.key == key) found = kv.value;
  return found;
}

Json element_to_json(const dom::element& e, bool with_content) {
  return to_json_value(e, with_content);
}

std::string scalar_text(const dom::element& e) {
  switch (e.type()) {
    case dom::element_type::STRING:
      return std::string(std::string_view(e));
    case dom::element_type::INT64:
      return std::to_string(int64_t(e));
    case dom::element_type::UINT64:
      return std::to_string(uint64_t(e));
    case dom::element_type::DOUBLE:
      return korvane::float_repr(double(e));
    case dom::element_type::BOOL:
      return bool(e) ? "True" : "False";
    case dom::element_type::NULL_VALUE:
      return "None";
    default:
      return korvane::py_str(to_json_value(e, true));
  }
}

namespace {

Graph::ListState list_state(const std::optional<dom::element>& e) {
  if (!e) return Graph::ListState::Absent;
  return e->is_array() ? Graph::ListState::List : Graph::ListState::Other;
}

// The graph file named in messages, so that a user learns where the stored
// graph lives.
std::string graph_file(const std::string& path) {
  return path.empty() ? "graph file" : "graph file " + path;
}

[[noreturn]] void throw_parse_error(simdjson::error_code err, std::string_view text,
                                    const std::string& path) {
  if (err == simdjson::UTF8_ERROR || !korvane::is_valid_utf8(text))
    throw korvane::Utf8Error(graph_file(path) + " is not valid UTF-8");
  throw korvane::JsonError(graph_file(path) + " is not valid JSON: " +
                           simdjson::error_message(err));
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The first `len` bytes of the open file at `path`, padded. Throws
// korvane::FileChangedError when the file no longer holds them.
simdjson::padded_string read_padded(const std::string& path, int fd, std::size_t len) {
  simdjson::padded_string out(len);
  prefer_huge_pages(out.data(), len);
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, out.data() + got, len - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw_file_changed(path);
    got += static_cast<std::size_t>(n);
  }
  return out;
}

// Reads a graph text (byte-order mark skipped) in pieces through `read`,
// taking what retrieval reads of every record while the pieces are checked,
// so that it parses none of them again. nullptr when the text is not laid
// out for that.
template <typename Read>
std::shared_ptr<Graph::Impl> parse_pieces(std::size_t size, Read read) {
  auto index = std::make_shared<ScoringIndex>(size);
  auto impl = read(index.get());
  // A piece taken for the wrong list leaves it to the first retrieval.
  if (impl && index->placed()) {
    index->finish();
    impl->scoring = std::move(index);
  }
  return impl;
}

// Parses a whole graph text (byte-order mark skipped, SIMDJSON_PADDING
// readable bytes past its end) into one document. `path` names the file it
// came from, if any.
std::shared_ptr<Graph::Impl> parse_whole(std::string_view text, const std::string& path) {
  auto impl = std::make_shared<Graph::Impl>();
  auto& doc = *impl->docs.emplace_back(new dom::document);
  dom::parser parser;
  // Allocated up front (as the parse would) so the buffers can be advised
  // before they are first written.
  const std::size_t capacity = std::max<std::size_t>(text.size(), dom::MINIMAL_DOCUMENT_CAPACITY);
  if (parser.allocate(capacity) != simdjson::SUCCESS ||
      doc.allocate(capacity) != simdjson::SUCCESS)
    throw std::bad_alloc();
  const korvane::ParseBuffers buffers = korvane::parse_buffers(parser, doc, capacity);
  for (const korvane::RawBuffer& b : {buffers.structural_indexes, buffers.tape, buffers.strings})
    prefer_huge_pages(b.data, b.bytes);
  dom::element root;
  auto err = parser.parse_into_document(doc, reinterpret_cast<const uint8_t*>(text.data()),
                                        text.size(), false)
                 .get(root);
  if (err) throw_parse_error(err, text, path);
  if (root.is_null()) return impl;
  if (!root.is_object())
    throw GraphTypeError(path.empty() ? "the stored graph must be a JSON object"
                                      : "the stored graph in " + path + " must be a JSON object");
  impl->root = root;
  impl->null_graph = false;
  auto nodes = find_member(root, "nodes");
  auto edges = find_member(root, "edges");
  impl->nodes_state = list_state(nodes);
  impl->edges_state = list_state(edges);
  if (impl->nodes_state == Graph::ListState::List) {
    dom::array list(*nodes);
    impl->nodes.reserve(list.size());
    for (dom::element n : list) impl->nodes.push_back(n);
  }
  if (impl->edges_state == Graph::ListState::List) {
    dom::array list(*edges);
    impl->edges.reserve(list.size());
    for (dom::element e : list) impl->edges.push_back(e);
  }
  return impl;
}

}  // namespace

void throw_file_changed(const std::string& path) {
  throw korvane::FileChangedError(graph_file(path) + " changed while being read");
}

// One fault per 2 MB instead of per 4 KB. Only whole pages inside the buffer
// are advised; small buffers are left alone.
void prefer_huge_pages(const void* p, std::size_t bytes) {
  constexpr std::size_t kMinBytes = std::size_t(2) << 20;
  if (p == nullptr || bytes < kMinBytes) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
  // Advice only: a kernel without transparent huge pages just says no.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// --- RecordRef -------------------------------------------------------------

namespace {

const Graph::Impl* owner(const void* p) { return static_cast<const Graph::Impl*>(p); }

}  // namespace

Graph::Impl::OpenFile::~OpenFile() {
  if (fd >= 0) ::close(fd);
}

std::string_view Graph::Impl::decode(const TextSpan& span) const {
  std::lock_guard<std::mutex> lock(decoded_mu);
  auto it = decoded.find(span.begin);
  if (it != decoded.end()) return it->second;
  const std::size_t len = span.end - span.begin;
  simdjson::padded_string raw;
  const char* at = text ? text + span.begin : nullptr;
  if (!at) {
    raw = simdjson::padded_string(len);
    std::size_t got = 0;
    while (got < len) {
      const ssize_t n = ::pread(file.fd, raw.data() + got, len - got,
                                static_cast<off_t>(file_offset + span.begin + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw_file_changed(path);
      got += static_cast<std::size_t>(n);
    }
    at = raw.data();
  }
  // The span held one valid string when the graph was read.
  dom::parser parser;
  std::string_view value;
  if (parser.parse(at, len, false).get(value) != simdjson::SUCCESS)
    throw_file_changed(path);
  return decoded.emplace(span.begin, std::string(value)).first->second;
}

namespace {

// The left-out content strings of a record, when it has any.
std::optional<std::vector<TextSpan>> skipped_spans(const Graph::Impl& impl,
                                                  const dom::element& record) {
  if (!impl.lazy()) return std::nullopt;
  std::lock_guard<std::mutex> lock(impl.mu);
  auto it = impl.skipped.find(&record);
  if (it == impl.skipped.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<std::string_view> Graph::Impl::skipped_content(const dom::element& record) const {
  const auto spans = skipped_spans(*this, record);
  if (!spans) return std::nullopt;
  // The last `content` member is the one read; blank ones are the left-out
  // strings, in order.
  std::size_t blanks = 0;
  bool last_blank = false;
  for (dom::key_value_pair kv : dom::object(record)) {
    if (kv.key != "content") continue;
    last_blank = kv.value.is_string() && std::string_view(kv.value).empty();
    if (last_blank) ++blanks;
  }
  if (!last_blank) return std::nullopt;
  return decode(spans->at(blanks - 1));
}

Json Graph::Impl::record_to_json(const dom::element& record, bool with_content) const {
  const auto spans = skipped_spans(*this, record);
  if (!spans) return to_json_value(record, with_content);
  Json out = Json::object();
  std::size_t blanks = 0;
  for (dom::key_value_pair kv : dom::object(record)) {
    if (kv.key == "content") {
      const bool blank = kv.value.is_string() && std::string_view(kv.value).empty();
      const std::size_t k = blanks;
      if (blank) ++blanks;
      if (!with_content) continue;
      if (blank) {
        out["content"] = std::string(decode(spans->at(k)));
        continue;
      }
    }
    out[std::string(kv.key)] = to_json_value(kv.value, true);
  }
  return out;
}

bool RecordRef::is_object() const { return elem_ && elem(elem_).is_object(); }
bool RecordRef::is_string() const { return elem_ && elem(elem_).is_string(); }
bool RecordRef::is_null() const { return !elem_ || elem(elem_).is_null(); }

bool RecordRef::has(std::string_view key) const {
  return elem_ && find_member(elem(elem_), key).has_value();
}

std::optional<Json> RecordRef::get(std::string_view key) const {
  if (!elem_) return std::nullopt;
  if (key == "content" && owner_)
    if (auto v = owner(owner_)->skipped_content(elem(elem_))) return Json(std::string(*v));
  auto v = find_member(elem(elem_), key);
  if (!v) return std::nullopt;
  return to_json_value(*v, true);
}

std::optional<std::string_view> RecordRef::text(std::string_view key) const {
  if (!elem_) return std::nullopt;
  if (key == "content" && owner_)
    if (auto v = owner(owner_)->skipped_content(elem(elem_))) return v;
  auto v = find_member(elem(elem_), key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(*v);
}

std::string RecordRef::text_form(std::string_view key, std::string_view absent) const {
  if (!elem_) return std::string(absent);
  if (key == "content" && owner_)
    if (auto v = owner(owner_)->skipped_content(elem(elem_))) return std::string(*v);
  auto v = find_member(elem(elem_), key);
  if (!v) return std::string(absent);
  return scalar_text(*v);
}

std::optional<std::int64_t> RecordRef::integer(std::string_view key) const {
  if (!elem_) return std::nullopt;
  auto v = find_member(elem(elem_), key);
  if (!v) return std::nullopt;
  if (v->type() == dom::element_type::INT64) return int64_t(*v);
  if (v->type() == dom::element_type::UINT64 && uint64_t(*v) <= uint64_t(INT64_MAX))
    return static_cast<std::int64_t>(uint64_t(*v));
  return std::nullopt;
}

Json RecordRef::to_json(bool with_content) const {
  if (!elem_) return Json(nullptr);
  if (owner_) return owner(owner_)->record_to_json(elem(elem_), with_content);
  return to_json_value(elem(elem_), with_content);
}

// --- Graph -----------------------------------------------------------------

Graph::Graph() : impl_(std::make_shared<Impl>()) {}
Graph::Graph(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

Graph Graph::parse(std::string_view text) {
  auto padded = std::make_shared<simdjson::padded_string>(text.data(), text.size());
  std::string_view bytes(padded->data(), padded->size());
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  auto impl = parse_pieces(bytes.size(), [&](PieceVisitor* index) {
    return parse_in_pieces(bytes, PieceOptions{}, index);
  });
  if (impl) {
    impl->text_owner = std::move(padded);
    return Graph(std::move(impl));
  }
  return Graph(parse_whole(bytes, ""));
}

// The file is only ever read(), never mapped: another process may truncate
// it in place meanwhile, which makes a read come up short (an error) where
// touching a mapped page would kill the program by SIGBUS.
Graph Graph::parse_file(const std::string& path) {
  using korvane::PaddedFile;
  const PaddedFile file(path, simdjson::SIMDJSON_PADDING, PaddedFile::Reading::Parts);
  if (!file.unread()) {
    // Not a regular file: read whole already.
    std::string_view bytes = file.view();
    if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
    return Graph(parse_whole(bytes, path));
  }
  if (file.size_seen() >= PieceOptions{}.min_bytes) {
    // A large graph is read in pieces straight from the file, and pieces and
    // left-out content again when asked for, rather than copied whole.
    const int fd = file.duplicate_fd();
    char head[3] = {};
    const bool bom = ::pread(fd, head, sizeof head, 0) == 3 && std::string_view(head, 3) == kBom;
    const std::size_t skip = bom ? kBom.size() : 0;
    const std::size_t size = file.size_seen() - skip;
    auto impl = parse_pieces(size, [&](PieceVisitor* index) {
      return parse_file_in_pieces(path, fd, skip, size, PieceOptions{}, index);
    });
    if (impl) return Graph(std::move(impl));
  }
  // Smaller graphs, and large ones not laid out for pieces, are parsed whole
  // from a copy read through the same open file.
  const Graph::Impl::OpenFile own{file.duplicate_fd()};
  const simdjson::padded_string whole = read_padded(path, own.fd, file.size_seen());
  std::string_view bytes(whole.data(), whole.size());
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  return Graph(parse_whole(bytes, path));
}

Graph Graph::from_json(const Json& graph) {
  if (graph.is_null()) return Graph();
  if (!graph.is_object()) throw GraphTypeError("the graph must be a JSON object");
  return parse(graph.dump());
}

bool Graph::is_null() const { return impl_->null_graph; }

namespace {

Json list_to_json(const Graph::Impl& impl, bool of_edges) {
  impl.keep_all();
  Json out = Json::array();
  for (std::size_t i = 0, n = impl.count(of_edges); i < n; ++i)
    out.push_back(impl.record_to_json(*impl.record(of_edges, i), true));
  return out;
}

RecordRef make_ref(const Graph::Impl& impl, bool of_edges, std::size_t i) {
  const dom::element* e = impl.record(of_edges, i);
  if (!e) throw std::out_of_range("graph record index out of range");
  return GraphAccess::ref(e, &impl);
}

}  // namespace

std::optional<Json> Graph::member(std::string_view key) const {
  if (impl_->null_graph) return std::nullopt;
  if (impl_->lists_apart && key == "nodes") return list_to_json(*impl_, false);
  if (impl_->lists_apart && key == "edges") return list_to_json(*impl_, true);
  auto v = find_member(impl_->root, key);
  if (!v) return std::nullopt;
  return to_json_value(*v, true);
}

Graph::ListState Graph::nodes_state() const { return impl_->nodes_state; }
Graph::ListState Graph::edges_state() const { return impl_->edges_state; }
std::size_t Graph::node_count() const { return impl_->count(false); }
std::size_t Graph::edge_count() const { return impl_->count(true); }

RecordRef Graph::node(std::size_t i) const { return make_ref(*impl_, false, i); }
RecordRef Graph::edge(std::size_t i) const { return make_ref(*impl_, true, i); }

void Graph::read_all_records() const { impl_->keep_all(); }

std::optional<std::size_t> Graph::find_node(std::string_view id) const {
  impl_->keep_all();
  for (std::size_t i = 0, n = impl_->count(false); i < n; ++i) {
    auto v = find_member(*impl_->record(false, i), "id");
    if (v && v->is_string() && std::string_view(*v) == id) return i;
  }
  return std::nullopt;
}

Json Graph::to_json() const {
  if (impl_->null_graph) return Json(nullptr);
  if (!impl_->lists_apart) return to_json_value(impl_->root, true);
  // The root's lists are stand-ins; each key occurs once in such a root.
  Json out = Json::object();
  for (dom::key_value_pair kv : dom::object(impl_->root)) {
    if (kv.key == "nodes") out["nodes"] = list_to_json(*impl_, false);
    else if (kv.key == "edges") out["edges"] = list_to_json(*impl_, true);
    else out[std::string(kv.key)] = to_json_value(kv.value, true);
  }
  return out;
}

GraphTypeError::~GraphTypeError() = default;

}  // namespace br
