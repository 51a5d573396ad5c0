// A reader for the exact text form of the graph writer's own output, which
// takes a previous graph's file records without parsing the whole file.
#pragma once

#include "common/graph_records.h"

#include <optional>
#include <string_view>

namespace korvane {

// The stored records of a graph file in the writer's own form; nothing when
// the text is in any other form.
std::optional<StoredFiles> stored_files_from_own_text(std::string_view text);

}  // namespace korvane
