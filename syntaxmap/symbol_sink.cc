/*
 * Turns names and row spans into symbol records for one file. It keeps only the first record of
 * each name and hashes each body from the file's split lines.
 */
#include "syntaxmap/symbol_sink.h"

#include "common/symbol_names.h"
#include "common/text.h"

namespace syntaxmap {

SymbolSink::SymbolSink(std::string_view src, const std::string& file_path)
    : lines_(korvane::splitlines(src)), file_path_(file_path) {}

void SymbolSink::add(const std::string& name, std::int64_t line_start, std::int64_t line_end,
                     const std::string& sym_type, const std::string& confidence, bool exported) {
  // insert reports false for a name already held, so later duplicates leave the stored record
  // untouched.
  if (name.empty() || !seen_.insert(name).second) return;
  SymbolRecord r;
  // The file path is kept by reference, so it must outlive the sink just as src must.
  r.id = file_path_ + "::" + name;
  r.name = name;
  r.symbol_type = sym_type;
  r.line_start = line_start;
  r.line_end = line_end;
  r.body_hash = korvane::body_hash(lines_, line_start, line_end);
  r.confidence = confidence;
  r.exported = exported;
  r.keywords = korvane::name_keywords(name);
  symbols_.push_back(std::move(r));
}

}  // namespace syntaxmap
