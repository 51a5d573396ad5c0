#include "common/graph_files.h"

#include "common/files.h"
#include "common/json.h"
#include "common/padded_file.h"
#include "common/parallel.h"
#include "common/paths.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvane {

namespace {

template <typename Int>
void append_int(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_entry(std::string& out, const GraphNode& n) {
  if (!n.reused) {
    const Node& node = n.node;
    out += "{\"line_start\": ";
    append_int(out, node.line_start);
    out += ", \"line_end\": ";
    append_int(out, node.line_end);
    out += ", \"body_hash\": ";
    write_json_string(out, node.body_hash);
    out += ", \"confidence\": ";
    write_json_string(out, node.confidence);
    out += ", \"path\": ";
    write_json_string(out, node.path);
    out += "}";
    return;
  }
  // A record carried over from an earlier graph: its values as they stand.
  const Json& rec = *n.reused;
  Json entry = Json::object();
  entry["line_start"] = rec.at("line_start");
  entry["line_end"] = rec.at("line_end");
  entry["body_hash"] = rec.at("body_hash");
  auto confidence = rec.find("confidence");
  entry["confidence"] = confidence != rec.end() ? *confidence : Json("");
  entry["path"] = rec.at("path");
  write_json(out, entry, Layout::OneLine);
}

const std::string& id_of(const GraphNode& n) {
  if (!n.reused) return n.node.id;
  return n.reused->at("id").get_ref<const std::string&>();
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The symbol nodes of a graph in node order, with the hashes of their ids.
struct SymbolList {
  std::vector<std::size_t> at;  // node positions
  std::vector<std::size_t> hash;
};

// Gathered by runs of nodes on the workers: each run is counted, then
// filled in at its own offset.
SymbolList list_symbols(const std::vector<GraphNode>& nodes, std::size_t run, unsigned workers) {
  const std::size_t runs = (nodes.size() + run - 1) / run;
  std::vector<std::size_t> first(runs + 1, 0);  // symbols before each run
  parallel_for(runs, workers, [&](std::size_t r) {
    const std::size_t end = std::min(nodes.size(), (r + 1) * run);
    std::size_t count = 0;
    for (std::size_t i = r * run; i < end; ++i) count += nodes[i].kind_text() == "symbol";
    first[r + 1] = count;
  });
  for (std::size_t r = 0; r < runs; ++r) first[r + 1] += first[r];
  SymbolList list;
  list.at.resize(first[runs]);
  list.hash.resize(first[runs]);
  parallel_for(runs, workers, [&](std::size_t r) {
    const std::size_t end = std::min(nodes.size(), (r + 1) * run);
    std::size_t j = first[r];
    for (std::size_t i = r * run; i < end; ++i) {
      if (nodes[i].kind_text() != "symbol") continue;
      list.at[j] = i;
      list.hash[j] = std::hash<std::string_view>{}(id_of(nodes[i]));
      ++j;
    }
  });
  return list;
}

// Which node's values each symbol's entry takes: the last node of its id for
// the first symbol of that id, kNone for the later ones. Ids are split into
// shards by hash, each shard's symbols kept in node order, so a worker sees
// its ids in node order and no two workers share an id. Returns the number
// of entries.
std::size_t pick_entries(const std::vector<GraphNode>& nodes, const SymbolList& list,
                         std::size_t run, unsigned shards, std::vector<std::size_t>& takes) {
  const std::size_t count = list.at.size();
  takes.assign(count, kNone);
  const std::size_t runs = (count + run - 1) / run;
  // Symbols of shard s from run r go to order[start[s * runs + r]...].
  std::vector<std::size_t> start(shards * runs + 1, 0);
  parallel_for(runs, shards, [&](std::size_t r) {
    const std::size_t end = std::min(count, (r + 1) * run);
    for (std::size_t j = r * run; j < end; ++j) ++start[(list.hash[j] % shards) * runs + r + 1];
  });
  for (std::size_t k = 0; k + 1 < start.size(); ++k) start[k + 1] += start[k];
  std::vector<std::size_t> order(count);
  parallel_for(runs, shards, [&](std::size_t r) {
    const std::size_t end = std::min(count, (r + 1) * run);
    std::vector<std::size_t> next(shards);
    for (unsigned s = 0; s < shards; ++s) next[s] = start[s * runs + r];
    for (std::size_t j = r * run; j < end; ++j) order[next[list.hash[j] % shards]++] = j;
  });

  std::vector<std::size_t> entries(shards, 0);
  parallel_for(shards, shards, [&](std::size_t s) {
    const std::size_t begin = start[s * runs];
    const std::size_t end = start[(s + 1) * runs];
    // Open addressing over the shard's first symbols of each id (j + 1;
    // 0 is an empty slot), at most half full.
    std::size_t size = 16;
    while (size < 2 * (end - begin)) size *= 2;
    const std::size_t mask = size - 1;
    std::vector<std::size_t> slots(size, 0);
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t j = order[k];
      const std::size_t h = list.hash[j];
      const std::string& id = id_of(nodes[list.at[j]]);
      std::size_t slot = (h ^ (h >> 32)) & mask;
      for (;; slot = (slot + 1) & mask) {
        const std::size_t seen = slots[slot];
        if (seen == 0) {
          slots[slot] = j + 1;
          takes[j] = list.at[j];
          ++entries[s];
          break;
        }
        if (list.hash[seen - 1] == h && id_of(nodes[list.at[seen - 1]]) == id) {
          takes[seen - 1] = list.at[j];
          break;
        }
      }
    }
  });
  std::size_t total = 0;
  for (std::size_t n : entries) total += n;
  return total;
}

}  // namespace

std::size_t write_symbol_index(const Graph& graph,
                               const std::function<void(std::string_view)>& sink,
                               unsigned threads) {
  constexpr std::size_t kRun = 4096;
  const unsigned workers = worker_count(threads, graph.nodes.size() / kRun + 1);
  const SymbolList list = list_symbols(graph.nodes, kRun, workers);
  std::vector<std::size_t> takes;
  const std::size_t entries = pick_entries(graph.nodes, list, kRun, workers, takes);

  // Runs of symbols rendered apart and handed on in order, between the
  // braces. The first symbol always opens an entry, and it is the only one
  // without ", " before it.
  constexpr std::size_t kPerPiece = 8192;
  const std::size_t runs = (list.at.size() + kPerPiece - 1) / kPerPiece;
  auto render = [&](std::size_t k, std::string& out) {
    if (k == 0) out += '{';
    if (k == runs + 1) {
      out += '}';
      return;
    }
    if (k == 0) return;
    const std::size_t begin = (k - 1) * kPerPiece;
    const std::size_t end = std::min(list.at.size(), begin + kPerPiece);
    for (std::size_t j = begin; j < end; ++j) {
      if (takes[j] == kNone) continue;
      if (j != 0) out += ", ";
      write_json_string(out, id_of(graph.nodes[list.at[j]]));
      out += ": ";
      append_entry(out, graph.nodes[takes[j]]);
    }
  };
  ordered_pieces(runs + 2, workers, 2 * static_cast<std::size_t>(workers), render, sink);
  return entries;
}

SymbolIndex build_symbol_index(const Graph& graph, unsigned threads) {
  SymbolIndex index;
  index.entries = write_symbol_index(
      graph, [&index](std::string_view piece) { index.text.append(piece); }, threads);
  return index;
}

namespace {

namespace dom = simdjson::dom;

// Nesting deeper than this is malformed for the general JSON reader; the
// stored values must follow the same rule.
constexpr std::size_t kMaxDepth = 1000;

struct TooDeep : Error {
  TooDeep() : Error("nesting too deep") {}
  ~TooDeep() override;
};
TooDeep::~TooDeep() = default;

// A repeated key reads as its last value, as the general JSON reader has it.
std::optional<dom::element> last_member(const dom::object& obj, std::string_view key) {
  std::optional<dom::element> found;
  for (const dom::key_value_pair& kv : obj) {
    if (kv.key == key) found = kv.value;
  }
  return found;
}

Json to_json(const dom::element& e) {
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      Json::array_t list;
      for (dom::element item : dom::array(e)) list.push_back(to_json(item));
      return Json(std::move(list));
    }
    case dom::element_type::OBJECT: {
      Json obj = Json::object();
      // operator[] keeps the first position of a repeated key and takes the
      // last value.
      for (const dom::key_value_pair& kv : dom::object(e)) obj[std::string(kv.key)] = to_json(kv.value);
      return obj;
    }
    case dom::element_type::STRING:
      return Json(std::string(std::string_view(e)));
    case dom::element_type::INT64:
      return Json(std::int64_t(e));
    case dom::element_type::UINT64:
      return Json(std::uint64_t(e));
    case dom::element_type::DOUBLE:
      return Json(double(e));
    case dom::element_type::BOOL:
      return Json(bool(e));
    case dom::element_type::NULL_VALUE:
      break;
  }
  return Json(nullptr);
}

