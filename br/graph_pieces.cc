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

#include <algorithm>
#include <cstring>
#include <optional>

#include "br/graph_impl.h"
#include "br/piece_cuts.h"
#include "br/piece_parsers.h"

namespace br {

namespace dom = simdjson::dom;

namespace {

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
