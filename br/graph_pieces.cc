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
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <thread>

#include "br/graph_impl.h"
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

// Where `nodes` opens and `edges` closes: the "[" after `"nodes": ` and the
// final "]". Gives false when the text does not start and end the way the
// graph writer's text does.
bool find_list_bounds(std::string_view text, std::size_t& open, std::size_t& close) {
  // The header before the node list holds only a few short members; the root
  // path is the longest of them.
  const std::string_view head = text.substr(0, std::size_t(1) << 20);
  const std::size_t at = head.find(kNodesOpen);
  if (at == std::string_view::npos) return false;
  open = at + kNodesOpen.size() - 2;

  std::size_t z = text.size();
  while (z > 0 &&
         (text[z - 1] == ' ' || text[z - 1] == '\n' || text[z - 1] == '\r' || text[z - 1] == '\t'))
    --z;
  // "\n  ]\n}" ends the text.
  if (z < 6 || text.substr(z - 6, 6) != "\n  ]\n}") return false;
  close = z - 3;
  return close > open;
}

// Cuts the interior of text(open, close) about every `piece_bytes`, at the
// first entry end or list boundary from each target on.
std::vector<Cut> find_cuts(std::string_view text, std::size_t open, std::size_t close,
                           std::size_t piece_bytes) {
  std::vector<Cut> cuts;
  std::size_t from = open + piece_bytes;
  const char* base = text.data();
  while (from < close) {
    const void* nl = std::memchr(base + from, '\n', close - from);
    std::optional<Cut> found;
    while (nl != nullptr) {
      const std::size_t line = static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
      const std::string_view rest = text.substr(line, close - line);
      if (rest.starts_with(kEntryEnd)) {
        found = Cut{line + 5, line + 5, false};
        break;
      }
      if (rest.starts_with(kListsBetween.substr(1))) {
        found = Cut{line + 2, line + kListsBetween.size() - 3, true};
        break;
      }
      if (line >= close) break;
      nl = std::memchr(base + line, '\n', close - line);
    }
    if (!found) break;
    cuts.push_back(*found);
    from = found->begin + piece_bytes;
  }
  return cuts;
}

// A piece's entries with the content strings left out of them: for each,
// the index of its entry and the raw string.
using SkippedList = std::vector<std::pair<std::size_t, TextSpan>>;

struct PieceResult {
  DocumentPtr doc;
  std::vector<dom::element> values;
  SkippedList skipped;
  bool ok = false;
  // Set when the piece held the boundary between the lists: `values` are
  // the last nodes, `more` the first edges.
  std::optional<Cut> inner_cut;
  DocumentPtr more_doc;
  std::vector<dom::element> more;
  SkippedList more_skipped;
};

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

// One thread's parser and copy buffer, reused for every piece it parses.
class PieceParser {
 public:
  // Sized once for the largest piece: growing them piece by piece would touch
  // fresh memory again and again.
  PieceParser(std::size_t max_len, PieceArena& arena)
      : arena_(arena), buf_(new char[max_len + simdjson::SIMDJSON_PADDING]), cap_(max_len) {
    // One level less deep than the whole parse allows: a piece's entries sit
    // one level higher than in the whole text.
    const std::size_t capacity = std::max(max_len, dom::MINIMAL_DOCUMENT_CAPACITY);
    if (parser_.allocate(capacity, simdjson::DEFAULT_MAX_DEPTH - 1) != simdjson::SUCCESS ||
        scratch_.allocate(capacity) != simdjson::SUCCESS ||
        string_parser_.allocate(std::size_t(1) << 18) != simdjson::SUCCESS)
      throw std::bad_alloc();
    prefer_huge_pages(buf_.get(), max_len);
    prefer_huge_pages(parser_.implementation->structural_indexes.get(),
                      capacity * sizeof(uint32_t));
    prefer_huge_pages(scratch_.tape.get(), capacity * sizeof(uint64_t));
    prefer_huge_pages(scratch_.string_buf.get(), 5 * capacity / 3);
  }

