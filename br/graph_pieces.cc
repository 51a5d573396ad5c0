// Reading a large stored graph on several threads.
//
// The graph writer puts every entry of the `nodes` and `edges` lists on lines
// of its own, indented by four spaces, and the lists themselves at the top
// level of the root object:
//
//   {
//     "root": ...,
//     "nodes": [
//       {
//         ...
//       },
//       {
//     ...
//     ],
//     "edges": [
//       ...
//     ]
//   }
//
// A raw line break never occurs inside a valid JSON string, so a line start
// is always outside any string. The lists' interiors are cut at the commas
// after "    }" lines into pieces of about a MB; each piece is parsed on its own
// as "[" + piece + "]", and the rest of the file, with both lists emptied,
// as the skeleton. When the skeleton is valid with its two lists at the top
// level, and every piece is a valid, non-empty run of values, the whole text
// is valid and holds exactly those values (a cut inside an entry or a string
// leaves some piece unbalanced, so it fails). Any doubt gives up and lets the
// caller parse the text whole, which also reports every malformation exactly.
//
// What is parsed to check the text is not kept: fresh memory for the parsed
// form of hundreds of MB costs more than parsing again. A pass over a list
// parses its pieces again into buffers each thread reuses, and a piece whose
// records are asked for one by one is parsed again and kept.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <thread>

#include "br/graph_impl.h"
#include "common/files.h"
#include "common/padded_file.h"
#include "common/json.h"
#include "common/parallel.h"

