/*
 * Tests scoring of the action graph and the choice of at-risk files. Scoring is checked against
 * worked decay numbers, against full scoring when only some last names are wanted, and against a
 * reference scorer on a parsed tree, over fixed and randomly damaged texts. select_at_risk is
 * checked on real directory trees built in temporary directories, with link loops, dangling links
 * and linked directories. Where the expected record is computed, it is the first record whose
 * recorded path, resolved in full, equals the normalized target. One test changes the process's
 * working directory and sets it back at its end.
 */
#include "guardrail/attention.h"

#include "guardrail/action_graph.h"
#include "guardrail/at_risk.h"
#include "guardrail/dom.h"
#include "guardrail/errors.h"
#include "guardrail/targets.h"
#include "guardrail/test_support.h"

#include "common/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include <unistd.h>

namespace guardrail {
namespace {

using testing::action;
using testing::action_graph;
using testing::TempDir;

// A fixed now, so every age is exact: NOW - 3600 is one hour, one half-life.
constexpr std::int64_t NOW = 1'700'000'000;

// Full scoring, with no last names given, so every record is scored.
Attention score(const std::string& graph_text) { return build_attention(graph_text, NOW); }

// Larger than any session makes it: refused before anything is mapped or
// read. The file is sparse, so the fixture costs no disk.
TEST(ReadActionGraphTest, RefusesAGraphBeyondTheBound) {
  // The fixture is one readable action, so only the size can make the first read fail.
  TempDir t;
  const std::string graph = t.write("chat_action_graph.json", action_graph({action("read", "a", NOW)}));
  // Truncating up to the bound plus one byte makes the file sparse; the refusal rests on its size
  // alone.
  ASSERT_EQ(::truncate(graph.c_str(), MAX_GRAPH_BYTES + 1), 0);
  EXPECT_THROW(read_action_graph(graph), InputError);
  // Cut back to 100 bytes, the same file is read, and its view holds exactly the file's 100 bytes,
  // whatever they are.
  ASSERT_EQ(::truncate(graph.c_str(), 100), 0);
  EXPECT_EQ(read_action_graph(graph).view().size(), 100u);
}

// Weights match KIND_WEIGHT; "Read" and "" show the lookup is exact and case-sensitive.
TEST(KindWeightTest, Weights) {
  EXPECT_EQ(kind_weight("read"), 2);
  EXPECT_EQ(kind_weight("read_cache_hit"), 1);
  EXPECT_EQ(kind_weight("register_edit"), 8);
  EXPECT_EQ(kind_weight("edit_observation"), 5);
  EXPECT_EQ(kind_weight("Read"), 0);
  EXPECT_EQ(kind_weight("write"), 0);
  EXPECT_EQ(kind_weight(""), 0);
}

// Worked scores: edit_observation two hours old is 5 * 2^-2 = 1.25; register_edit one hour old is
// 8 * 0.5 = 4.0. A future ts gives a negative age, which is clamped to 0, so the full weight
// counts. Without a ts the age is NOW seconds, about 472222 half-lives, so the power underflows to
// 0.0. A ts of -5, or one that saturates to the lowest value, never beats the starting last_ts of
// 0. In the last case last_ts stays NOW - 60 because the later action is older.
TEST(BuildAttentionTest, OneFile) {
  struct Case {
    std::string actions;  // the items of the actions list
    double score;
    std::int64_t reads, edits, last_ts;
  } cases[] = {
      {action("register_edit", "a", NOW), 8.0, 0, 1, NOW},
      {action("read", "a", NOW), 2.0, 1, 0, NOW},
      {action("read", "a", NOW) + "," + action("read", "a", NOW), 4.0, 2, 0, NOW},
      {action("read_cache_hit", "a", NOW), 1.0, 1, 0, NOW},
      {action("edit_observation", "a", NOW - 7200), 1.25, 0, 1, NOW - 7200},
      {action("register_edit", "a", NOW - 3600), 4.0, 0, 1, NOW - 3600},
      {action("register_edit", "a", NOW - 3601), 8.0 * std::pow(2.0, -3601.0 / 3600.0), 0, 1, NOW - 3601},
      // A future action is as fresh as can be, and still sets last_ts.
      {action("register_edit", "a", NOW + 500), 8.0, 0, 1, NOW + 500},
      // Without ts the action is as old as the epoch: no score, but counted.
      {R"({"kind": "register_edit", "payload": {"file": "a"}})", 0.0, 0, 1, 0},
      {R"({"kind": "read", "payload": {"file": "a"}, "ts": null})", 0.0, 1, 0, 0},
      {R"({"kind": "read", "payload": {"file": "a"}, "ts": false})", 0.0, 1, 0, 0},
      {R"({"kind": "read", "payload": {"file": "a"}, "ts": ""})", 0.0, 1, 0, 0},
      {R"({"kind": "read", "payload": {"file": "a"}, "ts": 0})", 0.0, 1, 0, 0},
      // Text and fractions become whole seconds.
      {R"({"kind": "read", "payload": {"file": "a"}, "ts": " 1700000000 "})", 2.0, 1, 0, NOW},
      {R"({"kind": "read", "payload": {"file": "a"}, "ts": "1_700_000_000"})", 2.0, 1, 0, NOW},
      {R"({"kind": "read", "payload": {"file": "a"}, "ts": 1700000000.9})", 2.0, 1, 0, NOW},
      {R"({"kind": "read", "payload": {"file": "a"}, "ts": -5})", 0.0, 1, 0, 0},
      // A ts far beyond 64 bits saturates: far future, fresh.
      {R"({"kind": "read", "payload": {"file": "a"}, "ts": "99999999999999999999999"})", 2.0, 1, 0,
       INT64_MAX},
      {R"({"kind": "read", "payload": {"file": "a"}, "ts": "-99999999999999999999999"})", 0.0, 1, 0, 0},
      // Later actions raise last_ts only upwards.
      {action("read", "a", NOW - 60) + "," + action("register_edit", "a", NOW - 120), 2.0 * std::pow(2.0, -60.0 / 3600.0) + 8.0 * std::pow(2.0, -120.0 / 3600.0), 1, 1, NOW - 60},
  };
  // Each case is wrapped as the whole actions list, so each must give exactly one record, for "a".
  for (const auto& c : cases) {
    Attention a = score("{\"actions\": [" + c.actions + "]}");
    ASSERT_EQ(a.size(), 1u) << c.actions;
    EXPECT_EQ(a[0].path, "a");
    // Only here is the score compared within a few units of last place; the later agreement tests
    // compare bit for bit.
    EXPECT_DOUBLE_EQ(a[0].score, c.score) << c.actions;
    EXPECT_EQ(a[0].reads, c.reads) << c.actions;
    EXPECT_EQ(a[0].edits, c.edits) << c.actions;
    EXPECT_EQ(a[0].last_ts, c.last_ts) << c.actions;
  }
}

// With target names, only records that may name such a file are scored, and
// exactly as a full scoring scores them; the others keep their counts.
TEST(BuildAttentionTest, ScoresOnlyRecordsThatMayNameATarget) {
  // Paths 5 to 9 have unusual shapes: absolute, ".", an empty component, "..", and a trailing
  // slash. "~/a.py" ends in a plain a.py. The last two are written with JSON escapes, and the
  // expected results show them matching "é.py" and "d.py".
  const std::vector<std::string> paths = {
      "src/a.py", "lib/a.py", "src/b.py", "a.py", "src/a.pyc", "/abs/x.py", "./src/c.py",
      "src//c.py", "src/../c.py", "src/", "~/a.py", "src/\\u00e9.py", "src\\/d.py"};
  std::vector<std::string> actions;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const char* kind = (round + i) % 2 == 0 ? "register_edit" : "read";
      // Kinds alternate with round + i. Ages step by 997 seconds per index and round, so records
      // mix weights and differing ages over three rounds.
      actions.push_back(action(kind, paths[i], NOW - 997 * static_cast<std::int64_t>(i + round * 13)));
    }
  }
  const std::string text = action_graph(actions);
  const Attention full = score(text);
  // Wanted last names: src/b.py and src/a.pyc end in none of them, and have usual shapes, so they
  // are the only records left unscored.
  const Attention part = build_attention(text, NOW, {"a.py", "\u00e9.py", "d.py"});
  // Unusual shapes are always scored: their last name needs the file system.
  const std::vector<bool> scored = {true, true, false, true, false, true, true,
                                    true, true, true, true, true, true};
  ASSERT_EQ(full.size(), paths.size());
  ASSERT_EQ(part.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(part[i].path, full[i].path);
    EXPECT_EQ(part[i].scored, scored[i]) << full[i].path;
    // Bit for bit: the same operations in the same order.
    EXPECT_EQ(part[i].score, scored[i] ? full[i].score : 0.0) << full[i].path;
    EXPECT_EQ(part[i].reads, full[i].reads);
    EXPECT_EQ(part[i].edits, full[i].edits);
    EXPECT_EQ(part[i].last_ts, full[i].last_ts);
    EXPECT_TRUE(full[i].scored);
  }
  // Without a target only the unusual shapes are scored.
  const Attention none = build_attention(text, NOW, {});
  ASSERT_EQ(none.size(), paths.size());
  // An empty names list scores only indices 5 to 9. "~/a.py" and the escaped paths are usual
  // shapes, so with no names they stay unscored.
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(none[i].scored, i >= 5 && i <= 9) << none[i].path;
  // A graph of the wrong shape still fails.
  EXPECT_THROW(build_attention(R"({"actions": [{"kind": "read", "payload": {"file": 5}}]})", NOW, {"a.py"}),
               InputError);
}

