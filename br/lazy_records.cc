#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "br/graph_impl.h"
#include "br/piece_parsers.h"
#include "common/files.h"
#include "common/json.h"
#include "common/parallel.h"

namespace br {

namespace dom = simdjson::dom;

namespace {

// A node's `content` member, which the writer puts on a line of its own.
constexpr std::string_view kContentLine = "\n      \"content\": \"";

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

}  // namespace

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

Graph::Impl::Impl() = default;
Graph::Impl::~Impl() = default;

std::size_t Graph::Impl::count(bool of_edges) const {
  if (lazy()) return of_edges ? edge_total : node_total;
  return of_edges ? edges.size() : nodes.size();
}

std::pair<std::size_t, std::size_t> piece_range(const Graph::Impl& impl, bool of_edges) {
  const auto split = std::find_if(impl.pieces.begin(), impl.pieces.end(),
                                  [](const Graph::Impl::Piece& p) { return p.edges; });
  const std::size_t at = static_cast<std::size_t>(split - impl.pieces.begin());
  return of_edges ? std::pair{at, impl.pieces.size()} : std::pair{std::size_t(0), at};
}

namespace {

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
  const unsigned workers = korvane::worker_count(0, todo.size());
  // Each worker makes its parser on its first piece and keeps it.
  std::vector<std::unique_ptr<PieceParser>> own(workers);
  korvane::parallel_for_workers(todo.size(), workers, [&](std::size_t k, unsigned worker) {
    if (!own[worker]) own[worker] = std::make_unique<PieceParser>(max_piece, *arena);
    const Piece& piece = pieces[todo[k]];
    got[k] = own[worker]->parse(*this, piece.begin, piece.end, skips[k]);
    if (got[k].values.size() != piece.count) throw_file_changed(path);
  });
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

}  // namespace br
