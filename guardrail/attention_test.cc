#include "guardrail/attention.h"

#include "guardrail/errors.h"
#include "guardrail/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace guardrail {
namespace {

using testing::action;
using testing::action_graph;
using testing::TempDir;

constexpr std::int64_t NOW = 1'700'000'000;

Attention score(const std::string& graph_text) { return build_attention(graph_text, NOW); }

TEST(KindWeightTest, Weights) {
  EXPECT_EQ(kind_weight("read"), 2);
  EXPECT_EQ(kind_weight("read_cache_hit"), 1);
  EXPECT_EQ(kind_weight("register_edit"), 8);
  EXPECT_EQ(kind_weight("edit_observation"), 5);
  EXPECT_EQ(kind_weight("Read"), 0);
  EXPECT_EQ(kind_weight("write"), 0);
  EXPECT_EQ(kind_weight(""), 0);
}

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
  for (const auto& c : cases) {
    Attention a = score("{\"actions\": [" + c.actions + "]}");
    ASSERT_EQ(a.size(), 1u) << c.actions;
    EXPECT_EQ(a[0].path, "a");
    EXPECT_DOUBLE_EQ(a[0].score, c.score) << c.actions;
    EXPECT_EQ(a[0].reads, c.reads) << c.actions;
    EXPECT_EQ(a[0].edits, c.edits) << c.actions;
    EXPECT_EQ(a[0].last_ts, c.last_ts) << c.actions;
  }
}

TEST(BuildAttentionTest, ThresholdIsExactAtOneHour) {
  Attention a = score(action_graph({action("register_edit", "a", NOW - 3600)}));
  EXPECT_EQ(a[0].score, RISK_THRESHOLD);
  Attention b = score(action_graph({action("register_edit", "a", NOW - 3601)}));
  EXPECT_LT(b[0].score, RISK_THRESHOLD);
}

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
  for (const char* c : cases) EXPECT_TRUE(score(c).empty()) << c;
}

TEST(BuildAttentionTest, WrongShapeThrows) {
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
  for (const char* c : cases) EXPECT_THROW(score(c), InputError) << c;
}

TEST(BuildAttentionTest, MalformedTextThrows) {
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

AttentionRecord rec(const std::string& path, double score) {
  return AttentionRecord{path, score, 1, 2, NOW - 60};
}

std::vector<std::string> at_risk_paths(const std::vector<AtRiskEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

TEST(SelectAtRiskTest, MatchesResolvedPaths) {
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
    EXPECT_EQ(at_risk_paths(select_at_risk(c.targets, attention, root)), c.want) << c.targets[0];
  }
}

TEST(SelectAtRiskTest, EntryCarriesTheRecord) {
  Attention attention = {AttentionRecord{"/x/a.py", 6.5, 3, 1, NOW - 240}};
  auto got = select_at_risk({"/x/a.py"}, attention, "/x");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/x/a.py");
  EXPECT_EQ(got[0].score, 6.5);
  EXPECT_EQ(got[0].reads, 3);
  EXPECT_EQ(got[0].edits, 1);
  EXPECT_EQ(got[0].last_ts, NOW - 240);
}

}  // namespace
}  // namespace guardrail