// 8 * 2^-1 is exactly 4.0, equal to the inclusive threshold; one second older falls just below it.
TEST(BuildAttentionTest, ThresholdIsExactAtOneHour) {
  Attention a = score(action_graph({action("register_edit", "a", NOW - 3600)}));
  EXPECT_EQ(a[0].score, RISK_THRESHOLD);
  Attention b = score(action_graph({action("register_edit", "a", NOW - 3601)}));
  EXPECT_LT(b[0].score, RISK_THRESHOLD);
}

// Each text is well formed, yet no action both has a weighted text kind and a truthy file, so no
// record is made.
TEST(BuildAttentionTest, ActionsThatLeaveNoTrace) {
  const char* cases[] = {
      R"({})",
      R"({"actions": []})",
      R"({"other": 1})",
      R"({"actions": [{"kind": "Read", "payload": {"file": "a"}, "ts": 1}]})",
      R"({"actions": [{"kind": "write", "payload": {"file": "a"}, "ts": 1}]})",
      R"({"actions": [{"kind": "read", "payload": {}, "ts": 1}]})",
      R"({"actions": [{"kind": "read", "payload": {"file": ""}, "ts": 1}]})",
      R"({"actions": [{"kind": "read", "payload": {"file": null}, "ts": 1}]})",
      R"({"actions": [{"kind": "read", "payload": {"file": 0}, "ts": 1}]})",
      R"({"actions": [{"kind": "read", "payload": {"file": false}, "ts": 1}]})",
      R"({"actions": [{"kind": "read", "payload": {"file": []}, "ts": 1}]})",
      R"({"actions": [{"kind": "read", "payload": null, "file": "a"}]})",
      R"({"actions": [{"kind": "read", "payload": [], "ts": 1}]})",
      R"({"actions": [{"kind": "read", "payload": false}]})",
      R"({"actions": [{"kind": "read", "payload": ""}]})",
      R"({"actions": [{"kind": "read"}]})",
      // A kind of another scalar type weighs 0; the rest is not looked at.
      R"({"actions": [{"kind": 5, "payload": "x", "ts": "bad"}]})",
      R"({"actions": [{"kind": null, "payload": {"file": "a"}}]})",
      R"({"actions": [{"kind": true, "payload": {"file": "a"}}]})",
      R"({"actions": [{"payload": {"file": "a"}}]})",
      // Of repeated keys the last counts.
      R"({"actions": [{"kind": "read", "payload": {"file": "a"}, "kind": "write"}]})",
      R"({"actions": [7], "actions": []})",
      // ts is read only for an action that names a file.
      R"({"actions": [{"kind": "read", "payload": {"file": ""}, "ts": "bad"}]})",
  };
  // An empty Attention is what both "no actions key" and "no weighted action" give.
  for (const char* c : cases) EXPECT_TRUE(score(c).empty()) << c;
}

