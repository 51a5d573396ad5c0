#include "common/own_graph_reader.h"

#include "common/parallel.h"
#include "common/text.h"

#include <string>
#include <utility>
#include <vector>

namespace korvane {

namespace {

// Reads a graph file in the exact text form the graph writer gives (the
// codemap command's own output): fixed keys in their order, two-space
// indentation, texts with only the escapes the writer uses, integers of at
// most 18 digits. Every text in that form is valid JSON, and every value
// stands in it as the writer would write it again, so a file record's values
// are taken as they stand, without a parse tree of the whole file. Anything
// else, however small the difference, is left to the general reader.
class OwnGraphReader {
 public:
  explicit OwnGraphReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  struct Record {
    std::string_view id, path, ext, size, keywords, content, summary, file_hash;
  };

  bool read(std::vector<Record>& records) {
    if (!lit("{\n  \"root\": ") || !text() || !lit(",\n  \"node_count\": ") || !integer() ||
        !lit(",\n  \"edge_count\": ") || !integer() || !lit(",\n  \"file_count\": ") ||
        !integer() || !lit(",\n  \"symbol_count\": ") || !integer() || !lit(",\n  \"nodes\": ")) {
      return false;
    }
    if (!list([&] { return node(records); })) return false;
    if (!lit(",\n  \"edges\": ") || !list([&] { return edge(); })) return false;
    return lit("\n}") && p_ == end_;
  }

 private:
  bool lit(std::string_view s) {
    if (static_cast<std::size_t>(end_ - p_) < s.size() || std::string_view(p_, s.size()) != s) {
      return false;
    }
    p_ += s.size();
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper-case digits are not the writer's
  }

  // One \uXXXX escape at p_ (after the backslash and "u"), lower-case.
  bool unit(unsigned& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hex(p_[k]);
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    p_ += 4;
    return true;
  }

  // A JSON text in the writer's escaped ASCII form.
  bool text(std::string_view* span = nullptr) {
    const char* start = p_;
    if (!lit("\"")) return false;
    for (;;) {
      while (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x20 &&
             static_cast<unsigned char>(*p_) < 0x7F && *p_ != '"' && *p_ != '\\') {
        ++p_;
      }
      if (p_ >= end_) return false;
      if (*p_ == '"') break;
      if (*p_ != '\\' || end_ - p_ < 2) return false;
      const char e = p_[1];
      p_ += 2;
      if (e == '"' || e == '\\' || e == 'n' || e == 'r' || e == 't' || e == 'b' || e == 'f') continue;
      if (e != 'u') return false;
      unsigned v = 0;
      if (!unit(v)) return false;
      if (v >= 0xDC00 && v <= 0xDFFF) return false;
      if (v >= 0xD800 && v <= 0xDBFF) {
        unsigned low = 0;
        if (!lit("\\u") || !unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
        continue;
      }
      // Only what the writer escapes this way: control characters without a
      // short escape, U+007F and everything beyond ASCII.
      const bool short_form = v == '\n' || v == '\r' || v == '\t' || v == '\b' || v == '\f';
      if (!((v < 0x20 && !short_form) || v >= 0x7F)) return false;
    }
    ++p_;
    if (span != nullptr) *span = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  bool integer(std::string_view* span = nullptr) {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const std::size_t n = static_cast<std::size_t>(p_ - digits);
    if (n == 0 || n > 18) return false;
    if (*digits == '0' && (n > 1 || digits != start)) return false;  // "01", "-0"
    if (span != nullptr) *span = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  // "[]", or items on lines of their own and "]" at the list's indent.
  template <typename Item>
  bool list(Item item, std::string_view open = "[\n", std::string_view close = "\n  ]") {
    if (lit("[]")) return true;
    if (!lit(open)) return false;
    for (;;) {
      if (!item()) return false;
      if (!lit(",\n")) break;
    }
    return lit(close);
  }

  bool keywords(std::string_view& span) {
    const char* start = p_;
    if (!list([&] { return lit("        ") && text(); }, "[\n", "\n      ]")) return false;
    span = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  bool node(std::vector<Record>& records) {
    Record r;
    std::string_view kind;
    if (!lit("    {\n      \"id\": ") || !text(&r.id) || !lit(",\n      \"kind\": ") ||
        !text(&kind) || !lit(",\n      \"path\": ") || !text(&r.path) ||
        !lit(",\n      \"ext\": ") || !text(&r.ext) || !lit(",\n      \"size\": ") ||
        !integer(&r.size) || !lit(",\n      \"keywords\": ") || !keywords(r.keywords)) {
      return false;
    }
    if (kind == "\"file\"") {
      if (!lit(",\n      \"content\": ") || !text(&r.content) ||
          !lit(",\n      \"summary\": ") || !text(&r.summary) ||
          !lit(",\n      \"file_hash\": ") || !text(&r.file_hash) || !lit("\n    }")) {
        return false;
      }
      records.push_back(r);
      return true;
    }
    return lit(",\n      \"symbol_type\": ") && text() && lit(",\n      \"name\": ") && text() &&
           lit(",\n      \"line_start\": ") && integer() && lit(",\n      \"line_end\": ") &&
           integer() && lit(",\n      \"body_hash\": ") && text() &&
           lit(",\n      \"confidence\": ") && text() && lit(",\n      \"exported\": ") &&
           (lit("true") || lit("false")) && lit("\n    }");
  }

  bool edge() {
    return lit("    {\n      \"from\": ") && text() && lit(",\n      \"to\": ") && text() &&
           lit(",\n      \"rel\": ") && text() && lit("\n    }");
  }

  const char* p_;
  const char* end_;
};

// The value of a JSON text already checked by OwnGraphReader.
std::string unescape(std::string_view quoted) {
  std::string_view s = quoted.substr(1, quoted.size() - 2);
  std::string out;
  out.reserve(s.size());
  auto unit_at = [&](std::size_t at) {
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = s[at + k];
      v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return v;
  };
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      out += s[i++];
      continue;
    }
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        unsigned v = unit_at(i);
        i += 4;
        if (v >= 0xD800 && v <= 0xDBFF) {
          const unsigned low = unit_at(i + 2);
          i += 6;
          v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, v);
        break;
      }
      default: out += e;  // '"' and '\\'
    }
  }
  return out;
}

}  // namespace

// The stored records of a graph file in the writer's own form; nothing when
// the text is in any other form.
std::optional<StoredFiles> stored_files_from_own_text(std::string_view text) {
  std::vector<OwnGraphReader::Record> records;
  if (!OwnGraphReader(text).read(records)) return std::nullopt;
  std::vector<std::pair<std::string, StoredFile>> files(records.size());
  parallel_for(records.size(), worker_count(0, records.size() / 64 + 1), [&](std::size_t i) {
    const OwnGraphReader::Record& r = records[i];
    files[i].first = unescape(r.id);
    StoredFile& f = files[i].second;
    f.file_hash = unescape(r.file_hash);
    f.path = std::string(r.path);
    f.ext = std::string(r.ext);
    f.size = std::string(r.size);
    f.keywords = std::string(r.keywords);
    f.content = std::string(r.content);
    f.summary = std::string(r.summary);
  });
  StoredFiles map;
  map.reserve(files.size());
  // In order, so that a later record of the same id replaces an earlier one.
  for (auto& [id, file] : files) map.insert_or_assign(std::move(id), std::move(file));
  return map;
}

}  // namespace korvane
