#include "briefing/briefing.h"
#include "briefing/entry.h"
#include "common/pyvalue.h"
#include "common/text.h"

namespace briefing {

namespace {

// The system's one ratio of 3.2 characters per token, held as the fraction
// 16 / 5 so that no float rounding can creep in either way.
constexpr std::int64_t kRatioChars = 16;
constexpr std::int64_t kRatioTokens = 5;

}  // namespace

std::int64_t estimate_tokens(std::string_view text) {
  // ceil(n / 3.2)
  const auto n = static_cast<std::int64_t>(korvane::cp_len(text));
  return (kRatioTokens * n + kRatioChars - 1) / kRatioChars;
}

std::int64_t chars_for_tokens(std::int64_t tokens) {
  // floor(tokens * 3.2) for the counts the pack hands in (never negative).
  return tokens * kRatioChars / kRatioTokens;
}

const korvane::Json* field(const korvane::Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const korvane::Json& empty_object() {
  static const korvane::Json obj = korvane::Json::object();
  return obj;
}

bool is_integer(const korvane::Json& j) { return j.is_number_integer() || j.is_number_unsigned(); }

std::string _file_id(const korvane::Json& entry) {
  if (entry.is_object()) {
    auto it = entry.find("id");
    if (it == entry.end()) return "";
    return korvane::py_str(*it);
  }
  return korvane::py_str(entry);
}

std::string _basename(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::string base_file(std::string_view id) {
  const auto sep = id.find("::");
  if (sep == std::string_view::npos) return std::string(id);
  return std::string(id.substr(0, sep));
}

}  // namespace briefing