namespace br {

namespace dom = simdjson::dom;

namespace {

constexpr std::string_view kNodesOpen = "\n  \"nodes\": [\n";
constexpr std::string_view kListsBetween = "\n  ],\n  \"edges\": [\n";
constexpr std::string_view kEntryEnd = "    },\n";
// A node's `content` member, which the writer puts on a line of its own.
constexpr std::string_view kContentLine = "\n      \"content\": \"";

// A place where one piece ends and the next begins: the byte at `end` closes
// the piece before (as a "]" would), the byte at `begin` opens the next. For
// a comma between entries both are the comma; between the two lists they are
// the "]" of `nodes` and the "[" of `edges`.
struct Cut {
  std::size_t end;
  std::size_t begin;
  bool between_lists;
};

// Bytes [begin, end) of the text, read through `impl`.
std::string text_slice(const Graph::Impl& impl, std::size_t begin, std::size_t end) {
  std::string out(end - begin, '\0');
  impl.copy_text(begin, end, out.data());
  return out;
}

// Where `nodes` opens and `edges` closes in a text of `size` bytes: the "["
// after `"nodes": ` and the final "]". Gives false when the text does not
// start and end the way the graph writer's text does.
bool find_list_bounds(const Graph::Impl& impl, std::size_t size, std::size_t& open,
                      std::size_t& close) {
  // The header before the node list holds only a few short members; the root
  // path is the longest of them. Most headers fit in the first read.
  std::size_t at = std::string_view::npos;
  for (std::size_t head : {std::size_t(64) << 10, std::size_t(1) << 20}) {
    at = text_slice(impl, 0, std::min(size, head)).find(kNodesOpen);
    if (at != std::string_view::npos || head >= size) break;
  }
  if (at == std::string_view::npos) return false;
  open = at + kNodesOpen.size() - 2;

  // The writer ends the text right after the final "}"; blanks after it are
  // looked for in the last 64 KB only (a longer run of them leaves the text
  // to the whole parse).
  const std::size_t from = size - std::min(size, std::size_t(64) << 10);
  const std::string tail = text_slice(impl, from, size);
  std::size_t z = tail.size();
  while (z > 0 &&
         (tail[z - 1] == ' ' || tail[z - 1] == '\n' || tail[z - 1] == '\r' || tail[z - 1] == '\t'))
    --z;
  // "\n  ]\n}" ends the text.
  if (z < 6 || std::string_view(tail).substr(z - 6, 6) != "\n  ]\n}") return false;
  close = from + z - 3;
  return close > open;
}

// The first entry end or list boundary on a line that starts after `from`
// and before `close`, read through `impl` a window at a time (a mapped text
// would be faulted in page by page).
std::optional<Cut> cut_after(const Graph::Impl& impl, std::size_t from, std::size_t close,
                             std::vector<char>& window) {
  constexpr std::size_t kWindow = std::size_t(64) << 10;
  // Enough bytes past a line start to tell what the line is.
  const std::size_t look = kListsBetween.size();
  window.resize(kWindow + look);
  for (std::size_t pos = from; pos < close; pos += kWindow) {
    const std::size_t end = std::min(close, pos + kWindow);
    const std::size_t stop = std::min(close, end + look);
    impl.copy_text(pos, stop, window.data());
    const char* base = window.data();
    for (const char* at = base; at < base + (end - pos);) {
      const void* nl = std::memchr(at, '\n', static_cast<std::size_t>(base + (end - pos) - at));
      if (!nl) break;
      const std::size_t line = pos + static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
      const std::string_view rest(base + (line - pos), std::min(stop, close) - line);
      if (rest.starts_with(kEntryEnd)) return Cut{line + 5, line + 5, false};
      if (rest.starts_with(kListsBetween.substr(1)))
        return Cut{line + 2, line + kListsBetween.size() - 3, true};
      at = static_cast<const char*>(nl) + 1;
    }
  }
  return std::nullopt;
}

// Cuts the interior of the lists, text(open, close), about every
// `piece_bytes`, at the first entry end or list boundary from each target
// on. The targets are fixed, so they are looked for on several threads.
std::vector<Cut> find_cuts(const Graph::Impl& impl, std::size_t open, std::size_t close,
                           std::size_t piece_bytes, unsigned threads) {
  const std::size_t targets = (close - open) / piece_bytes;
  std::vector<std::optional<Cut>> found(targets);
  constexpr std::size_t kGroup = 16;  // targets per task
  const std::size_t groups = (targets + kGroup - 1) / kGroup;
  korvane::parallel_for(groups, korvane::worker_count(threads, groups), [&](std::size_t g) {
    std::vector<char> window;
    for (std::size_t k = g * kGroup; k < std::min(targets, (g + 1) * kGroup); ++k)
      found[k] = cut_after(impl, open + (k + 1) * piece_bytes, close, window);
  });
  std::vector<Cut> cuts;
  for (const auto& c : found)
    if (c && (cuts.empty() || c->end > cuts.back().end)) cuts.push_back(*c);
  return cuts;
}

// A piece's entries with the content strings left out of them: for each,
// the index of its entry and the raw string.
using SkippedList = std::vector<std::pair<std::size_t, TextSpan>>;

// Where the next content line starts in text[from, to), or npos.
std::size_t find_content_line(std::string_view text, std::size_t from, std::size_t to) {
  const std::size_t at = text.substr(from, to - from).find(kContentLine);
  return at == std::string_view::npos ? at : from + at;
}

bool is_blank_string(const dom::element& e) { return e.is_string() && std::string_view(e).empty(); }

// Members named `content` whose value is the empty string, at any depth.
std::size_t count_blank_contents(const dom::element& e) {
  std::size_t n = 0;
  if (e.is_array()) {
    for (dom::element v : dom::array(e)) n += count_blank_contents(v);
  } else if (e.is_object()) {
    for (dom::key_value_pair kv : dom::object(e)) {
      if (kv.key == "content" && is_blank_string(kv.value))
        ++n;
      else
        n += count_blank_contents(kv.value);
    }
  }
  return n;
}

// One less level than the whole parse allows: a piece's entries sit one
// level higher than in the whole text.
constexpr std::size_t kPieceDepth = simdjson::DEFAULT_MAX_DEPTH - 1;

std::size_t count_empty_lists(const dom::element& e) {
  std::size_t n = 0;
  if (e.is_array()) {
    dom::array list(e);
    if (list.size() == 0) return 1;
    for (dom::element v : list) n += count_empty_lists(v);
  } else if (e.is_object()) {
    for (dom::key_value_pair kv : dom::object(e)) n += count_empty_lists(kv.value);
  }
  return n;
}

// The skeleton's root, when it is an object whose only empty lists are its
// single `nodes` and `edges` members: those are then the two emptied lists.
bool skeleton_fits(const dom::element& root) {
  if (!root.is_object()) return false;
  int nodes = 0, edges = 0;
  for (dom::key_value_pair kv : dom::object(root)) {
    const bool empty_list = kv.value.is_array() && dom::array(kv.value).size() == 0;
    if (kv.key == "nodes") nodes += empty_list ? 1 : 2;
    if (kv.key == "edges") edges += empty_list ? 1 : 2;
  }
  return nodes == 1 && edges == 1 && count_empty_lists(root) == 2;
}

}  // namespace

// One thread's parser and buffers for reading pieces without keeping them:
// reused for every piece the thread reads, so they stay warm in the cache
// and no fresh memory is touched per piece.
class ScratchParser {
 public:
  explicit ScratchParser(std::size_t max_len)
      : buf_(new char[max_len + 2 + simdjson::SIMDJSON_PADDING]), cap_(max_len) {
    const std::size_t capacity = std::max(max_len + 2, dom::MINIMAL_DOCUMENT_CAPACITY);
    if (parser_.allocate(capacity, kPieceDepth) != simdjson::SUCCESS ||
        doc_.allocate(capacity) != simdjson::SUCCESS)
      throw std::bad_alloc();
  }

