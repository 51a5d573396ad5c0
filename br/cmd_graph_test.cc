/*
 * Tests for the br graph command's output helpers, checked against literal expected text. A shared
 * sample result feeds the text listing, the JSON payload and the prime block, so each test shows
 * the same records rendered a different way. The tests cover field rendering, empty results, the
 * filtering of non-object action events and the order in which the prime query is chosen. One test
 * sets and unsets BR_QUERY in the process environment.
 */
#include "br/cmd_graph.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace br {
namespace {

Json parse(const char* text) { return korvane::parse_json(text); }

// Two file rows and two edges; the second edge has no "to", so its line ends in "None". The
// underscore members of the file rows never appear in the text output.
RetrieveResult sample_result() {
  RetrieveResult r;
  r.files = {
      parse(
          R"({"id": "src/app.ts", "kind": "file", "_score": 9, "_role": "code", "_intent": "explain"})"),
      parse(
          R"({"id": "src/auth.ts::login", "_score": 4, "_role": "logic", "_intent": "explain"})")};
  r.edges = {parse(R"({"from": "src/app.ts", "to": "./api", "rel": "imports"})"),
             parse(R"({"from": "src/app.ts", "rel": "requires"})")};
  return r;
}

TEST(CmdGraph, FieldText) {
  const struct {
    const char* record;
    const char* key;
    const char* text;
  } cases[] = {
      {R"({"id": "a\u00e9\nb"})", "id", "a\xc3\xa9\nb"},
      {R"({"id": 7})", "id", "7"},
      {R"({"id": -2})", "id", "-2"},
      {R"({"id": null})", "id", "None"},
      {R"({"id": true})", "id", "True"},
      {R"({"id": false})", "id", "False"},
      {R"({"other": 1})", "id", "None"},
      {R"([1])", "id", "None"},
  };
  // The record text is streamed after each failure to show which case broke. The final array case
  // yields "None" because the record is not an object.
  for (const auto& c : cases) EXPECT_EQ(field_text(parse(c.record), c.key), c.text) << c.record;
}

TEST(CmdGraph, RetrieveText) {
  EXPECT_EQ(retrieve_text("Explain app", sample_result()),
            "Query: Explain app\n"
            "\n"
            "Relevant files:\n"
            "- src/app.ts\n"
            "- src/auth.ts::login\n"
            "\n"
            "Relevant relations:\n"
            "- src/app.ts --imports--> ./api\n"
            "- src/app.ts --requires--> None\n");
  // The query is written unchanged, newline included, and an empty result still prints both
  // headings.
  EXPECT_EQ(retrieve_text("two\nlines", RetrieveResult{}),
            "Query: two\nlines\n\nRelevant files:\n\nRelevant relations:\n");
}

TEST(CmdGraph, RetrievePayload) {
  EXPECT_EQ(korvane::dump_json(retrieve_payload(" Caf\xc3\xa9 ", RetrieveResult{})),
            "{\n  \"query\": \" Caf\\u00e9 \",\n  \"files\": [],\n  \"edges\": []\n}");
  Json p = retrieve_payload("q", sample_result());
  // The edge keeps its members in input order (from, to, rel), not sorted.
  EXPECT_EQ(korvane::dump_json(p["edges"][0]),
            "{\n  \"from\": \"src/app.ts\",\n  \"to\": \"./api\",\n  \"rel\": \"imports\"\n}");
  EXPECT_EQ(p["files"].size(), 2u);
}

TEST(CmdGraph, PrimeBlock) {
  // Of these five events, the array and the 7 are dropped, which leaves "Recent 3". A missing kind
  // prints "unknown", a null kind prints "None", and a missing summary prints nothing.
  std::vector<Json> events = {parse(R"({"kind": "edit", "summary": "changed login"})"),
                              parse(R"([1, 2])"), parse(R"({"summary": "no kind"})"),
                              parse(R"({"kind": null})"), parse(R"(7)")};
  std::ostringstream out;
  write_prime_block(out, "Explain app", sample_result(), events);
  EXPECT_EQ(out.str(),
            "# Brindle Active\n"
            "\n"
            "## Rules\n"
            "- Prefer focused context over full transcript dumps.\n"
            "- Use graph-backed files/edges for impact analysis.\n"
            "- Preserve existing behavior unless request says otherwise.\n"
            "\n"
            "## Current Focus\n"
            "- Query: Explain app\n"
            "\n"
            "## Relevant Files (Top 2)\n"
            "- src/app.ts\n"
            "- src/auth.ts::login\n"
            "\n"
            "## Relevant Relations (Top 2)\n"
            "- src/app.ts --imports--> ./api\n"
            "- src/app.ts --requires--> None\n"
            "\n"
            "## Action Trail (Recent 3)\n"
            "- [edit] changed login\n"
            "- [unknown] no kind\n"
            "- [None] \n");

  std::ostringstream empty;
  // A log with only non-object events counts 0 and gets the placeholder line.
  write_prime_block(empty, "", RetrieveResult{}, {parse("[1]")});
  EXPECT_EQ(empty.str(),
            "# Brindle Active\n\n## Rules\n"
            "- Prefer focused context over full transcript dumps.\n"
            "- Use graph-backed files/edges for impact analysis.\n"
            "- Preserve existing behavior unless request says otherwise.\n\n"
            "## Current Focus\n- Query: \n\n"
            "## Relevant Files (Top 0)\n\n"
            "## Relevant Relations (Top 0)\n\n"
            "## Action Trail (Recent 0)\n"
            "- (no actions recorded yet)\n");
}

// The later expectations depend on the environment that the earlier steps set, and BR_QUERY is
// unset again at the end.
TEST(CmdGraph, PrimeQueryChoice) {
  ::unsetenv("BR_QUERY");
  EXPECT_EQ(choose_prime_query(""), "General codebase maintenance task");
  // A blank but non-empty option is kept as is, not stripped.
  EXPECT_EQ(choose_prime_query("  "), "  ");
  ::setenv("BR_QUERY", "", 1);
  // BR_QUERY that is set but empty still wins over the default.
  EXPECT_EQ(choose_prime_query(""), "");
  ::setenv("BR_QUERY", "from env", 1);
  EXPECT_EQ(choose_prime_query(""), "from env");
  EXPECT_EQ(choose_prime_query("given"), "given");
  ::unsetenv("BR_QUERY");
}

}  // namespace
}  // namespace br
