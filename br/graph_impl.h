// Internal to the br library: the parsed form behind Graph and RecordRef, for
// the code that reads node and edge members at scoring speed.
#pragma once

#include "br/graph.h"

#include <simdjson.h>

#include <atomic>
#include <functional>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace br {

// A raw JSON string in the graph text, quotes included: [begin, end).
struct TextSpan {
  std::size_t begin, end;
};

// One block of memory that the parsed pieces of a large graph are packed
// into, exactly as large as they need: on big graphs touching fresh memory
// dominates loading, and separate buffers per piece would each touch more
// than they use.
class PieceArena {
 public:
  explicit PieceArena(std::size_t bytes);
  ~PieceArena();
  PieceArena(const PieceArena&) = delete;
  PieceArena& operator=(const PieceArena&) = delete;
  // `bytes` of the block, 64-byte aligned; nullptr when it is used up. Safe
  // to call from several threads.
  void* take(std::size_t bytes);

 private:
  char* base_ = nullptr;
  std::size_t size_ = 0;
  std::atomic<std::size_t> used_{0};
};

// Frees a parsed document; one whose buffers lie in a PieceArena gives them
// back to the arena's owner instead.
struct DocumentDeleter {
  bool in_arena = false;
  void operator()(simdjson::dom::document* doc) const;
};
using DocumentPtr = std::unique_ptr<simdjson::dom::document, DocumentDeleter>;

// A copy of a parsed document in the arena, exactly as large as it is;
// nullptr when the arena is used up.
DocumentPtr pack_document(const simdjson::dom::document& from, PieceArena& arena);

class PieceParser;
class ScratchParser;
class ScoringIndex;

struct Graph::Impl {
  Impl();
  ~Impl();

  std::shared_ptr<PieceArena> arena;
  // The parsed documents own every string (unescaped) and number of the file;
  // the records below are positions in them, so nothing is copied per node.
  // A graph read whole has one document. A large graph read in pieces has the
  // file without its node and edge lists first, then one document per piece
  // of those lists, parsed when a record of it is first asked for.
  std::vector<DocumentPtr> docs;
  simdjson::dom::element root;
  bool null_graph = true;
  // When the lists were read apart from the rest, root's `nodes` and `edges`
  // members are empty stand-ins for the entries below.
  bool lists_apart = false;
  ListState nodes_state = ListState::Absent;
  ListState edges_state = ListState::Absent;
  // The entries of a graph read whole.
  std::vector<simdjson::dom::element> nodes;
  std::vector<simdjson::dom::element> edges;

  // A graph read in pieces: every piece was parsed once when the graph was
  // read, so the text is known to be valid, but only what is asked for is
  // kept. A piece runs from the byte before its first entry to the byte
  // after its last one (a "[", "]" or comma in the text).
  struct Piece {
    std::size_t begin, end;
    bool edges;
    std::size_t first;  // index of its first entry in its list
    std::size_t count;
  };
  std::vector<Piece> pieces;
  std::size_t node_total = 0, edge_total = 0;
  std::size_t max_piece = 0;  // bytes of the largest piece
  struct Parsed {
    DocumentPtr doc;
    std::vector<simdjson::dom::element> values;
  };
  // Guards the members below, which fill as records are asked for.
  mutable std::mutex mu;
  mutable std::vector<std::unique_ptr<Parsed>> parsed;  // one slot per piece
  mutable std::unique_ptr<PieceParser> parser;
  // Parsers for passes over a list, handed from pass to pass so that their
  // buffers are fresh memory only once.
  mutable std::mutex scratch_mu;
  mutable std::vector<std::unique_ptr<ScratchParser>> scratch;

  // File content is most of a large graph's text and few readers need it,
  // so a kept piece leaves each entry's `content` strings out of its parsed
  // form: the member holds "" there, and its raw string in the text is
  // listed here, in member order, to be decoded when asked for.
  mutable std::unordered_map<const simdjson::dom::element*, std::vector<TextSpan>> skipped;
  // Where pieces and spans are read from: a text in memory (padded), kept
  // alive by text_owner, or else an open graph file, where text[0] lies at
  // file_offset. A file is read, never mapped, so that a file cut short
  // meanwhile is a read error, not a crash.
  std::shared_ptr<const void> text_owner;
  const char* text = nullptr;
  struct OpenFile {
    int fd = -1;
    ~OpenFile();
  } file;
  std::size_t file_offset = 0;
  std::string path;  // of that file, for messages
  // What retrieval reads of every record, extracted once (scoring_index.h).
  mutable std::shared_ptr<const ScoringIndex> scoring;
  mutable std::once_flag scoring_once;

  // Decoded content, kept so that views of it stay valid.
  mutable std::mutex decoded_mu;
  mutable std::unordered_map<std::size_t, std::string> decoded;

  bool lazy() const { return !pieces.empty(); }
  std::size_t count(bool of_edges) const;
  // Entry i of a list; nullptr past its end. Parses and keeps the entry's
  // piece when it was not kept yet.
  const simdjson::dom::element* record(bool of_edges, std::size_t i) const;
  // Parses and keeps every piece not kept yet, on several threads.
  void keep_all() const;
  // The same for the pieces that hold the given entries of a list, so that
  // reading them one by one afterwards parses nothing.
  void keep_records(bool of_edges, const std::vector<std::size_t>& indices) const;
  // `lean` leaves content out of what is kept; otherwise a few pieces are
  // parsed whole, which is quicker.
  void keep_pieces(const std::vector<std::size_t>& wanted, bool lean) const;
  // The piece that holds entry i of a list (i below the list's count).
  std::size_t piece_of(bool of_edges, std::size_t i) const;
  // Copies text[begin, end) to `out`, from memory or from the file. Throws
  // korvane::FileChangedError when the file no longer holds those bytes.
  void copy_text(std::size_t begin, std::size_t end, char* out) const;