void append_indent(std::string& out, std::size_t level) { out.append(2 * level, ' '); }

// The indented text form of a parsed value at nesting `level`: the same bytes
// as the general writer gives for the value read by the general reader
// (dump_json(to_json(e)) shifted to that level), without building the tree.
// `depth` is the value's depth in the whole document.
void write_element(std::string& out, const dom::element& e, std::size_t level, std::size_t depth) {
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      if (depth > kMaxDepth) throw TooDeep();
      bool first = true;
      out += '[';
      for (dom::element item : dom::array(e)) {
        out += first ? "\n" : ",\n";
        first = false;
        append_indent(out, level + 1);
        write_element(out, item, level + 1, depth + 1);
      }
      if (first) {
        out += ']';
        return;
      }
      out += '\n';
      append_indent(out, level);
      out += ']';
      return;
    }
    case dom::element_type::OBJECT: {
      if (depth > kMaxDepth) throw TooDeep();
      // A repeated key stands at its first position with its last value.
      std::vector<std::pair<std::string_view, dom::element>> members;
      std::unordered_map<std::string_view, std::size_t> position;
      for (const dom::key_value_pair& kv : dom::object(e)) {
        auto [it, fresh] = position.try_emplace(kv.key, members.size());
        if (fresh) {
          members.emplace_back(kv.key, kv.value);
        } else {
          members[it->second].second = kv.value;
        }
      }
      if (members.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, value] : members) {
        out += first ? "\n" : ",\n";
        first = false;
        append_indent(out, level + 1);
        write_json_string(out, key);
        out += ": ";
        write_element(out, value, level + 1, depth + 1);
      }
      out += '\n';
      append_indent(out, level);
      out += '}';
      return;
    }
    case dom::element_type::STRING:
      write_json_string(out, std::string_view(e));
      return;
    case dom::element_type::INT64:
      append_int(out, std::int64_t(e));
      return;
    case dom::element_type::UINT64:
      append_int(out, std::uint64_t(e));
      return;
    case dom::element_type::DOUBLE:
      out += float_repr(double(e));
      return;
    case dom::element_type::BOOL:
      out += bool(e) ? "true" : "false";
      return;
    case dom::element_type::NULL_VALUE:
      out += "null";
      return;
  }
}