  // Parses text(begin, end) as the entries of a list. `text` must be
  // followed by SIMDJSON_PADDING readable bytes.
  bool parse(std::string_view text, std::size_t begin, std::size_t end, DocumentPtr& doc,
             std::vector<dom::element>& values, SkippedList& skipped) {
    if (end - begin + 1 > cap_) return false;
    std::vector<TextSpan> spans;
    buf_[0] = '[';
    std::size_t len = 1 + copy_reduced(text, begin + 1, end, buf_.get() + 1, spans);
    buf_[len++] = ']';
    std::memset(buf_.get() + len, 0, simdjson::SIMDJSON_PADDING);

    dom::element root;
    if (parser_.parse_into_document(scratch_, buf_.get(), len, false).get(root) !=
        simdjson::SUCCESS)
      return false;
    doc = pack(scratch_);
    if (!doc) return false;
    dom::array list(doc->root());
    values.clear();
    values.reserve(list.size());
    for (dom::element v : list) values.push_back(v);
    return spans.empty() || match_skipped(values, spans, skipped);
  }

 private:
  // Copies text[from, to) to `out`, each valid content string that fills the
  // rest of its line replaced by "" and listed in `spans`. Gives the length
  // copied. A content string that is not valid is copied as it is, so that
  // the piece fails to parse.
  std::size_t copy_reduced(std::string_view text, std::size_t from, std::size_t to, char* out,
                           std::vector<TextSpan>& spans) {
    std::size_t n = 0;
    std::size_t pos = from;
    for (;;) {
      const std::size_t at = find_content_line(text, pos, to);
      if (at == std::string_view::npos) break;
      const std::size_t open = at + kContentLine.size() - 1;
      const void* nl = std::memchr(text.data() + open, '\n', to - open);
      const std::size_t eol = nl ? static_cast<const char*>(nl) - text.data() : to;
      std::size_t close = eol - 1;
      if (close > open && text[close] == ',') --close;
      // Empty ones too: every blank top-level `content` must be one left out.
      const bool skip =
          close > open && text[close] == '"' && is_string_token(text, open, close + 1);
      const std::size_t upto = skip ? open + 1 : eol;
      std::memcpy(out + n, text.data() + pos, upto - pos);
      n += upto - pos;
      if (skip) spans.push_back({open, close + 1});
      pos = skip ? close : eol;
    }
    std::memcpy(out + n, text.data() + pos, to - pos);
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

  // A copy of a parsed document in the arena, exactly as large as it is. The
  // tape's first word gives its length; strings are stored in tape order, so
  // the last string on the tape ends the string buffer.
  DocumentPtr pack(const dom::document& from) {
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
    auto* tape = static_cast<std::uint64_t*>(arena_.take(words * sizeof(std::uint64_t)));
    auto* strings = static_cast<std::uint8_t*>(arena_.take(string_bytes));
    if (!tape || (string_bytes && !strings)) return nullptr;
    std::memcpy(tape, from.tape.get(), words * sizeof(std::uint64_t));
    if (string_bytes) std::memcpy(strings, from.string_buf.get(), string_bytes);
    DocumentPtr doc(new dom::document, DocumentDeleter{true});
    doc->tape.reset(tape);
    doc->string_buf.reset(strings);
    return doc;
  }

  PieceArena& arena_;
  dom::parser parser_;
  dom::document scratch_;
  dom::parser string_parser_;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0;
};

void parse_piece(PieceParser& parser, std::string_view text, std::size_t begin, std::size_t end,
                 PieceResult& out) {
  if (parser.parse(text, begin, end, out.doc, out.values, out.skipped)) {
    out.ok = true;
    return;
  }
  // The boundary between the lists lies inside one piece unless a cut
  // landed on it; that piece fails as a whole and is parsed as two.
  const std::size_t at = text.substr(begin, end - begin).find(kListsBetween);
  if (at == std::string_view::npos) return;
  const Cut cut{begin + at + 3, begin + at + kListsBetween.size() - 2, true};
  out.skipped.clear();
  out.ok = parser.parse(text, begin, cut.end, out.doc, out.values, out.skipped) &&
           parser.parse(text, cut.begin, end, out.more_doc, out.more, out.more_skipped);
  out.inner_cut = cut;
}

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

std::shared_ptr<Graph::Impl> parse_in_pieces(std::string_view text, const PieceOptions& opts) {
  if (text.size() < opts.min_bytes) return nullptr;
  std::size_t open = 0, close = 0;
  if (!find_list_bounds(text, open, close)) return nullptr;
  const std::vector<Cut> cuts =
      find_cuts(text, open, close, std::max<std::size_t>(1, opts.piece_bytes));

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

  std::vector<PieceResult> results(spans.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::size_t max_len = 0;
  for (const Span& s : spans) max_len = std::max(max_len, s.end - s.begin + 1);
  // Packed pieces take about what their text does, less the content left
  // out; the block is only reserved, so its size is a bound, not a cost.
  auto arena = std::make_shared<PieceArena>(10 * (close - open) + (std::size_t(1) << 20));
  auto work = [&] {
    try {
      PieceParser parser(max_len, *arena);
      for (std::size_t i; !failed && (i = next++) < spans.size();) {
        parse_piece(parser, text, spans[i].begin, spans[i].end, results[i]);
        if (!results[i].ok) failed = true;
      }
    } catch (...) {
      failed = true;
    }
  };
  const unsigned n_threads = korvane::worker_count(opts.threads, spans.size());
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < n_threads; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  if (failed) return nullptr;

  // Exactly one boundary between the lists, found by a cut or inside a piece.
  std::optional<Cut> between;
  for (const Cut& c : cuts)
    if (c.between_lists) {
      if (between) return nullptr;
      between = c;
    }
  for (const PieceResult& r : results)
    if (r.inner_cut) {
      if (between) return nullptr;
      between = r.inner_cut;
    }
  if (!between) return nullptr;

  std::string skeleton;
  skeleton.reserve(open + 1 + (between->begin - between->end + 1) + (text.size() - close) +
                   simdjson::SIMDJSON_PADDING);
  skeleton.append(text.substr(0, open + 1));
  skeleton.append(text.substr(between->end, between->begin - between->end + 1));
  skeleton.append(text.substr(close));
  auto impl = std::make_shared<Graph::Impl>();
  DocumentPtr skeleton_doc(new dom::document);
  dom::parser parser;
  dom::element root;
  if (parser.parse_into_document(*skeleton_doc, skeleton).get(root) != simdjson::SUCCESS ||
      !skeleton_fits(root))
    return nullptr;

  // Entries in stored order. Within a list every piece but a lone one must
  // hold at least one entry, or the text would have an empty place between
  // two commas.
  struct Run {
    bool edges;
    std::vector<dom::element>* values;
    SkippedList* skipped;
  };
  std::vector<Run> runs;
  bool in_edges = false;
  for (std::size_t i = 0; i < results.size(); ++i) {
    PieceResult& r = results[i];
    runs.push_back({in_edges, &r.values, &r.skipped});
    if (r.inner_cut) {
      in_edges = true;
      runs.push_back({true, &r.more, &r.more_skipped});
    }
    if (i < cuts.size() && cuts[i].between_lists) in_edges = true;
  }
  const std::size_t edge_runs =
      std::count_if(runs.begin(), runs.end(), [](const Run& r) { return r.edges; });
  const std::size_t node_runs = runs.size() - edge_runs;
  std::vector<std::pair<std::size_t, TextSpan>> node_skips, edge_skips;
  for (const Run& run : runs) {
    if (run.values->empty() && (run.edges ? edge_runs : node_runs) > 1) return nullptr;
    std::vector<dom::element>& into = run.edges ? impl->edges : impl->nodes;
    auto& skips = run.edges ? edge_skips : node_skips;
    for (const auto& [i, span] : *run.skipped) skips.emplace_back(into.size() + i, span);
    into.insert(into.end(), run.values->begin(), run.values->end());
  }
  // The lists are final: records are known by their place in them.
  for (const auto& [i, span] : node_skips) impl->skipped[&impl->nodes[i]].push_back(span);
  for (const auto& [i, span] : edge_skips) impl->skipped[&impl->edges[i]].push_back(span);
  impl->arena = std::move(arena);
  impl->docs.push_back(std::move(skeleton_doc));
  for (PieceResult& r : results) {
    impl->docs.push_back(std::move(r.doc));
    if (r.more_doc) impl->docs.push_back(std::move(r.more_doc));
  }

  impl->root = root;
  impl->null_graph = false;
  impl->lists_apart = true;
  impl->text = text.data();
  impl->nodes_state = Graph::ListState::List;
  impl->edges_state = Graph::ListState::List;
  return impl;
}

}  // namespace br