  // The decoded text of a listed raw string.
  std::string_view decode(const TextSpan& span) const;
  // The value of a record's last `content` member when it was left out;
  // nullopt otherwise.
  std::optional<std::string_view> skipped_content(const simdjson::dom::element& record) const;
  // A value as stored, left-out content included.
  Json record_to_json(const simdjson::dom::element& record, bool with_content) const;
};

// Runs fn over the entries of one list in chunks, on several threads: a
// chunk is a piece of a graph read in pieces (parsed for the call into a
// buffer of the thread's own, and not kept), or a run of entries of a graph
// read whole. fn(chunk, first, values) gets the chunk's number (chunks are
// numbered in stored order from 0), the index of its first entry and its
// entries, valid during the call. Gives the number of chunks. A failure is
// the one a single pass in stored order meets first.
using ChunkFn = std::function<void(std::size_t chunk, std::size_t first,
                                   const std::vector<simdjson::dom::element>& values)>;
std::size_t chunk_count(const Graph::Impl& impl, bool of_edges);
// The pieces of one list of a graph read in pieces: [first, last) in
// impl.pieces.
std::pair<std::size_t, std::size_t> piece_range(const Graph::Impl& impl, bool of_edges);
void for_each_chunk(const Graph::Impl& impl, bool of_edges, const ChunkFn& fn);

struct GraphAccess {
  static const simdjson::dom::element* element(const RecordRef& r) {
    return static_cast<const simdjson::dom::element*>(r.elem_);
  }
  static const Graph::Impl& impl(const Graph& g) { return *g.impl_; }
  static Graph make(std::shared_ptr<const Graph::Impl> impl) { return Graph(std::move(impl)); }
  static RecordRef ref(const simdjson::dom::element* e, const Graph::Impl* owner) {
    RecordRef r;
    r.elem_ = e;
    r.owner_ = owner;
    return r;
  }
};

// The last value of a key: a repeated key reads as its last occurrence.
std::optional<simdjson::dom::element> find_member(const simdjson::dom::element& e,
                                                  std::string_view key);
// Text form of a stored value: strings unchanged, None/True/False, numbers in
// their JSON form, containers in repr form.
std::string scalar_text(const simdjson::dom::element& e);
Json element_to_json(const simdjson::dom::element& e, bool with_content = true);

struct NodeFields;
// Reads the scored members of a parsed node (see read_node_fields in
// score.h); the views point into the node's document.
void read_node_fields(const simdjson::dom::element& node, NodeFields& out);

// Asks for huge pages on a large fresh buffer before it is first written: on
// big graphs touching fresh memory page by page dominates loading.
void prefer_huge_pages(const void* p, std::size_t bytes);

// Reading a large graph in pieces, in parallel.
struct PieceOptions {
  std::size_t min_bytes = std::size_t(16) << 20;  // smaller texts are read whole
  // Small pieces keep each thread's working buffers small: on large graphs
  // fresh memory costs more than the parsing.
  std::size_t piece_bytes = std::size_t(1) << 20;
  unsigned threads = 0;  // 0: one per processor, at most 8
};

// Told about every entry of a graph read in pieces while the pieces are
// first checked, so that what is wanted of them is taken without parsing
// them again.
struct PieceVisitor {
  virtual ~PieceVisitor() = default;
  // The number of slots, before any visit.
  virtual void start(std::size_t slots) = 0;
  // The entries of the piece in a slot, valid during the call, and the list
  // they seem to belong to (the visitor reads them as that list's entries).
  // Calls for different slots may come at once from several threads.
  virtual void visit(std::size_t slot, bool of_edges,
                     const std::vector<simdjson::dom::element>& values) = 0;
  // Once every piece is checked: the slots of the lists' pieces in stored
  // order, and the list each belongs to. False when a piece was read as the
  // wrong list's: what was gathered is then worth nothing.
  virtual bool place(const std::vector<std::pair<std::size_t, bool>>& pieces) = 0;
};

// Reads a graph text (byte-order mark already skipped, followed by
// SIMDJSON_PADDING readable bytes) laid out the way the graph writer lays it
// out, its node and edge lists split into pieces that are parsed on several
// threads. Gives nullptr whenever the text is not laid out that way or any
// part fails to parse: the caller then parses the text whole, which reports
// exactly what is wrong with it. A graph it does give holds the same values
// as the whole parse would. The caller keeps `text` alive.
std::shared_ptr<Graph::Impl> parse_in_pieces(std::string_view text, const PieceOptions& opts,
                                             PieceVisitor* visitor = nullptr);
// The same for a text of `size` bytes read from the file at `path` through
// the open `fd` (text[0] at `file_offset`), which the graph owns (closed when
// nullptr is given). Only read(), never mapped: a file cut short meanwhile
// makes the read fail (korvane::FileChangedError) instead of killing the
// program by SIGBUS.
std::shared_ptr<Graph::Impl> parse_file_in_pieces(const std::string& path, int fd,
                                                  std::size_t file_offset, std::size_t size,
                                                  const PieceOptions& opts,
                                                  PieceVisitor* visitor = nullptr);

// Throws korvane::FileChangedError: the graph file at `path` no longer holds
// what it held when the graph was read (another process cut it short or
// rewrote it in place meanwhile). An empty path stands for a text in memory.
[[noreturn]] void throw_file_changed(const std::string& path);

}  // namespace br
