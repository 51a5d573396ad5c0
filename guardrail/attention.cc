#include "guardrail/attention.h"

#include "guardrail/errors.h"
#include "guardrail/targets.h"

#include "common/files.h"
#include "common/json.h"
#include "common/padded_file.h"
#include "common/paths.h"
#include "common/pyvalue.h"

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

namespace guardrail {

namespace {

namespace od = simdjson::ondemand;

// The action graph runs to megabytes and is read before every tool call. It
// is walked in one forward pass (simdjson On Demand) instead of being built
// as a tree first: that tree would be several times the file's size in fresh
// memory, which costs more than the parsing itself. The pass still looks at
// every value, so a graph is malformed exactly when simdjson's tree parser
// (dom.h, which reads the hook input) would reject it: the same limits
// (UTF-8, no byte-order mark, integers within 64 bits, nesting up to
// kMaxDepth) and nothing left after the top-level object.

// Objects and arrays nested deeper than this make the graph malformed.
constexpr int kMaxDepth = 1024;

[[noreturn]] void malformed(simdjson::error_code err) {
  if (err == simdjson::UTF8_ERROR) throw korvane::Utf8Error("action graph is not valid UTF-8");
  throw korvane::JsonError(std::string("malformed action graph: ") + simdjson::error_message(err));
}

template <typename T>
T take(simdjson::simdjson_result<T>&& result) {
  T value;
  if (auto err = std::move(result).get(value)) malformed(err);
  return value;
}

bool is_read_kind(std::string_view kind) { return kind == "read" || kind == "read_cache_hit"; }

// What scoring needs of one value, noted while the value is checked; of
// repeated keys the last one's note counts.
struct Seen {
  bool present = false;
  od::json_type type = od::json_type::null;
  bool truthy = false;
  // Numbers and booleans, typed as the tree parser types them.
  od::number_type number_type = od::number_type::signed_integer;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0.0;
  bool b = false;
  // A string's unescaped bytes: in the document itself when it holds no
  // escape, else in copy (capacity reused).
  std::string_view text;
  std::string copy;
};

// One action's fields, noted in a single pass over its keys.
struct ActionSeen {
  Seen kind, payload, file, ts;
};

class GraphReader {
 public:
  GraphReader(od::parser& parser, std::size_t text_size) : parser_(parser), text_size_(text_size) {}

  // Checks a whole value (depth: the objects and arrays around it) and says
  // whether it is truthy.
  bool check(od::value v, int depth) {
    switch (take(v.type())) {
      case od::json_type::object: {
        enter(depth);
        bool any = false;
        for (auto item : take(v.get_object())) {
          od::field field = take(std::move(item));
          unescape(field.key());
          check(field.value(), depth + 1);
          any = true;
        }
        return any;
      }
      case od::json_type::array: {
        enter(depth);
        bool any = false;
        for (auto item : take(v.get_array())) {
          check(take(std::move(item)), depth + 1);
          any = true;
        }
        return any;
      }
      case od::json_type::string:
        return !unescape(take(v.get_raw_json_string())).empty();
      case od::json_type::number: {
        od::number n = take(v.get_number());
        switch (n.get_number_type()) {
          case od::number_type::signed_integer:
            return n.get_int64() != 0;
          case od::number_type::unsigned_integer:
            return n.get_uint64() != 0;
          case od::number_type::floating_point_number:
            return n.get_double() != 0.0;
        }
        return true;
      }
      case od::json_type::boolean:
        return take(v.get_bool());
      case od::json_type::null:
        // type() looks at the first letter only.
        if (!take(v.is_null())) malformed(simdjson::N_ATOM_ERROR);
        return false;
    }
    return true;
  }