// Depth of a node record's values in the graph document: the top object,
// the node list, the record, then the value.
constexpr std::size_t kValueDepth = 4;
// Nesting level of a node record's values in the graph text form.
constexpr std::size_t kValueLevel = 3;

std::string element_text(const dom::element& e) {
  std::string out;
  write_element(out, e, kValueLevel, kValueDepth);
  return out;
}

using FileRecords = std::vector<std::pair<std::string, dom::element>>;

// Parser buffers for a document this large are faulted in ahead of the parse
// by several threads (see touch_pages).
constexpr std::size_t kPrefaultBytes = 64u << 20;

// Hands use() the id and record of every file record of a previous graph, in
// order, while the parsed document lives. Returns false when the text is
// malformed or has the wrong shape; nothing is handed over then. The
// previous graph can be hundreds of megabytes, nearly all of it symbol nodes
// that are never reused, so it is parsed with the fast reader. The rules for
// what counts as malformed are those of the general reader: invalid UTF-8,
// lone surrogates, integers beyond 64 bits and out-of-range numbers all
// discard the map. `text` is followed by at least SIMDJSON_PADDING readable
// bytes.
bool with_file_records(std::string_view text, const std::function<void(FileRecords&)>& use) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  dom::parser parser;
  if (text.size() >= kPrefaultBytes && parser.allocate(text.size()) == simdjson::SUCCESS &&
      parser.doc.allocate(text.size()) == simdjson::SUCCESS) {
    // A graph's text is mostly strings, and its tape takes about a third of
    // its size; the parser fills both from the start.
    const unsigned workers = worker_count(0, 8);
    touch_pages(parser.doc.string_buf.get(), text.size() / 10 * 9, workers);
    touch_pages(parser.doc.tape.get(), text.size() / 3, workers);
  }
  dom::element doc;
  if (parser.parse(text.data(), text.size(), false).get(doc) != simdjson::SUCCESS) return false;
  if (!doc.is_object()) return false;
  std::optional<dom::element> nodes = last_member(dom::object(doc), "nodes");
  if (!nodes) return false;
  if (!nodes->is_array()) return false;

  FileRecords records;
  for (dom::element element : dom::array(*nodes)) {
    // One malformed element discards the whole map, not just itself.
    if (!element.is_object()) return false;
    const dom::object obj(element);
    std::optional<dom::element> kind = last_member(obj, "kind");
    if (!kind) continue;
    if (!kind->is_string() || std::string_view(*kind) != "file") continue;
    std::optional<dom::element> id = last_member(obj, "id");
    if (!id || id->is_array() || id->is_object()) return false;
    // Ids that are numbers, booleans or null never equal a file id.
    if (!id->is_string()) continue;
    records.emplace_back(std::string(std::string_view(*id)), element);
  }
  use(records);
  return true;
}

