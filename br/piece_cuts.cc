#include "br/piece_cuts.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/parallel.h"

namespace br {

namespace {

constexpr std::string_view kNodesOpen = "\n  \"nodes\": [\n";
constexpr std::string_view kEntryEnd = "    },\n";

// The first entry end or list boundary on a line that starts after `from`
// and before `close`, read through `impl` a window at a time (a mapped text
// would be faulted in page by page).
std::optional<Cut> cut_after(const Graph::Impl& impl, std::size_t from, std::size_t close,
                             std::vector<char>& window) {
  constexpr std::size_t kWindow = std::size_t(64) << 10;
  // Enough bytes past a line start to tell what the line is.
  const std::size_t look = kListsBetween.size();
  window.resize(kWindow + look);
  for (std::size_t pos = from; pos < close; pos += kWindow) {
    const std::size_t end = std::min(close, pos + kWindow);
    const std::size_t stop = std::min(close, end + look);
    impl.copy_text(pos, stop, window.data());
    const char* base = window.data();
    for (const char* at = base; at < base + (end - pos);) {
      const void* nl = std::memchr(at, '\n', static_cast<std::size_t>(base + (end - pos) - at));
      if (!nl) break;
      const std::size_t line = pos + static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
      const std::string_view rest(base + (line - pos), std::min(stop, close) - line);
      if (rest.starts_with(kEntryEnd)) return Cut{line + 5, line + 5, false};
      if (rest.starts_with(kListsBetween.substr(1)))
        return Cut{line + 2, line + kListsBetween.size() - 3, true};
      at = static_cast<const char*>(nl) + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string text_slice(const Graph::Impl& impl, std::size_t begin, std::size_t end) {
  std::string out(end - begin, '\0');
  impl.copy_text(begin, end, out.data());
  return out;
}

// Where `nodes` opens and `edges` closes in a text of `size` bytes: the "["
// after `"nodes": ` and the final "]". Gives false when the text does not
// start and end the way the graph writer's text does.
bool find_list_bounds(const Graph::Impl& impl, std::size_t size, std::size_t& open,
                      std::size_t& close) {
  // The header before the node list holds only a few short members; the root
  // path is the longest of them. Most headers fit in the first read.
  std::size_t at = std::string_view::npos;
  for (std::size_t head : {std::size_t(64) << 10, std::size_t(1) << 20}) {
    at = text_slice(impl, 0, std::min(size, head)).find(kNodesOpen);
    if (at != std::string_view::npos || head >= size) break;
  }
  if (at == std::string_view::npos) return false;
  open = at + kNodesOpen.size() - 2;

  // The writer ends the text right after the final "}"; blanks after it are
  // looked for in the last 64 KB only (a longer run of them leaves the text
  // to the whole parse).
  const std::size_t from = size - std::min(size, std::size_t(64) << 10);
  const std::string tail = text_slice(impl, from, size);
  std::size_t z = tail.size();
  while (z > 0 &&
         (tail[z - 1] == ' ' || tail[z - 1] == '\n' || tail[z - 1] == '\r' || tail[z - 1] == '\t'))
    --z;
  // "\n  ]\n}" ends the text.
  if (z < 6 || std::string_view(tail).substr(z - 6, 6) != "\n  ]\n}") return false;
  close = from + z - 3;
  return close > open;
}

// Cuts the interior of the lists, text(open, close), about every
// `piece_bytes`, at the first entry end or list boundary from each target
// on. The targets are fixed, so they are looked for on several threads.
std::vector<Cut> find_cuts(const Graph::Impl& impl, std::size_t open, std::size_t close,
                           std::size_t piece_bytes, unsigned threads) {
  const std::size_t targets = (close - open) / piece_bytes;
  std::vector<std::optional<Cut>> found(targets);
  constexpr std::size_t kGroup = 16;  // targets per task
  const std::size_t groups = (targets + kGroup - 1) / kGroup;
  korvane::parallel_for(groups, korvane::worker_count(threads, groups), [&](std::size_t g) {
    std::vector<char> window;
    for (std::size_t k = g * kGroup; k < std::min(targets, (g + 1) * kGroup); ++k)
      found[k] = cut_after(impl, open + (k + 1) * piece_bytes, close, window);
  });
  std::vector<Cut> cuts;
  for (const auto& c : found)
    if (c && (cuts.empty() || c->end > cuts.back().end)) cuts.push_back(*c);
  return cuts;
}

}  // namespace br
