#include "guardrail/action_graph.h"

#include "guardrail/errors.h"

#include "common/files.h"
#include "common/json.h"

#include <cerrno>
#include <cstring>
#include <memory>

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

}  // namespace

bool walk_action_graph(std::string_view text, ActionSink& sink) {
  if (text.starts_with("\xEF\xBB\xBF")) throw korvane::JsonError("byte-order mark before JSON");
  od::parser parser;
  od::document doc =
      take(parser.iterate(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING));
  // A top level that is not an object is of the wrong shape, well-formed or not.
  if (take(doc.type()) != od::json_type::object) throw InputError("action graph is not an object");

  GraphReader reader(parser, text.size());
  bool has_actions = false;
  bool bad_shape = false;  // of the last "actions" list
  ActionSeen action;
  for (auto item : take(doc.get_object())) {
    od::field field = take(std::move(item));
    od::value value = field.value();
    if (reader.key(field) != "actions") {
      reader.check(value, 1);
      continue;
    }
    sink.start_list();
    has_actions = true;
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
        if (!reader.note_action(v, 2, action) || !sink.add(action)) bad_shape = true;
      }
    }
  }
  // Nothing may follow the top-level object.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) malformed(simdjson::TRAILING_CONTENT);

  if (bad_shape) throw InputError("action graph has the wrong shape");
  return has_actions;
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
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) throw korvane::IoError("cannot read " + graph_path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw InputError("action graph is not a regular file");
  if (st.st_size > MAX_GRAPH_BYTES) throw InputError("action graph is too large");
  // Read through the descriptor just checked, so that the path cannot be
  // swapped for a FIFO in between: the reader maps at most the size it
  // finds, and the descriptor is its own from here on.
  closer.fd = -1;
  return korvane::PaddedFile(fd, graph_path, simdjson::SIMDJSON_PADDING,
                             korvane::PaddedFile::Reading::Whole);
}

}  // namespace guardrail