ExistingNodes existing_nodes_from_padded(std::string_view text) {
  ExistingNodes map;
  const bool ok = with_file_records(text, [&](FileRecords& records) {
    for (auto& [id, record] : records) map.insert_or_assign(std::move(id), to_json(record));
  });
  if (!ok) return {};
  return map;
}

StoredFile stored_file(const dom::object& obj) {
  std::optional<dom::element> file_hash, path, ext, size, keywords, content, summary;
  for (const dom::key_value_pair& kv : obj) {
    const std::string_view key = kv.key;
    if (key == "file_hash") {
      file_hash = kv.value;
    } else if (key == "path") {
      path = kv.value;
    } else if (key == "ext") {
      ext = kv.value;
    } else if (key == "size") {
      size = kv.value;
    } else if (key == "keywords") {
      keywords = kv.value;
    } else if (key == "content") {
      content = kv.value;
    } else if (key == "summary") {
      summary = kv.value;
    }
  }
  StoredFile f;
  if (file_hash && file_hash->is_string()) f.file_hash = std::string(std::string_view(*file_hash));
  if (path) f.path = element_text(*path);
  if (ext) f.ext = element_text(*ext);
  if (size) f.size = element_text(*size);
  if (keywords) f.keywords = element_text(*keywords);
  if (content) f.content = element_text(*content);
  if (summary) f.summary = element_text(*summary);
  return f;
}

// Reads a graph file in the exact text form the graph writer gives (the
// codemap command's own output): fixed keys in their order, two-space
// indentation, texts with only the escapes the writer uses, integers of at
// most 18 digits. Every text in that form is valid JSON, and every value
// stands in it as the writer would write it again, so a file record's values
// are taken as they stand, without a parse tree of the whole file. Anything
// else, however small the difference, is left to the general reader.
class OwnGraphReader {
 public:
  explicit OwnGraphReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  struct Record {
    std::string_view id, path, ext, size, keywords, content, summary, file_hash;
  };

  bool read(std::vector<Record>& records) {
    if (!lit("{\n  \"root\": ") || !text() || !lit(",\n  \"node_count\": ") || !integer() ||
        !lit(",\n  \"edge_count\": ") || !integer() || !lit(",\n  \"file_count\": ") ||
        !integer() || !lit(",\n  \"symbol_count\": ") || !integer() || !lit(",\n  \"nodes\": ")) {
      return false;
    }
    if (!list([&] { return node(records); })) return false;
    if (!lit(",\n  \"edges\": ") || !list([&] { return edge(); })) return false;
    return lit("\n}") && p_ == end_;
  }

 private:
  bool lit(std::string_view s) {
    if (static_cast<std::size_t>(end_ - p_) < s.size() || std::string_view(p_, s.size()) != s) {
      return false;
    }
    p_ += s.size();
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper-case digits are not the writer's
  }

  // One \uXXXX escape at p_ (after the backslash and "u"), lower-case.
  bool unit(unsigned& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hex(p_[k]);
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    p_ += 4;
    return true;
  }