  // Checks a value and notes what scoring reads of it.
  void note(od::value v, int depth, Seen& out) {
    out.present = true;
    out.type = take(v.type());
    switch (out.type) {
      case od::json_type::string:
        out.text = unescape(take(v.get_raw_json_string()));
        if (in_scratch(out.text)) out.text = out.copy.assign(out.text);
        out.truthy = !out.text.empty();
        return;
      case od::json_type::number: {
        od::number n = take(v.get_number());
        out.number_type = n.get_number_type();
        switch (out.number_type) {
          case od::number_type::signed_integer:
            out.i = n.get_int64();
            out.truthy = out.i != 0;
            return;
          case od::number_type::unsigned_integer:
            out.u = n.get_uint64();
            out.truthy = out.u != 0;
            return;
          case od::number_type::floating_point_number:
            out.d = n.get_double();
            out.truthy = out.d != 0.0;
            return;
        }
        return;
      }
      case od::json_type::boolean:
        out.b = take(v.get_bool());
        out.truthy = out.b;
        return;
      default:
        out.truthy = check(v, depth);
        return;
    }
  }

  // A payload, noting its file; a later payload replaces an earlier one whole.
  void note_payload(od::value v, int depth, Seen& payload, Seen& file) {
    file.present = false;
    if (take(v.type()) != od::json_type::object) {
      note(v, depth, payload);
      return;
    }
    enter(depth);
    payload.present = true;
    payload.type = od::json_type::object;
    payload.truthy = false;
    for (auto item : take(v.get_object())) {
      od::field field = take(std::move(item));
      od::value value = field.value();
      if (unescape(field.key()) == "file") {
        note(value, depth + 1, file);
      } else {
        check(value, depth + 1);
      }
      payload.truthy = true;
    }
  }

  // One action; false when it is not an object.
  bool note_action(od::value v, int depth, ActionSeen& out) {
    out.kind.present = out.payload.present = out.file.present = out.ts.present = false;
    if (take(v.type()) != od::json_type::object) {
      check(v, depth);
      return false;
    }
    enter(depth);
    for (auto item : take(v.get_object())) {
      od::field field = take(std::move(item));
      od::value value = field.value();
      const std::string_view key = unescape(field.key());
      if (key == "kind") {
        note(value, depth + 1, out.kind);
      } else if (key == "payload") {
        note_payload(value, depth + 1, out.payload, out.file);
      } else if (key == "ts") {
        note(value, depth + 1, out.ts);
      } else {
        check(value, depth + 1);
      }
    }
    return true;
  }

  std::string_view key(od::field& field) { return unescape(field.key()); }

 private:
  static void enter(int depth) {
    if (depth + 1 > kMaxDepth) malformed(simdjson::DEPTH_ERROR);
  }

  // A string's text. Without a backslash before its closing quote it is the
  // raw text itself, which unescaping would copy unchanged and could not
  // reject (the UTF-8 was checked with the rest of the document); nearly
  // every key and value of a graph is such a text. Otherwise it is
  // unescaped (and so checked) into the scratch buffer. The view lasts until
  // the next string.
  std::string_view unescape(od::raw_json_string raw) {
    const char* text = raw.raw();
    // The document was checked whole before the walk: every string is
    // closed. Keys and values are short: a plain loop beats a library scan.
    const char* p = text;
    while (*p != '"' && *p != '\\') ++p;
    if (*p == '"') return std::string_view(text, static_cast<std::size_t>(p - text));
    // A string never unescapes longer than its text. Made on the first
    // escaped string: most graphs have none.
    if (!scratch_) scratch_.reset(new std::uint8_t[text_size_ + simdjson::SIMDJSON_PADDING]);
    std::uint8_t* dst = scratch_.get();
    return take(parser_.unescape(raw, dst));
  }

  // Whether a view from unescape lies in the scratch buffer, which the next
  // string overwrites.
  bool in_scratch(std::string_view text) const {
    return scratch_ && text.data() == reinterpret_cast<const char*>(scratch_.get());
  }

