/*
 * Loads the tree-sitter grammar libraries at start-up into one program-wide Grammars value, and
 * provides the parsing helpers the extractors share. load_grammars opens the TypeScript, TSX,
 * JavaScript and Python libraries first, then asks each for its language; the first LoadError
 * stops the group, is recorded as the failure and leaves ast_available false. Go is tried after
 * that and only nulls its own pointer on failure. startup lets descriptor shortages escape, stores
 * the result in the function-local static and prints the warning. ParsedText parses a string
 * through a read callback, with a progress guard that abandons stalled parses.
 */
#include "syntaxmap/grammars.h"

#include "common/descriptors.h"
#include "common/error.h"
#include "common/self_path.h"
#include "common/text.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace syntaxmap {

namespace {

// The only exception type load_grammars catches, so any other exception passes out of it.
struct LoadError : korvane::Error {
  using korvane::Error::Error;
  ~LoadError() override;
};
LoadError::~LoadError() = default;

// A function-local static, built on first use and replaced as a whole by startup's assignment.
Grammars& program_grammars() {
  static Grammars g;
  return g;
}

// dlerror returns null when no error is pending, and that case gets a fixed text.
std::string last_dl_error() {
  const char* e = dlerror();
  return e ? std::string(e) : std::string("unknown error");
}

// dlopen keeps the system's error number to itself, so a library it failed
// to open is opened once more here: a want of descriptors is the process's,
// and must fail the run rather than pass for a missing grammar.
void fail_if_short(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  // errno is read at once, before another call can change it.
  const int err = errno;
  // Any other error, such as a missing file, returns quietly, so the caller throws the LoadError
  // with dlopen's message.
  if (korvane::is_shortage(err)) korvane::fail_short(path, err);
}

// Handles are never closed: the language objects live inside the libraries.
void* open_library(const std::string& dir, const char* file) {
  const std::string path = dir + "/" + file;
  // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here rather
  // than at a later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) return handle;
  // Taken before fail_if_short runs, because dlerror reports a message once and then clears it.
  const std::string error = last_dl_error();
  fail_if_short(path);
  throw LoadError(error);
}

// Calls the grammar's entry point and checks that this runtime accepts the
// language (its ABI version lies in the range the runtime reads).
const TSLanguage* language_from(void* handle, const char* entry_point) {
  // Clears any stale message, so that a failed dlsym reports its own error.
  dlerror();
  void* sym = dlsym(handle, entry_point);
  if (sym == nullptr) throw LoadError(last_dl_error());
  auto make = reinterpret_cast<const TSLanguage* (*)()>(sym);
  const TSLanguage* language = make();
  if (language == nullptr) throw LoadError(std::string(entry_point) + " returned no language");
  // A throwaway parser tests acceptance: ts_parser_set_language returns false when the language's
  // ABI version lies outside the runtime's range.
  TSParser* probe = ts_parser_new();
  const bool accepted = ts_parser_set_language(probe, language);
  ts_parser_delete(probe);
  if (!accepted) {
    throw LoadError("Incompatible language version " +
                    std::to_string(ts_language_abi_version(language)) + " for " + entry_point +
                    ". Must be between " +
                    std::to_string(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION) + " and " +
                    std::to_string(TREE_SITTER_LANGUAGE_VERSION));
  }
  return language;
}

}  // namespace

GrammarLoad load_grammars(const std::string& dir) {
  GrammarLoad out;
  Grammars& g = out.grammars;
  try {
    // All four libraries are opened before any entry point is called. A throw skips the remaining
    // steps, so fields set earlier may hold pointers while ast_available stays false.
    void* ts_lib = open_library(dir, kTypescriptLibrary);
    void* tsx_lib = open_library(dir, kTsxLibrary);
    void* js_lib = open_library(dir, kJavascriptLibrary);
    void* py_lib = open_library(dir, kPythonLibrary);
    g.ts = language_from(ts_lib, "tree_sitter_typescript");
    g.tsx = language_from(tsx_lib, "tree_sitter_tsx");
    g.js = language_from(js_lib, "tree_sitter_javascript");
    g.py = language_from(py_lib, "tree_sitter_python");
    g.ast_available = true;
  } catch (const LoadError& e) {
    out.failure = e.what();
    g.ast_available = false;
  }
  try {
    // Go's failure is kept out of failure, so it prints no warning.
    g.go = language_from(open_library(dir, kGoLibrary), "tree_sitter_go");
  } catch (const LoadError&) {
    g.go = nullptr;
  }
  return out;
}

void startup() {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  GrammarLoad load;
  try {
    // Only ShortageError is rethrown; any other std::exception becomes the failure text, and load
    // keeps its default Grammars with nothing available.
    load = load_grammars(korvane::executable_dir() + "/grammars");
  } catch (const korvane::ShortageError&) {
    throw;
  } catch (const std::exception& e) {
    load.failure = e.what();
  }
  program_grammars() = load.grammars;
  if (load.failure) {
    // The flush puts the warning out before any later output.
    std::cout << kFallbackWarning << *load.failure << '\n' << std::flush;
  }
}

const Grammars& grammars() { return program_grammars(); }