  // A JSON text in the writer's escaped ASCII form.
  bool text(std::string_view* span = nullptr) {
    const char* start = p_;
    if (!lit("\"")) return false;
    for (;;) {
      while (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x20 &&
             static_cast<unsigned char>(*p_) < 0x7F && *p_ != '"' && *p_ != '\\') {
        ++p_;
      }
      if (p_ >= end_) return false;
      if (*p_ == '"') break;
      if (*p_ != '\\' || end_ - p_ < 2) return false;
      const char e = p_[1];
      p_ += 2;
      if (e == '"' || e == '\\' || e == 'n' || e == 'r' || e == 't' || e == 'b' || e == 'f') continue;
      if (e != 'u') return false;
      unsigned v = 0;
      if (!unit(v)) return false;
      if (v >= 0xDC00 && v <= 0xDFFF) return false;
      if (v >= 0xD800 && v <= 0xDBFF) {
        unsigned low = 0;
        if (!lit("\\u") || !unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
        continue;
      }
      // Only what the writer escapes this way: control characters without a
      // short escape, U+007F and everything beyond ASCII.
      const bool short_form = v == '\n' || v == '\r' || v == '\t' || v == '\b' || v == '\f';
      if (!((v < 0x20 && !short_form) || v >= 0x7F)) return false;
    }
    ++p_;
    if (span != nullptr) *span = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  bool integer(std::string_view* span = nullptr) {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const std::size_t n = static_cast<std::size_t>(p_ - digits);
    if (n == 0 || n > 18) return false;
    if (*digits == '0' && (n > 1 || digits != start)) return false;  // "01", "-0"
    if (span != nullptr) *span = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  // "[]", or items on lines of their own and "]" at the list's indent.
  template <typename Item>
  bool list(Item item, std::string_view open = "[\n", std::string_view close = "\n  ]") {
    if (lit("[]")) return true;
    if (!lit(open)) return false;
    for (;;) {
      if (!item()) return false;
      if (!lit(",\n")) break;
    }
    return lit(close);
  }

  bool keywords(std::string_view& span) {
    const char* start = p_;
    if (!list([&] { return lit("        ") && text(); }, "[\n", "\n      ]")) return false;
    span = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  bool node(std::vector<Record>& records) {
    Record r;
    std::string_view kind;
    if (!lit("    {\n      \"id\": ") || !text(&r.id) || !lit(",\n      \"kind\": ") ||
        !text(&kind) || !lit(",\n      \"path\": ") || !text(&r.path) ||
        !lit(",\n      \"ext\": ") || !text(&r.ext) || !lit(",\n      \"size\": ") ||
        !integer(&r.size) || !lit(",\n      \"keywords\": ") || !keywords(r.keywords)) {
      return false;
    }
    if (kind == "\"file\"") {
      if (!lit(",\n      \"content\": ") || !text(&r.content) ||
          !lit(",\n      \"summary\": ") || !text(&r.summary) ||
          !lit(",\n      \"file_hash\": ") || !text(&r.file_hash) || !lit("\n    }")) {
        return false;
      }
      records.push_back(r);
      return true;
    }
    return lit(",\n      \"symbol_type\": ") && text() && lit(",\n      \"name\": ") && text() &&
           lit(",\n      \"line_start\": ") && integer() && lit(",\n      \"line_end\": ") &&
           integer() && lit(",\n      \"body_hash\": ") && text() &&
           lit(",\n      \"confidence\": ") && text() && lit(",\n      \"exported\": ") &&
           (lit("true") || lit("false")) && lit("\n    }");
  }

  bool edge() {
    return lit("    {\n      \"from\": ") && text() && lit(",\n      \"to\": ") && text() &&
           lit(",\n      \"rel\": ") && text() && lit("\n    }");
  }

  const char* p_;
  const char* end_;
};

void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The value of a JSON text already checked by OwnGraphReader.
std::string unescape(std::string_view quoted) {
  std::string_view s = quoted.substr(1, quoted.size() - 2);
  std::string out;
  out.reserve(s.size());
  auto unit_at = [&](std::size_t at) {
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = s[at + k];
      v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return v;
  };
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      out += s[i++];
      continue;
    }
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        unsigned v = unit_at(i);
        i += 4;
        if (v >= 0xD800 && v <= 0xDBFF) {
          const unsigned low = unit_at(i + 2);
          i += 6;
          v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, v);
        break;
      }
      default: out += e;  // '"' and '\\'
    }
  }
  return out;
}

