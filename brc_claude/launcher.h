// The run of the `brc-claude` command: question, project root, graph,
// retrieval, summaries, context block, then the assistant takes over the
// process (or, with --dry-run, the block is printed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brc_claude {

// "[brc] Context packed in 0.42s (~1834 tokens)".
std::string packed_line(double seconds, std::int64_t tokens);

// The message for a prompt too long to be handed over as one argument.
std::string prompt_too_long_line(std::size_t prompt_bytes);

// Returns 0 or 1 (usage errors 2, help 0), or does not return when the
// assistant has replaced the process. Failures it does not expect propagate.
int main(int argc, char** argv);

}  // namespace brc_claude
