// The per-call state the syntax-tree symbol extractors share: the split
// lines of the parsed bytes for body hashes, and the records with their names,
// where the first record of a name wins.
#pragma once

#include "syntaxmap/symbol_record.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace syntaxmap {

class SymbolSink {
 public:
  // `src` is the parsed bytes (ParsedSource::src); it must outlive the sink.
  SymbolSink(std::string_view src, const std::string& file_path);

  // Adds a record unless the name is empty or already recorded.
  void add(const std::string& name, std::int64_t line_start, std::int64_t line_end,
           const std::string& sym_type, const std::string& confidence, bool exported);
  bool seen(const std::string& name) const { return seen_.contains(name); }

  std::vector<SymbolRecord> take() { return std::move(symbols_); }

 private:
  // Rows count only "\n", while these lines also break at CR, VT, FF, NEL and
  // the like; the body hash takes row numbers as indexes all the same.
  std::vector<std::string_view> lines_;
  const std::string& file_path_;
  std::vector<SymbolRecord> symbols_;
  std::unordered_set<std::string> seen_;
};

}  // namespace syntaxmap
