#include "codemap/symbols.h"

namespace codemap {

Json SymbolRecord::to_json() const { return Json::object(); }

const std::vector<std::string>& SYMBOL_EXTS() {
  static const std::vector<std::string> exts;
  return exts;
}

std::string _body_hash(const std::vector<std::string_view>&, std::int64_t, std::int64_t) {
  return {};
}

void _append_symbol_nodes(std::vector<Node>&, std::vector<Json>&, const std::vector<SymbolRecord>&,
                          const std::string&, const std::string&) {}

std::vector<SymbolRecord> _extract_symbols_for_file(std::string_view, const std::string&,
                                                    const std::string&) {
  return {};
}

std::vector<SymbolRecord> extract_symbols_ts(std::string_view, const std::string&) { return {}; }
std::vector<SymbolRecord> extract_symbols_py(std::string_view, const std::string&) { return {}; }
std::vector<SymbolRecord> extract_symbols_cs(std::string_view, const std::string&) { return {}; }
std::vector<SymbolRecord> extract_symbols_php(std::string_view, const std::string&) { return {}; }

}  // namespace codemap