  // Parses the entries between text[begin] and text[end] (both excluded) as
  // a list; false when they are not a valid run of values.
  bool parse(const Graph::Impl& impl, std::size_t begin, std::size_t end) {
    if (end - begin - 1 > cap_) return false;
    buf_[0] = '[';
    impl.copy_text(begin + 1, end, buf_.get() + 1);
    std::size_t len = end - begin;
    buf_[len++] = ']';
    std::memset(buf_.get() + len, 0, simdjson::SIMDJSON_PADDING);
    dom::element root;
    if (parser_.parse_into_document(doc_, buf_.get(), len, false).get(root) != simdjson::SUCCESS)
      return false;
    values_.clear();
    for (dom::element v : dom::array(root)) values_.push_back(v);
    return true;
  }
  const std::vector<dom::element>& values() const { return values_; }
  const dom::document& document() const { return doc_; }

 private:
  std::unique_ptr<char[]> buf_;
  std::size_t cap_;
  dom::parser parser_;
  dom::document doc_;
  std::vector<dom::element> values_;
};

namespace {

// A scratch parser from the graph's pool, given back when done with.
class PooledScratch {
 public:
  explicit PooledScratch(const Graph::Impl& impl) : impl_(impl) {
    {
      std::lock_guard<std::mutex> lock(impl.scratch_mu);
      if (!impl.scratch.empty()) {
        parser_ = std::move(impl.scratch.back());
        impl.scratch.pop_back();
      }
    }
    if (!parser_) parser_ = std::make_unique<ScratchParser>(impl.max_piece);
  }
  ~PooledScratch() {
    std::lock_guard<std::mutex> lock(impl_.scratch_mu);
    impl_.scratch.push_back(std::move(parser_));
  }
  PooledScratch(const PooledScratch&) = delete;
  PooledScratch& operator=(const PooledScratch&) = delete;
  ScratchParser& operator*() { return *parser_; }

 private:
  const Graph::Impl& impl_;
  std::unique_ptr<ScratchParser> parser_;
};

// Runs fn(i, parser) for every i below n on `threads` workers (0: one per
// core), each with a parser of its own. Gives false when a call gave false
// or threw; no new index is started after that.
bool run_pieces(const Graph::Impl& impl, std::size_t n, unsigned threads,
                const std::function<bool(std::size_t, ScratchParser&)>& fn) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    try {
      PooledScratch parser(impl);
      for (std::size_t i; !failed && (i = next++) < n;)
        if (!fn(i, *parser)) failed = true;
    } catch (...) {
      failed = true;
    }
  };
  const unsigned n_threads = korvane::worker_count(threads, n);
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < n_threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return !failed;
}

}  // namespace

// A copy of a parsed document in the arena, exactly as large as it is. The
// tape's first word gives its length; strings are stored in tape order, so
// the last string on the tape ends the string buffer.
DocumentPtr pack_document(const dom::document& from, PieceArena& arena) {
  namespace in = simdjson::internal;
  const std::size_t words = from.tape[0] & in::JSON_VALUE_MASK;
  std::size_t string_bytes = 0;
  for (std::size_t i = 0; i < words; ++i) {
    const auto type = static_cast<in::tape_type>(from.tape[i] >> 56);
    if (type == in::tape_type::STRING) {
      const std::size_t at = from.tape[i] & in::JSON_VALUE_MASK;
      std::uint32_t n;
      std::memcpy(&n, from.string_buf.get() + at, sizeof n);
      string_bytes = at + sizeof n + n + 1;
    } else if (type == in::tape_type::INT64 || type == in::tape_type::UINT64 ||
               type == in::tape_type::DOUBLE) {
      ++i;  // the number's value takes the next word
    }
  }
  auto* tape = static_cast<std::uint64_t*>(arena.take(words * sizeof(std::uint64_t)));
  auto* strings = static_cast<std::uint8_t*>(arena.take(string_bytes));
  if (!tape || (string_bytes && !strings)) return nullptr;
  std::memcpy(tape, from.tape.get(), words * sizeof(std::uint64_t));
  if (string_bytes) std::memcpy(strings, from.string_buf.get(), string_bytes);
  DocumentPtr doc(new dom::document, DocumentDeleter{true});
  doc->tape.reset(tape);
  doc->string_buf.reset(strings);
  return doc;
}