TEST(BuildAttentionTest, WrongShapeThrows) {
  // Unlike a number ts, where fractions are cut, a text ts of "12.5" or "1e3" is refused. A truthy
  // payload that is not an object is refused too.
  const char* cases[] = {
      R"([])",
      R"("actions")",
      R"({"actions": null})",
      R"({"actions": "abc"})",
      R"({"actions": {"a": 1}})",
      R"({"actions": [5]})",
      R"({"actions": [null]})",
      R"({"actions": [{"kind": []}]})",
      R"({"actions": [{"kind": {}}]})",
      R"({"actions": [{"kind": "read", "payload": "x"}]})",
      R"({"actions": [{"kind": "read", "payload": [1]}]})",
      R"({"actions": [{"kind": "read", "payload": 1}]})",
      R"({"actions": [{"kind": "read", "payload": {"file": 5}}]})",
      R"({"actions": [{"kind": "read", "payload": {"file": true}}]})",
      R"({"actions": [{"kind": "read", "payload": {"file": ["a"]}}]})",
      R"({"actions": [{"kind": "read", "payload": {"file": "a"}, "ts": "abc"}]})",
      R"({"actions": [{"kind": "read", "payload": {"file": "a"}, "ts": "12.5"}]})",
      R"({"actions": [{"kind": "read", "payload": {"file": "a"}, "ts": "1e3"}]})",
      R"({"actions": [{"kind": "read", "payload": {"file": "a"}, "ts": [1]}]})",
      R"({"actions": [{"kind": "read", "payload": {"file": "a"}, "ts": {"s": 1}}]})",
      // A bad action after good ones still ends the run.
      R"({"actions": [{"kind": "read", "payload": {"file": "a"}, "ts": 1}, 7]})",
  };
  // A throw discards all records scored so far; nothing partial is returned.
  for (const char* c : cases) EXPECT_THROW(score(c), InputError) << c;
}

// The hook's failures are the project's: whatever catches korvane::Error
// catches them too, with their message.
TEST(BuildAttentionTest, WrongShapeIsAProjectError) {
  // The catch order matters: a korvane::Error is caught first, and anything else reaches the
  // catch-all failure.
  try {
    build_attention("[1]", NOW);
    FAIL() << "no error";
  } catch (const korvane::Error& e) {
    EXPECT_STREQ(e.what(), "action graph is not an object");
  } catch (...) {
    FAIL() << "not a korvane::Error";
  }
}