  od::parser& parser_;
  std::size_t text_size_;
  std::unique_ptr<std::uint8_t[]> scratch_;
};

struct ViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The last name of a recorded path when it is of the usual shape (relative,
// every component a real name), which resolution keeps unless that name is
// a symbolic link; nullopt for every other shape.
std::optional<std::string_view> plain_last_name(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string_view::npos) return std::nullopt;
  std::string_view last;
  for (std::size_t i = 0; i <= rel.size();) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    last = rel.substr(i, j - i);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    i = j + 1;
  }
  return last;
}

// Scores the actions of one "actions" list; the last such key of the graph
// counts, so a list of the wrong shape only marks itself bad and the rest is
// still checked.
class Scorer {
 public:
  // names: when given, only records that may name a file of these last
  // names are scored.
  Scorer(std::int64_t now_ts, const std::vector<std::string>* names) : now_ts_(now_ts), names_(names) {}

  // Whether the action had the shape the scoring needs.
  bool add(const ActionSeen& a) {
    // The weight; a kind of any scalar type other than text weighs 0.
    if (!a.kind.present) return true;
    if (a.kind.type == od::json_type::array || a.kind.type == od::json_type::object) return false;
    if (a.kind.type != od::json_type::string) return true;
    const std::string_view kind = a.kind.text;
    const int weight = kind_weight(kind);
    if (weight == 0) return true;

    // The file: nothing when missing or falsy; anything else must be text.
    if (!a.payload.present || !a.payload.truthy) return true;
    if (a.payload.type != od::json_type::object) return false;
    if (!a.file.present || !a.file.truthy) return true;
    if (a.file.type != od::json_type::string) return false;

    auto ts = action_ts(a.ts);
    if (!ts) return false;

    auto slot = index_.find(std::string_view(a.file.text));
    if (slot == index_.end()) {
      slot = index_.emplace(a.file.text, attention_.size()).first;
      attention_.push_back(AttentionRecord{std::string(a.file.text)});
      attention_.back().scored = wanted(a.file.text);
    }
    AttentionRecord& rec = attention_[slot->second];
    if (rec.scored) {
      // Wide arithmetic: a saturated ts far in the past must not overflow.
      __int128 age = static_cast<__int128>(now_ts_) - *ts;
      if (age < 0) age = 0;
      rec.score += weight * decay(age);
    }
    if (is_read_kind(kind)) {
      ++rec.reads;
    } else {
      ++rec.edits;
    }
    if (*ts > rec.last_ts) rec.last_ts = *ts;
    return true;
  }

  Attention take_attention() { return std::move(attention_); }

 private:
  bool wanted(std::string_view path) const {
    if (names_ == nullptr) return true;
    const auto last = plain_last_name(path);
    if (!last) return true;
    return std::find(names_->begin(), names_->end(), *last) != names_->end();
  }

  // Actions of one second share their age; the power is the same each time.
  double decay(__int128 age) {
    if (!last_age_ || *last_age_ != age) {
      last_age_ = age;
      last_decay_ = std::pow(2.0, -static_cast<double>(age) / HALF_LIFE_SEC);
    }
    return last_decay_;
  }

  // The action's time as an integer: falsy values read as 0, fractions are
  // cut toward zero, text must hold a whole decimal number. Values beyond 64
  // bits saturate; ages are then computed wide, so scores stay right.
  static std::optional<std::int64_t> action_ts(const Seen& ts) {
    if (!ts.present || !ts.truthy) return 0;
    switch (ts.type) {
      case od::json_type::number:
        switch (ts.number_type) {
          case od::number_type::signed_integer:
            return ts.i;
          case od::number_type::unsigned_integer:
            return korvane::to_int_saturating(korvane::Json(ts.u));
          case od::number_type::floating_point_number:
            return korvane::to_int_saturating(korvane::Json(ts.d));
        }
        return std::nullopt;
      case od::json_type::boolean:
        return korvane::to_int_saturating(korvane::Json(ts.b));
      case od::json_type::string:
        return korvane::to_int_saturating(korvane::Json(std::string(ts.text)));
      default:
        return std::nullopt;
    }
  }

