// Where a graph text laid out by the graph writer is cut into pieces: the
// bounds of its node and edge lists, and the places between entries.
#pragma once

#include "br/graph_impl.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace br {

constexpr std::string_view kListsBetween = "\n  ],\n  \"edges\": [\n";

// A place where one piece ends and the next begins: the byte at `end` closes
// the piece before (as a "]" would), the byte at `begin` opens the next. For
// a comma between entries both are the comma; between the two lists they are
// the "]" of `nodes` and the "[" of `edges`.
struct Cut {
  std::size_t end;
  std::size_t begin;
  bool between_lists;
};

// Bytes [begin, end) of the text, read through `impl`.
std::string text_slice(const Graph::Impl& impl, std::size_t begin, std::size_t end);

// Where `nodes` opens and `edges` closes in a text of `size` bytes: the "["
// after `"nodes": ` and the final "]". Gives false when the text does not
// start and end the way the graph writer's text does.
bool find_list_bounds(const Graph::Impl& impl, std::size_t size, std::size_t& open,
                      std::size_t& close);

// Cuts the interior of the lists, text(open, close), about every
// `piece_bytes`, at the first entry end or list boundary from each target
// on. The targets are fixed, so they are looked for on several threads.
std::vector<Cut> find_cuts(const Graph::Impl& impl, std::size_t open, std::size_t close,
                           std::size_t piece_bytes, unsigned threads);

}  // namespace br