// Parses pieces to keep: each entry's `content` strings are left out of the
// parsed form, and the parsed form is packed into the graph's arena.
class PieceParser {
 public:
  // Sized once for the largest piece: growing them piece by piece would touch
  // fresh memory again and again.
  PieceParser(std::size_t max_len, PieceArena& arena)
      : arena_(arena),
        raw_(new char[max_len + simdjson::SIMDJSON_PADDING]),
        buf_(new char[max_len + 2 + simdjson::SIMDJSON_PADDING]),
        cap_(max_len) {
    const std::size_t capacity = std::max(max_len + 2, dom::MINIMAL_DOCUMENT_CAPACITY);
    if (parser_.allocate(capacity, kPieceDepth) != simdjson::SUCCESS ||
        scratch_.allocate(capacity) != simdjson::SUCCESS ||
        string_parser_.allocate(std::size_t(1) << 18) != simdjson::SUCCESS)
      throw std::bad_alloc();
  }

  // Parses and packs the entries between text[begin] and text[end] (both
  // excluded). Throws korvane::FileChangedError when they no longer parse: the
  // whole text was valid when the graph was read.
  Graph::Impl::Parsed parse(const Graph::Impl& impl, std::size_t begin, std::size_t end,
                            SkippedList& skipped) {
    const std::size_t n = end - begin - 1;
    if (n > cap_) throw_file_changed(impl.path);
    impl.copy_text(begin + 1, end, raw_.get());
    std::memset(raw_.get() + n, 0, simdjson::SIMDJSON_PADDING);
    const std::string_view piece(raw_.get(), n);
    Graph::Impl::Parsed out;
    std::vector<TextSpan> spans;
    skipped.clear();
    if (parse_reduced(piece, begin + 1, spans, out) &&
        (spans.empty() || match_skipped(out.values, spans, skipped)))
      return out;
    // Content this parser cannot leave out (a blank `content` nested in an
    // entry, say) is kept as it stands.
    skipped.clear();
    spans.clear();
    buf_[0] = '[';
    std::memcpy(buf_.get() + 1, piece.data(), n);
    buf_[n + 1] = ']';
    std::memset(buf_.get() + n + 2, 0, simdjson::SIMDJSON_PADDING);
    if (!parse_buffer(n + 2, out)) throw_file_changed(impl.path);
    return out;
  }

 private:
  bool parse_reduced(std::string_view piece, std::size_t offset, std::vector<TextSpan>& spans,
                     Graph::Impl::Parsed& out) {
    buf_[0] = '[';
    std::size_t len = 1 + copy_reduced(piece, offset, buf_.get() + 1, spans);
    buf_[len++] = ']';
    std::memset(buf_.get() + len, 0, simdjson::SIMDJSON_PADDING);
    return parse_buffer(len, out);
  }

  bool parse_buffer(std::size_t len, Graph::Impl::Parsed& out) {
    dom::element root;
    if (parser_.parse_into_document(scratch_, buf_.get(), len, false).get(root) !=
        simdjson::SUCCESS)
      return false;
    out.doc = pack_document(scratch_, arena_);
    if (!out.doc) throw std::bad_alloc();
    dom::array list(out.doc->root());
    out.values.clear();
    out.values.reserve(list.size());
    for (dom::element v : list) out.values.push_back(v);
    return true;
  }