  std::int64_t now_ts_;
  const std::vector<std::string>* names_;
  std::optional<__int128> last_age_;
  double last_decay_ = 0.0;
  Attention attention_;
  std::unordered_map<std::string, std::size_t, ViewHash, std::equal_to<>> index_;
};

// Scores the graph text, which must be followed by SIMDJSON_PADDING readable
// bytes; names as for Scorer.
Attention score_padded(std::string_view text, std::int64_t now_ts, const std::vector<std::string>* names) {
  if (text.starts_with("\xEF\xBB\xBF")) throw korvane::JsonError("byte-order mark before JSON");
  od::parser parser;
  od::document doc =
      take(parser.iterate(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING));
  // A top level that is not an object is of the wrong shape, well-formed or not.
  if (take(doc.type()) != od::json_type::object) throw InputError("action graph is not an object");

  GraphReader reader(parser, text.size());
  std::optional<Attention> attention;  // nullopt: no "actions" key
  bool bad_shape = false;              // of the last "actions" list
  ActionSeen action;
  for (auto item : take(doc.get_object())) {
    od::field field = take(std::move(item));
    od::value value = field.value();
    if (reader.key(field) != "actions") {
      reader.check(value, 1);
      continue;
    }
    Scorer scorer(now_ts, names);
    bad_shape = false;
    if (take(value.type()) != od::json_type::array) {
      reader.check(value, 1);
      bad_shape = true;
    } else {
      for (auto element : take(value.get_array())) {
        od::value v = take(std::move(element));
        if (bad_shape) {
          reader.check(v, 2);
          continue;
        }
        if (!reader.note_action(v, 2, action) || !scorer.add(action)) bad_shape = true;
      }
    }
    attention = scorer.take_attention();
  }
  // Nothing may follow the top-level object.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) malformed(simdjson::TRAILING_CONTENT);

  if (bad_shape) throw InputError("action graph has the wrong shape");
  return attention ? std::move(*attention) : Attention{};
}

bool has_dotdot(std::string_view p) {
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (p.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

// A normalised path's lexical parent and last name, as korvane::parent and
// korvane::name give them, as views into the path.
std::pair<std::string_view, std::string_view> split_normal(std::string_view p) {
  const std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return {".", p == "." ? std::string_view() : p};
  const std::size_t root = p.starts_with("//") ? 2 : p.starts_with('/') ? 1 : 0;
  return {p.substr(0, slash < root ? root : slash), p.substr(slash + 1)};
}

// korvane::pnorm(korvane::path_join(root, rel)) for a root in normal form.
// A recorded path is nearly always plain ("src/a.py": no empty or "."
// component), and then the join is already in normal form.
std::string join_normal(const std::string& root, std::string_view rel) {
  bool plain = !rel.empty() && rel.front() != '/' && root != ".";
  for (std::size_t i = 0; plain && i <= rel.size();) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    const std::string_view part = rel.substr(i, j - i);
    plain = !part.empty() && part != ".";
    i = j + 1;
  }
  if (!plain) return korvane::pnorm(korvane::path_join(root, rel));
  std::string out;
  out.reserve(root.size() + 1 + rel.size());
  out += root;
  if (out.back() != '/') out += '/';
  out += rel;
  return out;
}

// Whether resolving a normalised path is sure to end in its own last name,
// which is then all a comparison needs: a long session names hundreds of
// files, and resolving each costs a system call per component. Resolution
// changes the last name only when that name is a link or "..". A ".."
// anywhere is left to resolution, since after a missing directory it can
// climb back to a link; so is a loop (ELOOP), which resolution reports.
// Directories that hold many recorded files are listed once instead of
// querying each file: a listing tells which entries are links.
class LastNames {
 public:
  // Paths (normalised) that are later asked about by index; fixes which
  // directories are worth a listing. The paths must outlive this.
  explicit LastNames(const std::vector<std::string>& paths) : paths_(paths) {
    split_.reserve(paths.size());
    for (const auto& p : paths) {
      split_.push_back(split_normal(p));
      ++dirs_[split_.back().first].records;
    }
    // A directory above many of these directories is listed too: one listing
    // tells which of them are missing, and then so is all below them.
    std::vector<std::string_view> record_dirs;
    record_dirs.reserve(dirs_.size());
    for (const auto& [path, dir] : dirs_) record_dirs.push_back(path);
    for (std::string_view path : record_dirs) {
      if (path.find('\0') != std::string_view::npos || has_dotdot(path)) continue;
      const auto [parent, name] = split_normal(path);
      if (!name.empty()) ++dirs_[parent].subdirs;
    }
  }

  // The last name of path i, or nullopt when resolution may change it.
  std::optional<std::string_view> kept(std::size_t i) {
    const std::string& p = paths_[i];
    if (p.find('\0') != std::string::npos || has_dotdot(p)) return std::nullopt;
    const auto [dir_path, name] = split_[i];
    // "." has no last name of its own: it resolves to the working directory.
    if (name.empty()) return std::nullopt;
    Dir& dir = dirs_[dir_path];
    settle(dir_path, dir);
    switch (dir.state) {
      case Dir::kMissing:
        return name;
      case Dir::kListed:
        if (dir.links.contains(name)) return std::nullopt;
        if (!dir.untyped.contains(name)) return name;
        break;
      default:
        break;
    }
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return std::nullopt;
      return name;
    }
    // The name, and all below a missing or unsearchable directory, stays as written.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return name;
    return std::nullopt;
  }

 private:
  // Below this many recorded files (or directories of them) a query per
  // file is cheaper than a listing.
  static constexpr int kListFrom = 8;

  struct Dir {
    // kQuery: each name is queried as it comes.
    enum State { kUnread, kMissing, kListed, kQuery } state = kUnread;
    int records = 0;
    int subdirs = 0;  // directories of recorded files right below
    std::unordered_set<std::string, ViewHash, std::equal_to<>> links, untyped;
    // Every entry and its type, kept when subdirs reaches kListFrom.
    std::unordered_map<std::string, unsigned char, ViewHash, std::equal_to<>> entries;
  };

  // Decides how the names in a directory are told: it is missing (so every
  // name below stays as written), listed, or queried name by name.
  void settle(std::string_view path, Dir& dir) {
    if (dir.state != Dir::kUnread) return;
    const auto [parent_path, name] = split_normal(path);
    auto parent = name.empty() ? dirs_.end() : dirs_.find(parent_path);
    if (parent != dirs_.end() && parent->second.subdirs >= kListFrom) {
      settle(parent_path, parent->second);
      const Dir& up = parent->second;
      if (up.state == Dir::kMissing) {
        dir.state = Dir::kMissing;
        return;
      }
      if (up.state == Dir::kListed) {
        auto entry = up.entries.find(name);
        // Absent, or not a directory: lookups below fail (ENOENT, ENOTDIR).
        if (entry == up.entries.end() ||
            (entry->second != DT_DIR && entry->second != DT_LNK && entry->second != DT_UNKNOWN)) {
          dir.state = Dir::kMissing;
          return;
        }
      }
    }
    if (dir.records >= kListFrom || dir.subdirs >= kListFrom) {
      list(std::string(path), dir);
    } else {
      dir.state = Dir::kQuery;
    }
  }

  static void list(const std::string& path, Dir& dir) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) {
      // Missing: every name below stays as written. Otherwise (no read
      // permission, a loop) each name is queried as it comes.
      dir.state = errno == ENOENT || errno == ENOTDIR ? Dir::kMissing : Dir::kQuery;
      return;
    }
    const bool keep_entries = dir.subdirs >= kListFrom;
    while (const dirent* e = ::readdir(d)) {
      if (e->d_type == DT_LNK) dir.links.insert(e->d_name);
      if (e->d_type == DT_UNKNOWN) dir.untyped.insert(e->d_name);
      if (keep_entries) dir.entries.emplace(e->d_name, e->d_type);
    }
    ::closedir(d);
    dir.state = Dir::kListed;
  }

  const std::vector<std::string>& paths_;
  std::vector<std::pair<std::string_view, std::string_view>> split_;
  std::unordered_map<std::string_view, Dir> dirs_;
};

}  // namespace

