// The briefing composer: turns a retrieval result, the project's structured
// summaries and the information graph into the Markdown context block that
// the assistant reads first.
//
//   br::Graph g = br::load_graph();
//   br::RetrieveResult r = br::retrieve(g, question, 8, 40);
//   korvane::Json summaries = briefing::load_summaries(root);
//   std::string block = briefing::pack(r, summaries, g, root, 5000);
//
// Every operation is stateless: nothing is cached between calls and no input
// is changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "br/graph.h"
#include "br/retrieve.h"
#include "common/error.h"
#include "common/json.h"

namespace briefing {

using korvane::Json;

// An argument of the wrong kind handed to pack (summaries or graph that are
// not maps), or a value that pack must read as a map or list but is not (a
// graph node, an edge, the files/edges/nodes lists).
struct PackTypeError : korvane::Error {
  using korvane::Error::Error;
  ~PackTypeError() override;
};

inline constexpr std::int64_t DEFAULT_TOKEN_BUDGET = 5000;
inline constexpr std::int64_t DEFAULT_MAX_FILES = 8;
inline constexpr std::int64_t DEFAULT_MAX_READ_TARGETS = 8;
inline constexpr std::int64_t DEFAULT_MAX_LINES = 80;

// Characters (code points) divided by 3.2, rounded up; 0 for "".
std::int64_t estimate_tokens(std::string_view text);

// The project's <root>/.brindle/structured_summaries.json as an ordered map
// from file id to record, kept as parsed. A missing, unreadable or malformed
// file, or one that does not hold an object, gives an empty object. Throws
// korvane::Utf8Error for content that is not valid UTF-8 and
// korvane::PathError when the path cannot be examined (search permission
// denied), so that the command ends with a diagnostic.
Json load_summaries(const std::string& project_root);

// One record as a block of lines (description, functions with calls and
// decorators, classes, variables, internal call graph, imports), joined by
// "\n" with no final newline; "" for a record that is empty or not an object.
// Fields of an unexpected JSON type read as absent.
std::string expand_summary(const Json& summary);

// One record as a single line of at most 300 characters: the description and
// up to five function signatures.
std::string condense_summary(const Json& summary);

// Source lines of at most three functions of one project file (the three that
// start first), within a shared budget of max_lines lines, as chunks headed
// "# <file_id>::<name> (lines A-B)" and separated by one empty line.
// `functions` maps a name to {"line_start": int, "line_end": int} (0-based,
// end included; a missing end reads as start + 20). A file id that is
// absolute or leaves the project root reads as nothing. Throws PackTypeError
// when `functions` or a range is not a map or a line number not an integer.
std::string read_symbol_content(const std::string& project_root, std::string_view file_id,
                                const Json& functions, std::int64_t max_lines = DEFAULT_MAX_LINES);

// The Markdown context block, with no newline at its end. The relevant files
// are always given in full; pre-loaded code, recommended reads and relations
// follow as far as the rest of token_budget allows. `summaries` must be an
// object (as load_summaries returns) and `graph` not null, else PackTypeError.
std::string pack(const br::RetrieveResult& retrieve_result, const Json& summaries,
                 const br::Graph& graph, const std::string& project_root,
                 std::int64_t token_budget = DEFAULT_TOKEN_BUDGET,
                 std::int64_t max_files = DEFAULT_MAX_FILES,
                 std::int64_t max_read_targets = DEFAULT_MAX_READ_TARGETS);
// Same, for a retrieval result held as a map with "files" and "edges" (a
// missing entry is an empty list; a value that is not a map gives no files
// and no edges).
std::string pack(const Json& retrieve_result, const Json& summaries, const br::Graph& graph,
                 const std::string& project_root, std::int64_t token_budget = DEFAULT_TOKEN_BUDGET,
                 std::int64_t max_files = DEFAULT_MAX_FILES,
                 std::int64_t max_read_targets = DEFAULT_MAX_READ_TARGETS);

// br's stored graph, retrieval with 8 files and 40 edges, the summaries of
// project_root, then pack. project_root is used as given (not resolved) and
// only locates the summaries and the source files. Nothing is printed.
std::string pack_for_query(std::string_view query, const std::string& project_root,
                           std::int64_t token_budget = DEFAULT_TOKEN_BUDGET);

// The `briefing "query" [project_root]` command; returns the exit status.
int main(int argc, char** argv);

}  // namespace briefing
