#include "common/previous_graph.h"

#include "common/descriptors.h"
#include "common/dom_json.h"
#include "common/files.h"
#include "common/json.h"
#include "common/own_graph_reader.h"
#include "common/padded_file.h"
#include "common/parallel.h"
#include "common/paths.h"

#include <simdjson.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

namespace {

namespace dom = simdjson::dom;

// A repeated key reads as its last value, as the general JSON reader has it.
std::optional<dom::element> last_member(const dom::object& obj, std::string_view key) {
  std::optional<dom::element> found;
  for (const dom::key_value_pair& kv : obj) {
    if (kv.key == key) found = kv.value;
  }
  return found;
}

using FileRecords = std::vector<std::pair<std::string, dom::element>>;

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
  dom::document document;
  dom::element doc;
  const simdjson::error_code parsed =
      parser.parse_into_document(document, text.data(), text.size(), false).get(doc);
  // No memory for the parse says nothing of the text.
  if (parsed == simdjson::MEMALLOC) throw std::bad_alloc();
  if (parsed != simdjson::SUCCESS) return false;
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
    for (auto& [id, record] : records) map.insert_or_assign(std::move(id), dom_to_json(record));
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

// The file that `at` (an O_PATH descriptor) names, open for reading when it
// is a regular file, or -1. A regular file is reopened through /proc, not by
// its name again: whatever takes the name's place meanwhile is never opened.
int reopen_regular(int at, const std::string& path) {
  struct stat seen;
  if (::fstat(at, &seen) != 0) {
    if (is_shortage(errno)) fail_short(path, errno);
    return -1;
  }
  if (!S_ISREG(seen.st_mode)) return -1;
  const std::string named = "/proc/self/fd/" + std::to_string(at);
  // A file without read permission fails here (EACCES), the descriptor that
  // names it needing none. Where /proc is not mounted, this fails (ENOENT)
  // for every previous graph, which then counts as missing: every run there
  // builds its nodes afresh alike, whatever the descriptors and memory at
  // hand, for a shortage is raised by open_held and never reaches this.
  // Opening the path by name instead would bring back the moment in which a
  // FIFO can take its place.
  const int fd = open_held(path, [&] {
    return ::open(named.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  });
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    close_held(fd);
    if (is_shortage(err)) fail_short(path, err);
    return -1;
  }
  if (!S_ISREG(st.st_mode) || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
    close_held(fd);
    return -1;
  }
  return fd;
}

// The previous graph file open for reading (a descriptor from open_held), or
// -1 when there is none at the path: missing, unreadable, or no regular file.
// Only a regular file is a previous graph: an output that is a FIFO, a
// device or a terminal is written into as a stream, and reading it first
// would wait on a writer that is the scan itself (or read without end).
// Such a file is never even opened: opening a FIFO for reading, however
// briefly, lets a writer that waits for a reader in, and its next write
// fails once the FIFO is closed again. So the path is first opened only to
// name the file (O_PATH opens no FIFO), and the file named is read only
// once it is seen to be a regular one. An output that is one of the
// program's own descriptors (/dev/stdout) is where the new graph goes,
// whatever file stands behind it, and holds no previous one. A shortage of
// descriptors is raised (ShortageError): a scan that went on without the
// stored records would build a graph that differs from a full one wherever
// they differ from fresh nodes.
int open_graph_file(const std::string& path) {
  if (path.find('\0') != std::string::npos || own_descriptor(path)) return -1;
  const int at = open_held(path, [&] { return ::open(path.c_str(), O_PATH | O_CLOEXEC); });
  if (at < 0) return -1;
  int fd;
  try {
    fd = reopen_regular(at, path);
  } catch (...) {
    close_held(at);
    throw;
  }
  close_held(at);
  return fd;
}

// What read() makes of the previous graph file's bytes (followed by the
// parser's padding), or an empty map when there is no previous graph. The
// file is copied rather than mapped, though the copy is fresh memory: a
// mapped file that another process truncates meanwhile kills the scan by
// SIGBUS. A file cut short while it is read is no previous graph; a read
// that fails for want of memory or of a working device, like an allocation
// that fails (std::bad_alloc), is raised.
template <typename Map, typename Read>
Map read_graph_file(const std::string& path, Read read) {
  const int fd = open_graph_file(path);
  if (fd < 0) return {};
  // The file closes the descriptor (also when it cannot be read), and only
  // then is it given back.
  struct GiveBack {
    ~GiveBack() { returned_held(); }
  } give_back;
  std::optional<PaddedFile> file;
  try {
    file.emplace(fd, path, simdjson::SIMDJSON_PADDING, PaddedFile::Reading::Copied);
  } catch (const IoError& e) {
    if (is_read_shortage(e.code())) fail_short(path, e.code());
    return {};
  }
  return read(file->view());
}

}  // namespace

ExistingNodes existing_nodes_from_text(std::string_view bytes) {
  simdjson::padded_string padded(bytes);
  return existing_nodes_from_padded(std::string_view(padded.data(), padded.size()));
}

ExistingNodes load_existing_nodes(const std::string& graph_path) {
  return read_graph_file<ExistingNodes>(graph_path, existing_nodes_from_padded);
}

StoredFiles stored_files_from_text(std::string_view bytes) {
  simdjson::padded_string padded(bytes);
  return stored_files_from_padded(std::string_view(padded.data(), padded.size()));
}

StoredFiles load_stored_files(const std::string& graph_path) {
  return read_graph_file<StoredFiles>(graph_path, stored_files_from_padded);
}

}  // namespace korvane