int kind_weight(std::string_view kind) {
  for (const auto& [name, weight] : KIND_WEIGHT) {
    if (name == kind) return weight;
  }
  return 0;
}

Attention build_attention(std::string_view graph_text, std::int64_t now_ts) {
  const simdjson::padded_string padded(graph_text);
  return score_padded(std::string_view(padded.data(), padded.size()), now_ts, nullptr);
}

Attention build_attention(std::string_view graph_text, std::int64_t now_ts,
                          const std::vector<std::string>& names) {
  const simdjson::padded_string padded(graph_text);
  return score_padded(std::string_view(padded.data(), padded.size()), now_ts, &names);
}

korvane::PaddedFile read_action_graph(const std::string& graph_path) {
  if (graph_path.find('\0') != std::string::npos) throw korvane::IoError("cannot read " + graph_path);
  // Opening a FIFO without a writer would wait for one, and reading a device
  // such as /dev/zero never ends: the file is looked at through a descriptor
  // that cannot block before anything is read.
  const int fd = ::open(graph_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw korvane::IoError("cannot read " + graph_path + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) throw korvane::IoError("cannot read " + graph_path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw InputError("action graph is not a regular file");
  if (st.st_size > MAX_GRAPH_BYTES) throw InputError("action graph is too large");
  // Read through the descriptor just checked, so that the path cannot be
  // swapped for a FIFO in between: the reader maps at most the size it
  // finds, and a regular file opens without waiting. Without /proc the path
  // checked a moment ago is read.
  try {
    return korvane::PaddedFile("/proc/self/fd/" + std::to_string(fd), simdjson::SIMDJSON_PADDING);
  } catch (const korvane::IoError&) {
    return korvane::PaddedFile(graph_path, simdjson::SIMDJSON_PADDING);
  }
}

Attention build_attention(const korvane::PaddedFile& graph, std::int64_t now_ts) {
  return score_padded(graph.view(), now_ts, nullptr);
}

Attention build_attention(const korvane::PaddedFile& graph, std::int64_t now_ts,
                          const std::vector<std::string>& names) {
  return score_padded(graph.view(), now_ts, &names);
}

struct RecordMatcher::State {
  const Attention& attention;
  const std::string& project_root;
  // Each record's absolute form is the same for every target: resolved
  // once, and only when a target walks that far.
  std::vector<std::optional<std::string>> abs_graph;
  // Per record, looked at once: the last name that resolution keeps, if so.
  struct LastName {
    bool checked = false;
    std::optional<std::string_view> name;
  };
  std::vector<LastName> last_names;
  std::vector<std::string> normal;
  std::optional<LastNames> last_name_of;
  std::size_t lookups = 0;
  // Built once many targets have been looked up: the records by the last
  // name they keep, and those whose last name resolution may change.
  bool indexed = false;
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_name;
  std::vector<std::size_t> any_name;

  State(const Attention& a, const std::string& root)
      : attention(a), project_root(root), abs_graph(a.size()), last_names(a.size()) {}

  const std::string& graph_path(std::size_t i) {
    if (!abs_graph[i]) {
      const std::string& rel = attention[i].path;
      try {
        if (rel.find('\0') != std::string::npos) throw InputError("NUL in path");
        abs_graph[i] = korvane::resolve(korvane::path_join(project_root, rel));
      } catch (...) {
        // A "~" in a recorded path is never expanded; only a loop of links
        // lands here, and the text as recorded stands for the file.
        abs_graph[i] = korvane::pnorm(rel);
      }
    }
    return *abs_graph[i];
  }

  const std::optional<std::string_view>& kept_name(std::size_t i) {
    LastName& n = last_names[i];
    if (!n.checked) {
      if (!last_name_of) {
        const std::string root = korvane::pnorm(project_root);
        normal.reserve(attention.size());
        for (const auto& rec : attention) normal.push_back(join_normal(root, rec.path));
        last_name_of.emplace(normal);
      }
      n.checked = true;
      n.name = last_name_of->kept(i);
    }
    return n.name;
  }

  bool names_other_file(std::size_t i, std::string_view target_name) {
    const auto& name = kept_name(i);
    return name && *name != target_name;
  }

  void build_index() {
    indexed = true;
    for (std::size_t i = 0; i < attention.size(); ++i) {
      const auto& name = kept_name(i);
      if (name) {
        by_name[*name].push_back(i);
      } else {
        any_name.push_back(i);
      }
    }
  }

  // The records in attention order that may name a file of this last name.
  std::size_t find_indexed(const std::string& abs_target, std::string_view target_name) {
    static const std::vector<std::size_t> none;
    auto it = by_name.find(target_name);
    const std::vector<std::size_t>& named = it == by_name.end() ? none : it->second;
    std::size_t a = 0, b = 0;
    while (a < named.size() || b < any_name.size()) {
      const bool take_named = b == any_name.size() || (a < named.size() && named[a] < any_name[b]);
      const std::size_t i = take_named ? named[a++] : any_name[b++];
      if (graph_path(i) == abs_target) return i;
    }
    return NO_RECORD;
  }
};

RecordMatcher::RecordMatcher(const Attention& attention, const std::string& project_root)
    : state_(std::make_unique<State>(attention, project_root)) {}

RecordMatcher::~RecordMatcher() = default;

std::size_t RecordMatcher::find(const std::string& abs_target) {
  State& s = *state_;
  const std::string target_name = korvane::name(abs_target);
  // A few targets walk the records; many would walk them again and again.
  if (!s.indexed && ++s.lookups > kIndexAfter) s.build_index();
  if (s.indexed) return s.find_indexed(abs_target, target_name);
  for (std::size_t i = 0; i < s.attention.size(); ++i) {
    // A record that keeps a last name other than the target's names another file.
    if (!s.abs_graph[i] && s.names_other_file(i, target_name)) continue;
    if (s.graph_path(i) != abs_target) continue;
    return i;
  }
  return NO_RECORD;
}

std::vector<std::size_t> deciding_records(const std::vector<std::string>& abs_targets,
                                          const Attention& attention,
                                          const std::string& project_root) {
  std::vector<std::size_t> deciding;
  deciding.reserve(abs_targets.size());
  RecordMatcher matcher(attention, project_root);
  for (const auto& abs_target : abs_targets) deciding.push_back(matcher.find(abs_target));
  return deciding;
}

std::vector<AtRiskEntry> at_risk_entries(const std::vector<std::size_t>& deciding,
                                         const Attention& attention) {
  std::vector<AtRiskEntry> at_risk;
  for (std::size_t i : deciding) {
    if (i == NO_RECORD) continue;
    const AttentionRecord& rec = attention[i];
    if (rec.score >= RISK_THRESHOLD) {
      at_risk.push_back(AtRiskEntry{rec.path, rec.score, rec.reads, rec.edits, rec.last_ts});
    }
  }
  return at_risk;
}

std::vector<AtRiskEntry> select_at_risk(const std::vector<std::string>& paths,
                                        const Attention& attention,
                                        const std::string& project_root) {
  std::vector<std::string> abs_targets;
  abs_targets.reserve(paths.size());
  for (const auto& raw : paths) abs_targets.push_back(normalize(raw));
  return at_risk_entries(deciding_records(abs_targets, attention, project_root), attention);
}

}  // namespace guardrail
