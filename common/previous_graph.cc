#include "common/previous_graph.h"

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

#include <exception>
#include <functional>
#include <memory>
#include <optional>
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
  if (parser.parse_into_document(document, text.data(), text.size(), false).get(doc) !=
      simdjson::SUCCESS)
    return false;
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

// The previous graph file whole, or nothing when nothing can be read at the
// path (a missing file, a directory, a file cut short while it was read). It
// is copied rather than mapped, though the copy is fresh memory: a mapped
// file that another process truncates meanwhile kills the scan by SIGBUS.
// Only a regular file is a previous graph: an output that is a FIFO, a
// device or a terminal is written into as a stream, and reading it first
// would wait on a writer that is the scan itself (or read without end).
// Such a file is never even opened: opening a FIFO for reading, however
// briefly, lets a writer that waits for a reader in, and its next write
// fails once the FIFO is closed again. So the type is looked at first, and
// the file opened is then held to what was looked at. An output that is one
// of the program's own descriptors (/dev/stdout) is where the new graph goes,
// whatever file stands behind it, and holds no previous one.
std::unique_ptr<PaddedFile> open_graph_file(const std::string& path) {
  if (path.find('\0') != std::string::npos || own_descriptor(path)) return nullptr;
  struct stat seen;
  if (::stat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return nullptr;
  // Not waiting, should a FIFO be swapped in after the look.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != seen.st_dev ||
      st.st_ino != seen.st_ino) {
    ::close(fd);
    return nullptr;
  }
  try {
    return std::make_unique<PaddedFile>(fd, path, simdjson::SIMDJSON_PADDING,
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