// The stored records of a graph file in the writer's own form; nothing when
// the text is in any other form.
std::optional<StoredFiles> stored_files_from_own_text(std::string_view text) {
  std::vector<OwnGraphReader::Record> records;
  if (!OwnGraphReader(text).read(records)) return std::nullopt;
  std::vector<std::pair<std::string, StoredFile>> files(records.size());
  parallel_for(records.size(), worker_count(0, records.size() / 64 + 1), [&](std::size_t i) {
    const OwnGraphReader::Record& r = records[i];
    files[i].first = unescape(r.id);
    StoredFile& f = files[i].second;
    f.file_hash = unescape(r.file_hash);
    f.path = std::string(r.path);
    f.ext = std::string(r.ext);
    f.size = std::string(r.size);
    f.keywords = std::string(r.keywords);
    f.content = std::string(r.content);
    f.summary = std::string(r.summary);
  });
  StoredFiles map;
  map.reserve(files.size());
  // In order, so that a later record of the same id replaces an earlier one.
  for (auto& [id, file] : files) map.insert_or_assign(std::move(id), std::move(file));
  return map;
}

StoredFiles stored_files_from_padded(std::string_view text) {
  if (std::optional<StoredFiles> own = stored_files_from_own_text(text)) return std::move(*own);
  StoredFiles map;
  try {
    const bool ok = with_file_records(text, [&](FileRecords& records) {
      // The records' texts are rendered apart, then entered in order so that
      // a later record of the same id still replaces an earlier one.
      std::vector<StoredFile> files(records.size());
      parallel_for(records.size(), worker_count(0, records.size()), [&](std::size_t i) {
        files[i] = stored_file(dom::object(records[i].second));
      });
      map.reserve(records.size());
      for (std::size_t i = 0; i < records.size(); ++i) {
        map.insert_or_assign(std::move(records[i].first), std::move(files[i]));
      }
    });
    if (!ok) return {};
  } catch (const TooDeep&) {
    return {};
  }
  return map;
}

// The previous graph file whole, or nothing when nothing can be read at the
// path (a missing file, a directory, a file cut short while it was read). It
// is copied rather than mapped, though the copy is fresh memory: a mapped
// file that another process truncates meanwhile kills the scan by SIGBUS.
std::unique_ptr<PaddedFile> open_graph_file(const std::string& path) {
  try {
    if (!path_exists(path)) return nullptr;
    return std::make_unique<PaddedFile>(path, simdjson::SIMDJSON_PADDING,
                                        PaddedFile::Reading::Copied);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

ExistingNodes existing_nodes_from_text(std::string_view bytes) {
  simdjson::padded_string padded(bytes);
  return existing_nodes_from_padded(std::string_view(padded.data(), padded.size()));
}

std::size_t write_graph_files(const Graph& graph, const std::string& graph_path,
                              const std::string& index_path) {
  std::size_t entries = 0;
  std::exception_ptr index_error;
  std::optional<AtomicFileWriter> index_file;
  std::jthread indexer([&] {
    try {
      index_file.emplace(index_path);
      entries = write_symbol_index(graph, [&](std::string_view piece) { index_file->write(piece); });
    } catch (...) {
      index_error = std::current_exception();
    }
  });
  {
    // Streamed: a large graph's text is never held whole. A failure here
    // joins the indexer on the way out, before its file is dropped.
    AtomicFileWriter file(graph_path);
    graph.write_text([&file](std::string_view piece) { file.write(piece); });
    file.commit();
  }
  indexer.join();
  if (index_error) std::rethrow_exception(index_error);
  index_file->commit();
  return entries;
}

ExistingNodes load_existing_nodes(const std::string& graph_path) {
  std::unique_ptr<PaddedFile> file = open_graph_file(graph_path);
  if (!file) return {};
  return existing_nodes_from_padded(file->view());
}

StoredFiles stored_files_from_text(std::string_view bytes) {
  simdjson::padded_string padded(bytes);
  return stored_files_from_padded(std::string_view(padded.data(), padded.size()));
}

StoredFiles load_stored_files(const std::string& graph_path) {
  std::unique_ptr<PaddedFile> file = open_graph_file(graph_path);
  if (!file) return {};
  return stored_files_from_padded(file->view());
}

}  // namespace korvane
