#include "syntaxmap/peers.h"

#include "common/regex.h"
#include "common/text.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace syntaxmap {

namespace {

using korvane::Regex;

struct PeerPair {
  Regex first;
  Regex second;
};

// The naming conventions of paired files; each pattern spans the whole stem.
// However many pairs two files fit, they are linked once.
const std::vector<PeerPair>& _PEER_PAIRS() {
  static const std::vector<PeerPair> pairs = [] {
    const std::pair<const char*, const char*> table[] = {
        {"^routes?$", "^middlewares?$"},
        {"^route$", "^middlewares?$"},
        {"^router$", "^middlewares?$"},
        {"^routes?$", "^guards?$"},
        {"^routes?$", "^interceptors?$"},
        {"^controllers?$", "^services?$"},
        {"^handlers?$", "^middlewares?$"},
        {"^handlers?$", "^validators?$"},
        {"^views?$", "^serializers?$"},
        {"^views?$", "^schemas?$"},
        {"^resolvers?$", "^guards?$"},
        {"^resolvers?$", "^interceptors?$"},
        {"^models?$", "^schemas?$"},
        {"^models?$", "^migrations?$"},
        {"^auth$", "^guards?$"},
        {"^auth$", "^permissions?$"},
        {"^auth$", "^policies$"},
        {"^auth$", "^middlewares?$"},
        {"^handlers?$", "^routers?$"},
        {"^services?$", "^repositor(?:y|ies)$"},
        {"^services?$", "^repos?$"},
        {"^routes?$", "^dep(endencies)?s?$"},
    };
    std::vector<PeerPair> out;
    for (const auto& [a, b] : table) {
      out.push_back({Regex(a, korvane::kIgnoreCase | korvane::kNoJit),
                     Regex(b, korvane::kIgnoreCase | korvane::kNoJit)});
    }
    return out;
  }();
  return pairs;
}

// The id without its last "/"-separated component; "." at the top.
std::string_view dir_key(std::string_view id) {
  const std::size_t slash = id.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return id.substr(0, slash);
}

// The last component up to its last ".", lower-cased; the whole component
// when that dot is its first or last character or there is none.
std::string peer_stem(std::string_view id) {
  const std::size_t slash = id.rfind('/');
  std::string_view last = slash == std::string_view::npos ? id : id.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && dot + 1 != last.size()) {
    last = last.substr(0, dot);
  }
  return korvane::to_lower(last);
}

// Which pairs a stem fits as the first file of the pair and as the second:
// bit k stands for pair k. Testing each stem once keeps the pairing of a
// large directory from running the patterns for every pair of its files.
struct Entry {
  const std::string* id;
  std::uint32_t as_first = 0;
  std::uint32_t as_second = 0;
};

Entry make_entry(const std::string& id) {
  Entry e{&id};
  const std::string stem = peer_stem(id);
  const auto& pairs = _PEER_PAIRS();
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (pairs[k].first.test(stem)) e.as_first |= 1u << k;
    if (pairs[k].second.test(stem)) e.as_second |= 1u << k;
  }
  return e;
}

// Every fitting pair gives the same two edges, so which one fits first does
// not matter: any common bit in either orientation is a match.
bool peers(const Entry& a, const Entry& b) {
  return ((a.as_first & b.as_second) | (a.as_second & b.as_first)) != 0;
}

}  // namespace

std::vector<korvane::GraphEdge> _structural_peer_edges(const std::vector<std::string>& file_ids) {
  // Directories in order of their first file, entries in input order.
  std::vector<std::vector<Entry>> by_dir;
  std::unordered_map<std::string_view, std::size_t> dir_index;
  for (const std::string& id : file_ids) {
    auto [it, fresh] = dir_index.try_emplace(dir_key(id), by_dir.size());
    if (fresh) by_dir.emplace_back();
    Entry e = make_entry(id);
    // A stem that fits no pattern can pair with nothing.
    if (e.as_first == 0 && e.as_second == 0) continue;
    by_dir[it->second].push_back(e);
  }

  std::vector<korvane::GraphEdge> edges;
  for (const auto& entries : by_dir) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      for (std::size_t j = i + 1; j < entries.size(); ++j) {
        const Entry& a = entries[i];
        const Entry& b = entries[j];
        if (!peers(a, b)) continue;
        edges.push_back({*a.id, *b.id, "structural_peer"});
        edges.push_back({*b.id, *a.id, "structural_peer"});
      }
    }
  }
  return edges;
}

}  // namespace syntaxmap