  // Copies the piece to `out`, each valid content string that fills the rest
  // of its line replaced by "" and listed in `spans` (at its place in the
  // whole text: the piece starts at `offset`). Gives the length copied. A
  // content string that is not valid is copied as it is.
  std::size_t copy_reduced(std::string_view piece, std::size_t offset, char* out,
                           std::vector<TextSpan>& spans) {
    const std::size_t to = piece.size();
    std::size_t n = 0;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t at = find_content_line(piece, pos, to);
      if (at == std::string_view::npos) break;
      const std::size_t open = at + kContentLine.size() - 1;
      const void* nl = std::memchr(piece.data() + open, '\n', to - open);
      const std::size_t eol = nl ? static_cast<const char*>(nl) - piece.data() : to;
      std::size_t close = eol - 1;
      if (close > open && piece[close] == ',') --close;
      // Empty ones too: every blank top-level `content` must be one left out.
      const bool skip =
          close > open && piece[close] == '"' && is_string_token(piece, open, close + 1);
      const std::size_t upto = skip ? open + 1 : eol;
      std::memcpy(out + n, piece.data() + pos, upto - pos);
      n += upto - pos;
      if (skip) spans.push_back({offset + open, offset + close + 1});
      pos = skip ? close : eol;
    }
    std::memcpy(out + n, piece.data() + pos, to - pos);
    return n + (to - pos);
  }

  // Whether text[begin, end) is exactly one valid JSON string, by the same
  // rules as the rest of the text (escapes, control characters, surrogates,
  // UTF-8).
  bool is_string_token(std::string_view text, std::size_t begin, std::size_t end) {
    dom::element e;
    return string_parser_.parse(text.data() + begin, end - begin, false).get(e) ==
               simdjson::SUCCESS &&
           e.is_string();
  }

  // Pairs the entries' blank `content` members with the strings left out, in
  // stored order. Every blank `content` member anywhere in the piece must be
  // one left out, and each of those a member of an entry itself; otherwise
  // the piece is not read this way.
  static bool match_skipped(const std::vector<dom::element>& values,
                            const std::vector<TextSpan>& spans, SkippedList& skipped) {
    std::size_t next = 0;
    std::size_t all = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      all += count_blank_contents(values[i]);
      if (!values[i].is_object()) continue;
      for (dom::key_value_pair kv : dom::object(values[i])) {
        if (kv.key != "content" || !is_blank_string(kv.value)) continue;
        if (next == spans.size()) return false;
        skipped.emplace_back(i, spans[next++]);
      }
    }
    return next == spans.size() && all == spans.size();
  }

  PieceArena& arena_;
  dom::parser parser_;
  dom::document scratch_;
  dom::parser string_parser_;
  std::unique_ptr<char[]> raw_;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0;
};

PieceArena::PieceArena(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<char*>(p);
  size_ = bytes;
  prefer_huge_pages(base_, size_);
}

PieceArena::~PieceArena() { ::munmap(base_, size_); }

void* PieceArena::take(std::size_t bytes) {
  const std::size_t rounded = (bytes + 63) & ~std::size_t(63);
  const std::size_t at = used_.fetch_add(rounded);
  if (at + rounded > size_) return nullptr;
  return base_ + at;
}

void DocumentDeleter::operator()(dom::document* doc) const {
  if (in_arena) {
    // The arena owns these; the document must not free them.
    (void)doc->tape.release();
    (void)doc->string_buf.release();
  }
  delete doc;
}

Graph::Impl::Impl() = default;
Graph::Impl::~Impl() = default;

std::size_t Graph::Impl::count(bool of_edges) const {
  if (lazy()) return of_edges ? edge_total : node_total;
  return of_edges ? edges.size() : nodes.size();
}

namespace {

// The pieces of one list: [first, last) in impl.pieces.
std::pair<std::size_t, std::size_t> piece_range(const Graph::Impl& impl, bool of_edges) {
  const auto split = std::find_if(impl.pieces.begin(), impl.pieces.end(),
                                  [](const Graph::Impl::Piece& p) { return p.edges; });
  const std::size_t at = static_cast<std::size_t>(split - impl.pieces.begin());
  return of_edges ? std::pair{at, impl.pieces.size()} : std::pair{std::size_t(0), at};
}

// Up to this many pieces asked for at once are parsed whole.
constexpr std::size_t kFewPieces = 64;

// Keeps piece p's parsed form; the caller holds impl.mu.
void keep_parsed(const Graph::Impl& impl, std::size_t p, Graph::Impl::Parsed parsed,
                 const SkippedList& skipped) {
  auto& slot = impl.parsed[p];
  slot = std::make_unique<Graph::Impl::Parsed>(std::move(parsed));
  for (const auto& [i, span] : skipped) impl.skipped[&slot->values.at(i)].push_back(span);
}

}  // namespace

const dom::element* Graph::Impl::record(bool of_edges, std::size_t i) const {
  if (!lazy()) {
    const auto& list = of_edges ? edges : nodes;
    return i < list.size() ? &list[i] : nullptr;
  }
  if (i >= count(of_edges)) return nullptr;
  const std::size_t p = piece_of(of_edges, i);
  std::lock_guard<std::mutex> lock(mu);
  if (!parsed[p]) {
    if (!parser) parser = std::make_unique<PieceParser>(max_piece, *arena);
    SkippedList skips;
    Parsed got = parser->parse(*this, pieces[p].begin, pieces[p].end, skips);
    if (got.values.size() != pieces[p].count)
      throw_file_changed(path);
    keep_parsed(*this, p, std::move(got), skips);
  }
  return &parsed[p]->values[i - pieces[p].first];
}

