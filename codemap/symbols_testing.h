// Test helpers for the symbol extractors: a record reduced to the fields a
// table row states, printed readably when a row fails.
#pragma once

#include "codemap/symbols.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace codemap::testing {

struct Sym {
  std::string name;
  std::string type;
  std::string confidence;
  bool exported;
  std::int64_t start;
  std::int64_t end;

  bool operator==(const Sym& o) const {
    return std::tie(name, type, confidence, exported, start, end) ==
           std::tie(o.name, o.type, o.confidence, o.exported, o.start, o.end);
  }
  friend std::ostream& operator<<(std::ostream& os, const Sym& s) {
    return os << "{" << s.name << " " << s.type << " " << s.confidence << " "
              << (s.exported ? "exported" : "local") << " " << s.start << ".." << s.end << "}";
  }
};

// One row of an extractor's table: a source text and the symbols it yields.
struct Case {
  const char* what;
  std::string text;
  std::vector<Sym> want;
};

inline std::vector<Sym> brief(const std::vector<SymbolRecord>& recs) {
  std::vector<Sym> out;
  for (const SymbolRecord& r : recs) {
    out.push_back({r.name, r.symbol_type, r.confidence, r.exported, r.line_start, r.line_end});
  }
  return out;
}

}  // namespace codemap::testing
