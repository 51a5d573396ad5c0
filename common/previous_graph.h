// The reuse map a scanner command reads from its previous graph file.
#pragma once

#include "common/graph_records.h"

#include <string>
#include <string_view>

namespace korvane {

// The file node records of a previous graph file keyed by id. A file that
// is missing or unreadable, or whose text is not a graph (invalid UTF-8 or
// JSON, wrong shapes), gives an empty map, and so does a path that is no
// regular file (a FIFO, a device), which is never opened. A want of
// descriptors or memory is no such failure: it throws ShortageError (or
// std::bad_alloc), as the walk of the project does.
ExistingNodes load_existing_nodes(const std::string& graph_path);

// Same, from the file's bytes (a leading byte-order mark is skipped).
ExistingNodes existing_nodes_from_text(std::string_view bytes);

// The same file records with the same rules, each kept as the text of its
// stored values (StoredFile) rather than as a JSON tree: a reused record is
// then written out without building a tree of its content first.
StoredFiles load_stored_files(const std::string& graph_path);
StoredFiles stored_files_from_text(std::string_view bytes);

}  // namespace korvane