TEST(BuildAttentionTest, MalformedTextThrows) {
  // Either JsonError or Utf8Error may come, so only that something throws is checked.
  const std::string cases[] = {
      "",
      "{",
      "\xef\xbb\xbf{}",  // a byte-order mark, even before valid JSON
      "{\"actions\": [{\"kind\": \"read\", \"payload\": {\"file\": \"\xff\"}}]}",
      "{\"actions\": []} x",
      "{\"actions\": [{\"ts\": NaN}]}",
  };
  for (const auto& c : cases) EXPECT_ANY_THROW(score(c)) << c;
}

TEST(BuildAttentionTest, RecordsKeepFirstNamedOrder) {
  // An unweighted kind makes no record. The second read of "b" only raises its count, and "./b" is
  // a record of its own, in third place.
  Attention a = score(action_graph({
      action("write", "z", NOW),  // unweighted: names nothing
      action("read", "b", NOW),
      action("register_edit", "a", NOW),
      action("read", "b", NOW),
      action("read", "./b", NOW),  // recorded paths are not normalised
  }));
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].path, "b");
  EXPECT_EQ(a[0].reads, 2);
  EXPECT_EQ(a[1].path, "a");
  EXPECT_EQ(a[2].path, "./b");
}

// The graph is read in one forward pass; the tree parser of the hook input
// is the yardstick for what is malformed. This reference scores a graph the
// plain way, on the parsed tree, so both must agree on every text.
struct Reference {
  bool failed = false;
  Attention attention;
};

// Applies the same rules as Scorer, on a fully parsed tree: repeated keys, truthiness, the wide
// age and the decay formula. Any exception marks the text failed and drops every record, so only
// failing or not is compared, not the error type.
Reference score_on_tree(const std::string& text) {
  Reference out;
  try {
    simdjson::dom::parser parser;
    dom::Element graph = dom::parse(parser, text);
    // A top level that is not an object fails before the actions key is looked up.
    if (!graph.is_object()) throw InputError("not an object");
    auto actions = dom::find(graph.get_object().value_unsafe(), "actions");
    // A missing actions key succeeds with no records.
    if (!actions) return out;
    if (!actions->is_array()) throw InputError("not a list");
    simdjson::dom::array list = actions->get_array().value_unsafe();
    for (dom::Element item : list) {
      if (!item.is_object()) throw InputError("not an object");
      auto fields = item.get_object().value_unsafe();
      auto kind = dom::find(fields, "kind");
      if (!kind) continue;
      if (kind->is_array() || kind->is_object()) throw InputError("container kind");
      if (!kind->is_string()) continue;
      const std::string_view k = kind->get_string().value_unsafe();
      const int weight = kind_weight(k);
      if (weight == 0) continue;
      auto payload = dom::find(fields, "payload");
      if (!payload || !dom::truthy(*payload)) continue;
      if (!payload->is_object()) throw InputError("payload");
      auto file = dom::find(payload->get_object().value_unsafe(), "file");
      if (!file || !dom::truthy(*file)) continue;
      if (!file->is_string()) throw InputError("file");
      std::int64_t ts = 0;
      if (auto t = dom::find(fields, "ts"); t && dom::truthy(*t)) {
        auto v = dom::to_int_saturating(*t);
        if (!v) throw InputError("ts");
        ts = *v;
      }
      // The same 128-bit age as Scorer, clamped at 0, so saturated timestamps give the same score.
      __int128 age = static_cast<__int128>(NOW) - ts;
      if (age < 0) age = 0;
      const std::string path(file->get_string().value_unsafe());
      // A linear search, inserting at the end, gives records in first-named order, like Scorer's
      // hash index.
      auto rec = std::find_if(out.attention.begin(), out.attention.end(),
                              [&](const AttentionRecord& r) { return r.path == path; });
      if (rec == out.attention.end()) rec = out.attention.insert(rec, AttentionRecord{path});
      // The same expression as Scorer, with 3600.0 for HALF_LIFE_SEC, so scores can be compared
      // with EXPECT_EQ.
      rec->score += weight * std::pow(2.0, -static_cast<double>(age) / 3600.0);
      (k == "read" || k == "read_cache_hit" ? rec->reads : rec->edits) += 1;
      rec->last_ts = std::max(rec->last_ts, ts);
    }
  } catch (...) {
    out.failed = true;
    out.attention.clear();
  }
  return out;
}

// Compares the fast scorer with the reference. Failures must agree first; only then records, field
// by field, in order. Messages cut the text to 300 characters because some cases are very large.
void expect_same_as_tree(const std::string& text) {
  const Reference want = score_on_tree(text);
  Attention got;
  bool failed = false;
  try {
    got = score(text);
  } catch (...) {
    failed = true;
  }
  ASSERT_EQ(failed, want.failed) << text.substr(0, 300);
  ASSERT_EQ(got.size(), want.attention.size()) << text.substr(0, 300);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].path, want.attention[i].path);
    EXPECT_EQ(got[i].score, want.attention[i].score);
    EXPECT_EQ(got[i].reads, want.attention[i].reads);
    EXPECT_EQ(got[i].edits, want.attention[i].edits);
    EXPECT_EQ(got[i].last_ts, want.attention[i].last_ts);
  }
}