void Graph::Impl::keep_all() const {
  if (!lazy()) return;
  std::vector<std::size_t> all(pieces.size());
  for (std::size_t p = 0; p < pieces.size(); ++p) all[p] = p;
  keep_pieces(all, /*lean=*/true);
}

void Graph::Impl::keep_records(bool of_edges, const std::vector<std::size_t>& indices) const {
  if (!lazy()) return;
  std::vector<std::size_t> wanted;
  for (std::size_t i : indices)
    if (i < count(of_edges)) wanted.push_back(piece_of(of_edges, i));
  keep_pieces(wanted, /*lean=*/false);
}

std::size_t Graph::Impl::piece_of(bool of_edges, std::size_t i) const {
  const auto [lo, hi] = piece_range(*this, of_edges);
  // The last piece of the list whose first entry is at or before i.
  const auto it = std::upper_bound(pieces.begin() + lo, pieces.begin() + hi, i,
                                   [](std::size_t v, const Piece& p) { return v < p.first; });
  return static_cast<std::size_t>(it - pieces.begin()) - 1;
}

void Graph::Impl::keep_pieces(const std::vector<std::size_t>& wanted, bool lean) const {
  std::lock_guard<std::mutex> lock(mu);
  std::vector<std::size_t> todo;
  for (std::size_t p : wanted)
    if (!parsed[p]) todo.push_back(p);
  std::sort(todo.begin(), todo.end());
  todo.erase(std::unique(todo.begin(), todo.end()), todo.end());
  if (todo.empty()) return;
  if (!lean && todo.size() <= kFewPieces) {
    // A few pieces, for the records a retrieval hands on: parsed whole on
    // the passes' warm parsers, content and all.
    std::vector<Parsed> got(todo.size());
    const bool ok = run_pieces(*this, todo.size(), 0, [&](std::size_t k, ScratchParser& parser) {
      const Piece& piece = pieces[todo[k]];
      if (!parser.parse(*this, piece.begin, piece.end) || parser.values().size() != piece.count)
        return false;
      got[k].doc = pack_document(parser.document(), *arena);
      if (!got[k].doc) throw std::bad_alloc();
      for (dom::element v : dom::array(got[k].doc->root())) got[k].values.push_back(v);
      return true;
    });
    if (!ok) throw_file_changed(path);
    for (std::size_t k = 0; k < todo.size(); ++k)
      keep_parsed(*this, todo[k], std::move(got[k]), {});
    return;
  }
  std::vector<Parsed> got(todo.size());
  std::vector<SkippedList> skips(todo.size());
  std::atomic<std::size_t> next{0};
  std::mutex err_mu;
  std::exception_ptr error;
  auto work = [&] {
    try {
      PieceParser own(max_piece, *arena);
      for (std::size_t k; (k = next++) < todo.size();) {
        const Piece& piece = pieces[todo[k]];
        got[k] = own.parse(*this, piece.begin, piece.end, skips[k]);
        if (got[k].values.size() != piece.count)
          throw_file_changed(path);
      }
    } catch (...) {
      std::lock_guard<std::mutex> e(err_mu);
      if (!error) error = std::current_exception();
      next = todo.size();
    }
  };
  const unsigned n_threads = korvane::worker_count(0, todo.size());
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < n_threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (error) std::rethrow_exception(error);
  for (std::size_t k = 0; k < todo.size(); ++k)
    keep_parsed(*this, todo[k], std::move(got[k]), skips[k]);
}

