/*
 * Tests parse_meta and make_action_event against exact one-line JSON. Accepted meta is dumped
 * again to show that key order is kept, that a repeated key keeps its last value, and how numbers
 * and escapes come out. Refusals are matched by the start of their description, and every refusal
 * must lack the library's "[json.exception" prefix.
 */
#include "br/cmd_action_log.h"

#include <gtest/gtest.h>

namespace br {
namespace {

// An empty error marks a case that must be accepted.
struct MetaCase {
  std::string text;
  std::string meta;   // one-line JSON of the accepted object
  std::string error;  // or the start of the refusal's description
};

TEST(ActionLog, ParseMeta) {
  const MetaCase cases[] = {
      {"", "{}", ""},
      {"{}", "{}", ""},
      {" {\"b\": 1, \"a\": {\"y\": [1, {\"z\": null}], \"x\": true}} ",
       "{\"b\": 1, \"a\": {\"y\": [1, {\"z\": null}], \"x\": true}}", ""},
      {"{\"a\": 1, \"b\": 2, \"a\": 3}", "{\"a\": 3, \"b\": 2}", ""},
      {"{\"f\": 1e2, \"g\": 0.00, \"h\": 1e-7, \"s\": \"\\u00e9\"}",
       "{\"f\": 100.0, \"g\": 0.0, \"h\": 1e-07, \"s\": \"\\u00e9\"}", ""},
      {"[1, 2]", "", "meta must be a JSON object"},
      {"\"text\"", "", "meta must be a JSON object"},
      {"3", "", "meta must be a JSON object"},
      {"true", "", "meta must be a JSON object"},
      {"false", "", "meta must be a JSON object"},
      {"null", "", "meta must be a JSON object"},
      {"   ", "", "parse error"},
      {"{\"a\": 1", "", "parse error"},
      {"{} {}", "", "parse error"},
      {"\xEF\xBB\xBF{}", "", "unexpected byte-order mark"},
      {"{\"a\": \"\xff\"}", "", "text is not valid UTF-8"},
  };
  for (const MetaCase& c : cases) {
    MetaParse r = parse_meta(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.meta.has_value()) << c.text << ": " << r.error;
      EXPECT_EQ(korvane::dump_json(*r.meta, korvane::Layout::OneLine), c.meta) << c.text;
    } else {
      EXPECT_FALSE(r.meta.has_value()) << c.text;
      EXPECT_TRUE(r.error.starts_with(c.error)) << c.text << ": " << r.error;
      // Checks that fault_description stripped the library prefix for every refusal.
      EXPECT_EQ(r.error.find("[json.exception"), std::string::npos) << r.error;
    }
  }
}

TEST(ActionLog, EventLineBytes) {
  Json meta = *parse_meta("{\"files\": [\"a.ts\", \"b.ts\"], \"n\": {}}").meta;
  Json event = make_action_event("2026-01-31T09:05:07+00:00", "edit", "h\xc3\xa9 \"x\"\n\t/", meta);
  EXPECT_EQ(korvane::dump_json(event, korvane::Layout::OneLine),
            "{\"timestamp\": \"2026-01-31T09:05:07+00:00\", \"kind\": \"edit\", "
            "\"summary\": \"h\\u00e9 \\\"x\\\"\\n\\t/\", \"meta\": {\"files\": [\"a.ts\", "
            "\"b.ts\"], \"n\": {}}}");
}

}  // namespace
}  // namespace br