// nested(3) gives "[[[]]]": levels of arrays, innermost holding inner.
std::string nested(int levels, const std::string& inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Every value is checked, also where scoring never looks.
TEST(BuildAttentionTest, MalformedAnywhereAgreesWithTree) {
  const std::string ok = action("read", "a", NOW);
  // Each nested pair differs by one level, so both parsers must place the depth limit at the same
  // spot. The deep value may sit beside actions, inside the list, in a payload or as ts; each spot
  // starts at a different depth. The last case is a million levels deep.
  const std::string cases[] = {
      "", " ", "\xef\xbb\xbf{}", "{", "}", "{}}", "{} {}", "{} x", "{}\n", "{} ",
      R"({"actions": [], "note": tru})",
      R"({"actions": [], "note": nul})",
      R"({"actions": [], "note": nulll})",
      R"({"actions": [], "note": null1})",
      R"({"actions": [], "note": falsey})",
      R"({"actions": [], "note": 01})",
      R"({"actions": [], "note": 1.})",
      R"({"actions": [], "note": -})",
      R"({"actions": [], "note": 1e})",
      R"({"actions": [], "note": +1})",
      R"({"actions": [], "note": 1x})",
      R"({"actions": [], "note": 18446744073709551615})",
      R"({"actions": [], "note": 18446744073709551616})",
      R"({"actions": [], "note": -9223372036854775809})",
      R"({"actions": [], "note": 1e400})",
      R"({"actions": [], "note": -0})",
      R"({"actions": [], "note": "\x"})",
      R"({"actions": [], "note": "\ud800"})",
      R"({"actions": [], "note": "\ud83d\ude00"})",
      "{\"actions\": [], \"note\": \"a\tb\"}",
      "{\"actions\": [], \"note\": \"\xc3\"}",
      R"({"actions": [], "n\ud800ote": 1})",
      R"({"actions": [], "note" 1})",
      R"({"actions": [], "note": 1,})",
      R"({"actions": [], , "note": 1})",
      R"({"actions": [] "note": 1})",
      R"({"actions": [1 2]})",
      R"({"actions": [1,]})",
      R"({"actions": [,1]})",
      R"({"actions": [}})",
      R"({"actions": [{]})",
      R"({"actions": [{"kind": "read", "payload": {"file": "a", "x": [1, {"y": tru}]}}]})",
      R"({"actions": [{"kind": "Read", "payload": {"file": "a", "x": [1, {"y": tru}]}}]})",
      R"({"actions": [{"kind": "read", "payload": {"file": "a"}, "ts": 1, "extra": {"a": [}}]})",
      R"({1: 2})",
      R"({"actions": [], 5})",
      R"({"actions": [7], "actions": [)" + ok + "]}",
      R"({"actions": [)" + ok + R"(], "actions": 7})",
      R"({"actions": [7, "x", {"kind": "read"}, tru]})",
      R"({"actions": [7, "x", {"kind": "read"}]} x)",
      R"({"act\u0069ons": [)" + ok + "]}",
      R"({"actions": [{"k\u0069nd": "r\u0065ad", "payload": {"f\u0069le": "\u00e9"}, "ts": 1}]})",
      "{\"a\": " + nested(1023) + ", \"actions\": [" + ok + "]}",
      "{\"a\": " + nested(1024) + ", \"actions\": [" + ok + "]}",
      "{\"actions\": [" + ok + ", " + nested(1022) + "]}",
      "{\"actions\": [" + ok + ", " + nested(1023) + "]}",
      "{\"actions\": [{\"kind\": \"read\", \"payload\": {\"file\": \"a\", \"x\": " + nested(1020) + "}}]}",
      "{\"actions\": [{\"kind\": \"read\", \"payload\": {\"file\": \"a\", \"x\": " + nested(1021) + "}}]}",
      "{\"actions\": [{\"kind\": \"read\", \"payload\": {\"file\": \"a\"}, \"ts\": " + nested(1021) + "}]}",
      "{\"actions\": [{\"kind\": \"read\", \"payload\": {\"file\": \"a\"}, \"ts\": " + nested(1022) + "}]}",
      "{\"x\": " + nested(1'000'000) + "}",
  };
  for (const auto& c : cases) expect_same_as_tree(c);
}

// Random graphs, well-formed and damaged: scores and failures agree.
TEST(BuildAttentionTest, GeneratedGraphsAgreeWithTree) {
  // A fixed seed makes every generated graph the same from run to run.
  std::mt19937 rng(2024);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const char* const kKeys[] = {"\"kind\"", "\"payload\"", "\"ts\"", "\"file\"", "\"note\"", "\"k\\u0069nd\"", "\"actions\""};
  const char* const kScalars[] = {
      "\"read\"", "\"read_cache_hit\"", "\"register_edit\"", "\"edit_observation\"", "\"Read\"", "\"\"",
      "\"src/a.py\"", "\"src/b.py\"", "\"s\\u0072c/a.py\"", "\"1700000000\"", "\" 1699990000 \"", "\"1_7\"",
      "\"12.5\"", "\"abc\"", "null", "true", "false", "0", "-0", "0.0", "-0.0", "1", "1699999000",
      "1699998000.7", "1e3", "18446744073709551615", "9223372036854775807", "-9223372036854775808",
      "1e308", "-1e308", "[]", "{}", "[1]", "{\"file\": \"src/a.py\"}", "\"\\u00e9\""};
  const char* const kDamage[] = {",", ":", "]", "}", "[", "{", "\"", "\\", "t", "n", "0", " ", "\xff", "\\ud800"};
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    // Past depth 3 only scalars are drawn, which bounds nesting. Below that, r 10 and 11 make an
    // array and r 12 and 13 an object.
    const std::size_t r = pick(depth > 3 ? 10 : 14);
    if (r < 10) return kScalars[pick(std::size(kScalars))];
    std::string out;
    const bool object = r >= 12;
    out += object ? "{" : "[";
    // Zero to three members; zero yields "[]" or "{}".
    for (std::size_t i = pick(4); i > 0; --i) {
      if (out.size() > 1) out += ", ";
      if (object) out += std::string(kKeys[pick(std::size(kKeys))]) + ": ";
      out += value(depth + 1);
    }
    return out + (object ? "}" : "]");
  };
  auto action_text = [&]() {
    std::string out = "{";
    for (std::size_t i = pick(5); i > 0; --i) {
      if (out.size() > 1) out += ", ";
      const std::size_t k = pick(4);
      // The first six scalars are the kinds, including the unweighted "Read" and "".
      if (k == 0) out += "\"kind\": " + std::string(kScalars[pick(6)]);
      // Mostly a payload naming one of three files; the third spells src/a.py with an escape, so
      // it must merge with the plain record. One draw in three is an arbitrary value instead.
      if (k == 1) out += "\"payload\": " + (pick(3) == 0 ? value(2) : "{\"file\": " + std::string(kScalars[6 + pick(3)]) + "}");
      // Timestamps are drawn from the scalars starting at the numeric text, so they include
      // containers and bad text as well as numbers.
      if (k == 2) out += "\"ts\": " + std::string(kScalars[9 + pick(std::size(kScalars) - 9)]);
      // Any key, repeated or not, with any value: repeated kind, payload or ts keys test the
      // last-key rule.
      if (k == 3) out += std::string(kKeys[pick(std::size(kKeys))]) + ": " + value(2);
    }
    return out + "}";
  };
  for (int n = 0; n < 20000; ++n) {
    std::string text = "{";
    // A leading key that scoring never reads; damage inside it must still fail.
    if (pick(4) == 0) text += "\"session\": " + value(1) + ", ";
    text += "\"actions\": [";
    for (std::size_t i = pick(8); i > 0; --i) {
      if (text.back() != '[') text += ", ";
      text += pick(8) == 0 ? value(1) : action_text();
    }
    text += "]";
    // A second actions key replaces the first, which must then be skipped unscored though still
    // checked.
    if (pick(6) == 0) text += ", \"actions\": " + value(1);
    text += "}";
    // A third of the texts are damaged by an inserted token, a deleted byte or a cut tail, once or
    // twice.
    if (pick(3) == 0) {
      for (std::size_t i = pick(2) + 1; i > 0; --i) {
        const std::size_t at = pick(text.size() + 1);
        switch (pick(3)) {
          case 0: text.insert(at, kDamage[pick(std::size(kDamage))]); break;
          case 1: if (at < text.size()) text.erase(at, 1); break;
          default: text.resize(at); break;
        }
      }
    }
    expect_same_as_tree(text);
    // Stops at the first disagreement rather than reporting thousands.
    if (::testing::Test::HasFailure()) return;
  }
}