void Graph::Impl::copy_text(std::size_t begin, std::size_t end, char* out) const {
  const std::size_t len = end - begin;
  if (text) {
    std::memcpy(out, text + begin, len);
    return;
  }
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(file.fd, out + got, len - got,
                              static_cast<off_t>(file_offset + begin + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw_file_changed(path);
    got += static_cast<std::size_t>(n);
  }
}

namespace {

// Entries per chunk of a graph read whole.
constexpr std::size_t kChunk = 16384;

}  // namespace

std::size_t chunk_count(const Graph::Impl& impl, bool of_edges) {
  if (impl.lazy()) {
    const auto [lo, hi] = piece_range(impl, of_edges);
    return hi - lo;
  }
  return (impl.count(of_edges) + kChunk - 1) / kChunk;
}

void for_each_chunk(const Graph::Impl& impl, bool of_edges, const ChunkFn& fn) {
  const std::size_t chunks = chunk_count(impl, of_edges);
  const auto [lo, hi] = piece_range(impl, of_edges);
  const auto& list = of_edges ? impl.edges : impl.nodes;
  // A piece is parsed on the thread's own parser; a graph read whole hands
  // out runs of its entries.
  auto one = [&](std::size_t c, ScratchParser& parser, std::vector<dom::element>& run) {
    if (impl.lazy()) {
      const Graph::Impl::Piece& piece = impl.pieces[lo + c];
      if (!parser.parse(impl, piece.begin, piece.end) || parser.values().size() != piece.count)
        throw_file_changed(impl.path);
      fn(c, piece.first, parser.values());
      return;
    }
    const std::size_t first = c * kChunk;
    run.assign(list.begin() + first, list.begin() + std::min(list.size(), first + kChunk));
    fn(c, first, run);
  };
  auto in_order = [&] {
    PooledScratch parser(impl);
    std::vector<dom::element> run;
    for (std::size_t c = 0; c < chunks; ++c) one(c, *parser, run);
  };
  if (chunks <= 1) return in_order();
  const bool ok = run_pieces(impl, chunks, 0, [&](std::size_t c, ScratchParser& parser) {
    thread_local std::vector<dom::element> run;
    one(c, parser, run);
    return true;
  });
  // The failure a pass in stored order meets first: run again in order.
  if (!ok) {
    in_order();
    throw std::logic_error("a chunk failed on one pass and not on the next");
  }
}

namespace {

// Whether the entries of a piece look like edges rather than nodes: the
// first is a map with no `id` but a `from`, `to` or `rel`. The graph writer's
// nodes always have an id and its edges never do.
bool looks_like_edges(const std::vector<dom::element>& values) {
  if (values.empty() || !values[0].is_object()) return false;
  bool id = false, end = false;
  for (dom::key_value_pair kv : dom::object(values[0])) {
    if (kv.key == "id") id = true;
    if (kv.key == "from" || kv.key == "to" || kv.key == "rel") end = true;
  }
  return end && !id;
}

}  // namespace

namespace {

// Reads the text of `size` bytes that `impl` reads from.
std::shared_ptr<Graph::Impl> read_in_pieces(std::shared_ptr<Graph::Impl> impl, std::size_t size,
                                            const PieceOptions& opts, PieceVisitor* visitor) {
  if (size < opts.min_bytes) return nullptr;
  std::size_t open = 0, close = 0;
  if (!find_list_bounds(*impl, size, open, close)) return nullptr;
  const std::vector<Cut> cuts =
      find_cuts(*impl, open, close, std::max<std::size_t>(1, opts.piece_bytes), opts.threads);

  // Pieces between consecutive cuts, from the "[" of `nodes` to the final "]".
  struct Span {
    std::size_t begin, end;
  };
  std::vector<Span> spans;
  std::size_t begin = open;
  for (const Cut& c : cuts) {
    spans.push_back({begin, c.end});
    begin = c.begin;
  }
  spans.push_back({begin, close});
  std::size_t max_len = 0;
  for (const Span& s : spans) max_len = std::max(max_len, s.end - s.begin - 1);
  impl->max_piece = max_len;
  // A visitor gets each span's pieces in slots 2i and 2i + 1 (the second
  // only for the piece after the boundary between the lists).
  if (visitor) visitor->start(2 * spans.size());

  // Every piece is parsed once now, so that a text that is not valid JSON is
  // never taken for a graph; what is parsed is not kept.
  struct Checked {
    std::size_t count = 0;
    // Set when the piece held the boundary between the lists: `count`
    // entries are the last nodes, `more` the first edges.
    std::optional<Cut> inner_cut;
    std::size_t more = 0;
  };
  std::vector<Checked> checked(spans.size());
  const bool ok = run_pieces(*impl, spans.size(), opts.threads,
                             [&](std::size_t i, ScratchParser& parser) {
    const Span& s = spans[i];
    Checked& out = checked[i];
    if (parser.parse(*impl, s.begin, s.end)) {
      out.count = parser.values().size();
      if (visitor) visitor->visit(2 * i, looks_like_edges(parser.values()), parser.values());
      return true;
    }
    // The boundary between the lists lies inside one piece unless a cut
    // landed on it; that piece fails as a whole and is parsed as two.
    const std::size_t at = text_slice(*impl, s.begin, s.end).find(kListsBetween);
    if (at == std::string_view::npos) return false;
    const Cut cut{s.begin + at + 3, s.begin + at + kListsBetween.size() - 2, true};
    if (!parser.parse(*impl, s.begin, cut.end)) return false;
    out.count = parser.values().size();
    if (visitor) visitor->visit(2 * i, false, parser.values());
    if (!parser.parse(*impl, cut.begin, s.end)) return false;
    out.more = parser.values().size();
    if (visitor) visitor->visit(2 * i + 1, true, parser.values());
    out.inner_cut = cut;
    return true;
  });
  if (!ok) return nullptr;

  // Exactly one boundary between the lists, found by a cut or inside a piece.
  std::optional<Cut> between;
  for (const Cut& c : cuts)
    if (c.between_lists) {
      if (between) return nullptr;
      between = c;
    }
  for (const Checked& c : checked)
    if (c.inner_cut) {
      if (between) return nullptr;
      between = c.inner_cut;
    }
  if (!between) return nullptr;

  std::string skeleton;
  skeleton.reserve(open + 1 + (between->begin - between->end + 1) + (size - close) +
                   simdjson::SIMDJSON_PADDING);
  skeleton.append(text_slice(*impl, 0, open + 1));
  skeleton.append(text_slice(*impl, between->end, between->begin + 1));
  skeleton.append(text_slice(*impl, close, size));
  DocumentPtr skeleton_doc(new dom::document);
  dom::parser parser;
  dom::element root;
  if (parser.parse_into_document(*skeleton_doc, skeleton).get(root) != simdjson::SUCCESS ||
      !skeleton_fits(root))
    return nullptr;

  // Pieces in stored order. Within a list every piece but a lone one must
  // hold at least one entry, or the text would have an empty place between
  // two commas.
  std::vector<std::pair<std::size_t, bool>> slots;  // of the pieces, for a visitor
  bool in_edges = false;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Checked& c = checked[i];
    if (c.inner_cut) {
      impl->pieces.push_back({spans[i].begin, c.inner_cut->end, false, 0, c.count});
      impl->pieces.push_back({c.inner_cut->begin, spans[i].end, true, 0, c.more});
      slots.emplace_back(2 * i, false);
      slots.emplace_back(2 * i + 1, true);
      in_edges = true;
    } else {
      impl->pieces.push_back({spans[i].begin, spans[i].end, in_edges, 0, c.count});
      slots.emplace_back(2 * i, in_edges);
    }
    if (i < cuts.size() && cuts[i].between_lists) in_edges = true;
  }
  std::size_t node_pieces = 0, edge_pieces = 0;
  for (const auto& p : impl->pieces) ++(p.edges ? edge_pieces : node_pieces);
  for (auto& p : impl->pieces) {
    if (p.count == 0 && (p.edges ? edge_pieces : node_pieces) > 1) return nullptr;
    std::size_t& total = p.edges ? impl->edge_total : impl->node_total;
    p.first = total;
    total += p.count;
    impl->max_piece = std::max(impl->max_piece, p.end - p.begin - 1);
  }
  if (visitor && !visitor->place(slots)) visitor = nullptr;
  impl->parsed.resize(impl->pieces.size());
  // Kept pieces take about what their text does, less the content left out;
  // the block is only reserved, so its size is a bound, not a cost.
  impl->arena = std::make_shared<PieceArena>(10 * (close - open) + (std::size_t(1) << 20));
  impl->docs.push_back(std::move(skeleton_doc));
  impl->root = root;
  impl->null_graph = false;
  impl->lists_apart = true;
  impl->nodes_state = Graph::ListState::List;
  impl->edges_state = Graph::ListState::List;
  return impl;
}

}  // namespace

std::shared_ptr<Graph::Impl> parse_in_pieces(std::string_view text, const PieceOptions& opts,
                                             PieceVisitor* visitor) {
  auto impl = std::make_shared<Graph::Impl>();
  impl->text = text.data();
  return read_in_pieces(std::move(impl), text.size(), opts, visitor);
}

std::shared_ptr<Graph::Impl> parse_file_in_pieces(const std::string& path, int fd,
                                                  std::size_t file_offset, std::size_t size,
                                                  const PieceOptions& opts,
                                                  PieceVisitor* visitor) {
  auto impl = std::make_shared<Graph::Impl>();
  impl->path = path;
  impl->file.fd = fd;
  impl->file_offset = file_offset;
  return read_in_pieces(std::move(impl), size, opts, visitor);
}

}  // namespace br