namespace {

// budget comes from stall_budget; stalled counts consecutive progress checks without a new
// furthest byte; furthest is the highest offset reached so far.
struct ParseGuard {
  std::uint64_t budget;
  std::uint64_t stalled = 0;
  std::uint32_t furthest = 0;
};

// Returning true cancels the parse.
bool over_budget(TSParseState* state) {
  auto* guard = static_cast<ParseGuard*>(state->payload);
  // Only moving past the furthest offset resets the count. Going back over earlier bytes, as error
  // recovery does, counts as a stall.
  if (state->current_byte_offset > guard->furthest) {
    guard->furthest = state->current_byte_offset;
    guard->stalled = 0;
    return false;
  }
  // With a budget of 10005, the 10006th consecutive check without progress returns true.
  return ++guard->stalled > guard->budget;
}

struct StringInput {
  std::string_view src;
};

// Hands tree-sitter everything from byte to the end in one chunk. At or past the end it reports
// zero bytes, which ends the input.
const char* read_string(void* payload, uint32_t byte, TSPoint, uint32_t* bytes_read) {
  const std::string_view src = static_cast<StringInput*>(payload)->src;
  if (byte >= src.size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<uint32_t>(src.size() - byte);
  return src.data() + byte;
}

}  // namespace

// For example, a 160-byte text gets 10000 + 10 = 10010. The floor covers small texts, and the
// budget grows by one per 16 bytes.
std::uint64_t stall_budget(std::size_t size) { return 10000 + size / 16; }

ParsedText::ParsedText(const TSLanguage* language, std::string_view src) {
  parser_ = ts_parser_new();
  // The parser is freed here, because the destructor does not run for a constructor that throws.
  if (!ts_parser_set_language(parser_, language)) {
    ts_parser_delete(parser_);
    throw std::runtime_error("tree-sitter refused the grammar");
  }
  // input and guard are locals reached through the callbacks' payloads; they need to last only
  // through the parse call below.
  StringInput input{src};
  ParseGuard guard{stall_budget(src.size())};
  TSInput ts_input{&input, read_string, TSInputEncodingUTF8, nullptr};
  TSParseOptions options{&guard, over_budget};
  // tree_ stays null when over_budget cancels the parse, and complete() reports exactly that.
  tree_ = ts_parser_parse_with_options(parser_, nullptr, ts_input, options);
}

ParsedText::~ParsedText() {
  // tree_ is null after an abandoned parse.
  if (tree_ != nullptr) ts_tree_delete(tree_);
  ts_parser_delete(parser_);
}

TSNode ParsedText::root() const { return ts_tree_root_node(tree_); }

std::string _node_text(TSNode node, std::string_view src) {
  // Both ends are clamped to src. For a 4-byte node and a 2-byte src, end becomes 2 and only the
  // first two bytes are decoded; an empty or inverted range gives empty text.
  const std::size_t start = std::min<std::size_t>(ts_node_start_byte(node), src.size());
  const std::size_t end = std::min<std::size_t>(ts_node_end_byte(node), src.size());
  if (end <= start) return {};
  return korvane::decode_utf8_lossy(src.substr(start, end - start));
}

std::optional<TSNode> child_by_field(TSNode node, std::string_view field) {
  TSNode child =
      ts_node_child_by_field_name(node, field.data(), static_cast<uint32_t>(field.size()));
  if (ts_node_is_null(child)) return std::nullopt;
  return child;
}

const TSLanguage* ts_grammar_for(const Grammars& g, const std::string& ext) {
  if (ext == ".tsx") return g.tsx;
  if (ext == ".js" || ext == ".jsx") return g.js;
  return g.ts;
}

bool node_is(TSNode node, const char* type) { return std::strcmp(ts_node_type(node), type) == 0; }

// Probes an open-addressed table by the name's address. A hit returns the stored index, -1
// included; a miss compares texts and stores the answer in the empty slot where the probe stopped.
// At most 768 of the 1024 slots ever fill, so every probe meets an empty slot and ends.
int TypeIndex::of_name(const char* type) {
  static_assert(kSlots == 1024, "the hash below keeps 10 bits");
  // Dropping three low pointer bits and keeping the top 10 bits of the 64-bit product gives a
  // start slot below 1024.
  std::size_t at = static_cast<std::size_t>(
      ((reinterpret_cast<std::uintptr_t>(type) >> 3) * 0x9E3779B97F4A7C15ull) >> 54);
  for (;;) {
    Slot& slot = slots_[at];
    if (slot.name == type) return slot.index;
    if (slot.name == nullptr) break;
    at = (at + 1) % kSlots;
  }
  int index = -1;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (std::strcmp(type, names_[i]) == 0) {
      index = static_cast<int>(i);
      break;
    }
  }
  // Past 768 stored names the slot stays empty, so each later unknown name is compared by text
  // every time.
  if (remembered_ < kMaxRemembered) {
    slots_[at] = {type, index};
    ++remembered_;
  }
  return index;
}

// src is declared before tree, so it is built first, and the tree's byte offsets index this stored
// copy.
ParsedSource::ParsedSource(const TSLanguage* language, std::string_view content)
    : src(source_bytes(content)), tree(language, src) {}

std::string source_bytes(std::string_view content) {
  // Valid text is copied unchanged. Otherwise the lossy decode is what gets parsed, so node
  // offsets match src.
  if (korvane::is_valid_utf8(content)) return std::string(content);
  return korvane::decode_utf8_lossy(content);
}

}  // namespace syntaxmap