// A scored record with fixed counts and last_ts, so tests only vary path and score.
AttentionRecord rec(const std::string& path, double score) {
  return AttentionRecord{path, score, 1, 2, NOW - 60};
}

std::vector<std::string> at_risk_paths(const std::vector<AtRiskEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

TEST(SelectAtRiskTest, MatchesResolvedPaths) {
  // Records are relative to root, p. plink links to p, lnk to src, loop1 and loop2 to each other,
  // and the alias links point at files that do not exist.
  TempDir t;
  const std::string root = t / "p";
  t.write("p/src/a.py", "");
  t.symlink(root, "plink");
  t.symlink(t / "p/src", "p/lnk");
  t.symlink("loop2", "p/loop1");
  t.symlink("loop1", "p/loop2");
  t.symlink("src/h.py", "p/alias.py");
  t.symlink("src/i.py", "p/alias2.py");
  t.symlink("missing/target", "p/dangling");

  // Records are given in a fixed order: the first one resolving to a target decides, whatever
  // follows it.
  Attention attention = {
      rec("src/a.py", 8.0),
      rec(root + "/src/b.py", 8.0),  // absolute: stands for itself
      rec("lnk/c.py", 8.0),          // through a link inside the project
      rec("src/d.py", 2.0),          // the first record of d decides alone
      rec("./src/d.py", 9.0),
      rec("src/e.py", 4.0),  // the threshold is inclusive
      rec("src/f.py", 3.999),
      rec("~/g.py", 8.0),             // "~" in a record is a plain name
      rec(root + "/loop1/x", 8.0),   // a loop: compared as written
      rec("src/unnamed.py", 50.0),    // high, but no target names it
      rec("alias.py", 8.0),           // a link: its last name is not the file's
      rec("gone/../alias2.py", 8.0),  // ".." after a missing directory, then a link
      rec("dangling", 8.0),           // a link to nothing still resolves
  };
  struct Case {
    std::vector<std::string> targets;
    std::vector<std::string> want;
  } cases[] = {
      {{root + "/src/a.py"}, {"src/a.py"}},
      {{t / "plink/src/a.py"}, {"src/a.py"}},
      {{root + "/src/../src/./a.py"}, {"src/a.py"}},
      {{root + "/src/b.py"}, {root + "/src/b.py"}},
      {{root + "/src/c.py"}, {"lnk/c.py"}},
      {{root + "/src/d.py"}, {}},
      {{root + "/src/e.py"}, {"src/e.py"}},
      {{root + "/src/f.py"}, {}},
      {{root + "/~/g.py"}, {"~/g.py"}},
      {{root + "/loop1/x"}, {root + "/loop1/x"}},
      {{root + "/src/a.py", root + "/src/a.py"}, {"src/a.py", "src/a.py"}},
      {{root + "/src/e.py", "/nowhere/x", root + "/src/a.py"}, {"src/e.py", "src/a.py"}},
      {{"/tmp/x"}, {}},
      {{root + "/src/h.py"}, {"alias.py"}},
      {{root + "/src/i.py"}, {"gone/../alias2.py"}},
      {{root + "/missing/target"}, {"dangling"}},
  };
  for (const auto& c : cases) {
    // Each case runs select_at_risk afresh; entries follow target order.
    EXPECT_EQ(at_risk_paths(select_at_risk(c.targets, attention, root)), c.want) << c.targets[0];
  }
}

// Directories holding many recorded files are listed rather than queried
// file by file; links among them still lead to their targets.
TEST(SelectAtRiskTest, ManyFilesInOneDirectory) {
  // Ten real files in one directory, and ten records in a missing directory, interleaved; then a
  // link inside many and a link to many itself.
  TempDir t;
  const std::string root = t / "p";
  t.write("p/src/h.py", "");
  Attention attention;
  for (int i = 0; i < 10; ++i) {
    t.write("p/many/f" + std::to_string(i) + ".py", "");
    attention.push_back(rec("many/f" + std::to_string(i) + ".py", 8.0));
    attention.push_back(rec("gone/x" + std::to_string(i) + ".py", 8.0));
  }
  t.symlink("../src/h.py", "p/many/alias.py");
  t.symlink(root + "/many", "p/manylink");
  attention.push_back(rec("many/alias.py", 8.0));
  attention.push_back(rec("manylink/f9.py", 8.0));
  attention.push_back(rec("src/h.py", 8.0));
  struct Case {
    std::string target;
    std::vector<std::string> want;
  } cases[] = {
      {root + "/src/h.py", {"many/alias.py"}},
      {root + "/many/f3.py", {"many/f3.py"}},
      {root + "/manylink/f9.py", {"many/f9.py"}},
      {root + "/gone/x5.py", {"gone/x5.py"}},
      {root + "/many/none.py", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(at_risk_paths(select_at_risk({c.target}, attention, root)), c.want) << c.target;
  }
}

// A directory above many directories of recorded files is listed once: the
// ones it lacks are missing with all below them, the ones it holds (real,
// links, files) are looked into as usual. Every target finds the record that
// resolving each recorded path in full would.
TEST(SelectAtRiskTest, ManyDirectoriesUnderOneParent) {
  // d1 holds a link to other/g.py, d2 is a link to other, d3 is a plain file, d5 links to a
  // missing d4, and d6 is empty. Each d0 to d9 gets records for f.py, g.py and alias.py.
  TempDir t;
  const std::string root = t / "p";
  t.write("p/src/d0/f.py", "");
  t.write("p/src/d1/f.py", "");
  t.write("p/other/g.py", "");
  t.symlink("../../other/g.py", "p/src/d1/alias.py");
  t.symlink("../other", "p/src/d2");
  t.write("p/src/d3", "");  // a file where a directory is recorded
  t.symlink("d4", "p/src/d5");  // a link to a missing directory
  t.mkdir("p/src/d6");
  Attention attention;
  for (int d = 0; d < 10; ++d) {
    for (const char* name : {"f.py", "g.py", "alias.py"}) {
      attention.push_back(rec("src/d" + std::to_string(d) + "/" + name, 8.0));
    }
  }
  attention.push_back(rec("other/g.py", 8.0));
  attention.push_back(rec("src/d0/f.py", 8.0));
  const std::vector<std::string> targets = {
      root + "/other/g.py", root + "/src/d0/f.py", root + "/src/d1/f.py", root + "/src/d2/g.py",
      root + "/src/d3/f.py", root + "/src/d4/f.py", root + "/src/d5/f.py", root + "/src/d9/alias.py",
      root + "/src/d6/g.py", root + "/src/none.py"};
  // The expected record comes from resolving every record in full and taking the first that
  // matches.
  for (const auto& target : targets) {
    std::vector<std::string> want;
    const std::string abs_target = normalize(target);
    for (const auto& r : attention) {
      // No catch: every recorded path here must resolve without throwing for this expectation to
      // be built.
      if (korvane::resolve(korvane::path_join(root, r.path)) != abs_target) continue;
      want.push_back(r.path);
      break;
    }
    EXPECT_EQ(at_risk_paths(select_at_risk({target}, attention, root)), want) << target;
  }
  // The link in d1 comes first; d2/g.py, in a linked directory, only after it.
  EXPECT_EQ(at_risk_paths(select_at_risk({root + "/other/g.py"}, attention, root)),
            std::vector<std::string>{"src/d1/alias.py"});
}

// Recorded paths of every shape, under project roots of every shape, find
// the same file as resolving each recorded path in full would.
TEST(SelectAtRiskTest, RecordedPathShapesAgreeWithFullResolution) {
  // Blink.py links to src/b.py, and nine more files fill src, so a directory holds many recorded
  // files.
  TempDir t;
  t.write("p/src/a.py", "");
  t.write("p/src/b.py", "");
  t.symlink("src/b.py", "p/blink.py");
  for (int i = 0; i < 9; ++i) t.write("p/src/f" + std::to_string(i) + ".py", "");
  // Shapes include doubled, "." and ".." components, trailing slashes, empty and root paths, an
  // absolute path, "~" and a missing directory.
  const std::vector<std::string> shapes = {
      "src//a.py", "src/./a.py", "./src/a.py", "src/a.py/", "src/a.py/.", ".", "", "/", "//x",
      "src/..", "src/../src/a.py", "src/b.py", "blink.py", "src/f1.py", "src/f8.py", "nope/f.py",
      t / "p/src/a.py", "~/a.py", "src/a.py", "src"};
  Attention attention;
  for (const auto& s : shapes) attention.push_back(rec(s, 8.0));
  for (int i = 0; i < 9; ++i) attention.push_back(rec("src/f" + std::to_string(i) + ".py", 8.0));
  const std::string here = korvane::current_dir();
  // Working inside p lets the roots "." and "" resolve to p; the directory is restored at the end.
  ASSERT_EQ(::chdir((t / "p").c_str()), 0);
  // Roots of every spelling, including "/", must give the same first match as full resolution.
  for (const std::string& root : {t / "p", t / "p/", t / "p//", std::string("."), std::string(""),
                                 t / "p/src/..", std::string("/")}) {
    for (const std::string& target : {t / "p/src/a.py", t / "p/src/b.py", t / "p", t / "p/src", t / "p/src/f8.py",
                                     std::string("/"), t / "p/nope/f.py", t / "x"}) {
      // Full resolution of every record, first match decides.
      std::vector<std::string> want;
      const std::string abs_target = normalize(target);
      for (const auto& r : attention) {
        std::string abs_graph;
        try {
          // The expectation mirrors resolve_recorded: a record that cannot be resolved is compared
          // as its recorded text normalized.
          abs_graph = korvane::resolve(korvane::path_join(root, r.path));
        } catch (...) {
          abs_graph = korvane::pnorm(r.path);
        }
        if (abs_graph != abs_target) continue;
        want.push_back(r.path);
        break;
      }
      EXPECT_EQ(at_risk_paths(select_at_risk({target}, attention, root)), want) << root << " " << target;
    }
  }
  ASSERT_EQ(::chdir(here.c_str()), 0);
}

TEST(SelectAtRiskTest, EntryCarriesTheRecord) {
  // An absolute record under root /x matches the same target; the entry keeps the path exactly as
  // recorded.
  Attention attention = {AttentionRecord{"/x/a.py", 6.5, 3, 1, NOW - 240}};
  auto got = select_at_risk({"/x/a.py"}, attention, "/x");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/x/a.py");
  // Every field is copied from the deciding record: score, reads, edits and last_ts.
  EXPECT_EQ(got[0].score, 6.5);
  EXPECT_EQ(got[0].reads, 3);
  EXPECT_EQ(got[0].edits, 1);
  EXPECT_EQ(got[0].last_ts, NOW - 240);
}

}  // namespace
}  // namespace guardrail
