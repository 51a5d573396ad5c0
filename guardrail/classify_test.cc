/*
 * Exercises the classifier and the hook-input reader through their public functions alone. Shell
 * commands go through classify to see which pattern claims them, if either, including
 * multi-megabyte commands on both sides of the compile threshold. Labels are checked for the
 * cut-then-trim order. Tool names and non-text commands are checked for the immediate allow.
 * read_call gets well-formed shapes, repeated keys and malformed text.
 */
#include "guardrail/classify.h"

#include <gtest/gtest.h>

namespace guardrail {
namespace {

// None stands for classify returning nullopt, an immediate allow.
enum class Kind { None, Hard, Soft };

Call bash(const std::string& cmd) { return Call{"Bash", Json{{"command", cmd}}}; }

Kind kind_of(const std::string& cmd) {
  auto c = classify(bash(cmd));
  if (!c) return Kind::None;
  // A Bash classification sets exactly one flag: the soft pattern is tried only when the hard one
  // finds nothing.
  EXPECT_NE(c->is_hard, c->is_soft) << cmd;
  return c->is_hard ? Kind::Hard : Kind::Soft;
}

// Matches must begin at the text start or after ;, &, | or a newline plus blanks, so a prefix such
// as sudo, or leading spaces, gives None.
TEST(ClassifyTest, ShellCommands) {
  struct Case {
    const char* cmd;
    Kind want;
  } cases[] = {
      {"rm -rf build/out", Kind::Hard},
      {"RM -RF build/out", Kind::Hard},
      {"rm -f build/out", Kind::Hard},  // a lone -f is an option word of r/f letters
      {"rm -Rf x", Kind::Hard},
      {"rm -FR x", Kind::Hard},         // case-insensitive inside the class too
      {"cd app && rm -r tmp/cache", Kind::Hard},
      {"echo hi; rm -rf a", Kind::Hard},
      {"ls |rm -rf a", Kind::Hard},
      {"ls\nrm -rf a/b", Kind::Hard},
      {"rm -r -f -r x", Kind::Hard},
      {"rm -rfv build/out", Kind::None},  // v is no r/f letter; soft refuses -r
      {"rm -rf", Kind::None},             // no operand word
      {"sudo rm -rf /tmp/x", Kind::None},
      {"  rm -rf /tmp/x", Kind::None},    // blanks after a line start are not allowed
      {"rm notes/a.txt", Kind::Soft},
      {"echo x > out/a.txt", Kind::Soft},
      {"echo x >out/a.txt", Kind::Soft},
      {"echo x >> out/a.txt", Kind::None},
      {"ls 2>&1", Kind::Soft},
      {"find . -name x -delete", Kind::Hard},
      {"FIND . -DELETE", Kind::Hard},
      {"find -delete", Kind::None},       // needs a character between
      {": > logs/app.log", Kind::Hard},
      {":>x", Kind::Hard},
      {"truncate -s 0 f", Kind::Hard},
      {"truncate", Kind::None},
      {"dd if=/dev/zero of=x", Kind::Hard},
      {"dd if=/dev/urandom of=x", Kind::None},
      {"mkfs.ext4 /dev/sdb1", Kind::Hard},
      {"mkfs", Kind::Hard},
      {"mkfsx /dev/sdb1", Kind::None},
      {"shred f", Kind::Hard},
      {"shredder f", Kind::None},
      {"git status", Kind::None},
      {"", Kind::None},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(c.cmd), c.want) << c.cmd;
}

// Long commands, shorter and longer than the size from which the patterns run
// compiled, classify as short ones do. Megabytes of command starts on one line
// would have the lazy "find" alternative scan to the line's end from each of
// them: the text is read in one pass, so these take milliseconds.
TEST(ClassifyTest, LongCommands) {
  // Each 9-byte piece starts a find command and none has -delete, so every start's lazy scan
  // fails.
  std::string finds;
  while (finds.size() < (std::size_t(2) << 20)) finds += "; find a ";
  std::string echoes;
  while (echoes.size() < (std::size_t(2) << 20)) echoes += "echo hello world; ";
  // The two substr cases stay under LONG_TEXT_BYTES and run the interpreted patterns. 4096 - 9 =
  // 4087 bytes plus the 7 of "-delete" make 4094, and the other cut is 4095 bytes. The rest exceed
  // the threshold and use the JIT twins.
  struct Case {
    std::string cmd;
    Kind want;
  } cases[] = {
      {finds, Kind::None},
      {finds + " -delete", Kind::Hard},
      {finds.substr(0, LONG_TEXT_BYTES - 9) + "-delete", Kind::Hard},
      {finds.substr(0, LONG_TEXT_BYTES - 1), Kind::None},
      {echoes, Kind::None},
      {echoes + "echo x > out/a.txt", Kind::Soft},
      {echoes + "\nRM -Rf x", Kind::Hard},
      {"rm a/b " + echoes, Kind::Soft},
  };
  // A failure prints only the size and last 20 bytes, not megabytes of command.
  for (const auto& c : cases) EXPECT_EQ(kind_of(c.cmd), c.want) << c.cmd.size() << c.cmd.substr(c.cmd.size() - 20);
}

TEST(ClassifyTest, BashLabelIsCutThenTrimmed) {
  // 11 + 190 = 201 characters, so the 120-character cut drops the tail.
  std::string long_cmd = "rm -rf a/b " + std::string(190, 'x');
  // The first 120 characters include 3 leading blanks, so trimming after the cut leaves 117, hence
  // substr(3, 117). Trimming first would keep 120.
  std::string padded = "   echo x > out/a.txt " + std::string(120, 'y');
  // 130 two-byte characters: the cut counts characters, not bytes.
  std::string accented;
  // 130 é take 260 bytes. A 120-byte cut would keep 60 of them, while the character cut keeps 120
  // and leaves " > a/b" out of the label, though that text still makes the soft match.
  for (int i = 0; i < 130; ++i) accented += "\u00e9";
  accented += " > a/b";
  std::string accented_120;
  for (int i = 0; i < 120; ++i) accented_120 += "\u00e9";

  struct Case {
    std::string cmd;
    std::string label;
  } cases[] = {
      {"rm -rf build/out", "bash: rm -rf build/out"},
      {"echo x > a/b   \n", "bash: echo x > a/b"},
      {long_cmd, "bash: " + long_cmd.substr(0, 120)},
      {padded, "bash: " + padded.substr(3, 117)},
      {accented, "bash: " + accented_120},
  };
  for (const auto& c : cases) {
    auto got = classify(bash(c.cmd));
    ASSERT_TRUE(got) << c.cmd;
    EXPECT_EQ(got->op_label, c.label);
  }
}

TEST(ClassifyTest, Tools) {
  struct Case {
    const char* tool;
    std::optional<std::string> label;
  } cases[] = {
      {"Write", "Write"},
      {"NotebookEdit", "NotebookEdit"},
      {"Edit", "Edit"},
      {"write", std::nullopt},
      {"bash", std::nullopt},
      {"Read", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Every tool is given a destructive command, yet the three write and edit tools get only their
    // name as label and no flag. Names match case-sensitively, so "write" and "bash" are allowed.
    auto got = classify(Call{c.tool, Json{{"command", "rm -rf a/b"}, {"file_path", "a/b"}}});
    ASSERT_EQ(got.has_value(), c.label.has_value()) << c.tool;
    if (!got) continue;
    EXPECT_EQ(got->op_label, *c.label);
    EXPECT_FALSE(got->is_hard);
    EXPECT_FALSE(got->is_soft);
  }
}

// null, a number and an array make bash_command return nullopt. A missing command reads as empty
// text, which neither pattern matches.
TEST(ClassifyTest, CommandThatIsNotTextAllows) {
  for (const char* input : {R"({"command": null})", R"({"command": 5})", R"({"command": ["rm -rf a/b"]})",
                            R"({})"}) {
    EXPECT_FALSE(classify(Call{"Bash", Json::parse(input)})) << input;
  }
}

// Falsy tool_input values become an empty object and truthy non-objects reject the call. Repeated
// keys keep the last value, and only the read fields survive.
TEST(ReadCallTest, Shapes) {
  struct Case {
    const char* input;
    bool ok;
    const char* tool;
    const char* tool_input;
  } cases[] = {
      {R"({"tool_name": "Edit", "tool_input": {"file_path": "a"}})", true, "Edit", R"({"file_path":"a"})"},
      {R"({"tool_input": {"file_path": "a"}})", true, "", R"({"file_path":"a"})"},
      {R"({"tool_name": "Edit"})", true, "Edit", "{}"},
      {R"({"tool_name": "Edit", "tool_input": null})", true, "Edit", "{}"},
      {R"({"tool_name": "Edit", "tool_input": false})", true, "Edit", "{}"},
      {R"({"tool_name": "Edit", "tool_input": 0})", true, "Edit", "{}"},
      {R"({"tool_name": "Edit", "tool_input": ""})", true, "Edit", "{}"},
      {R"({"tool_name": "Edit", "tool_input": []})", true, "Edit", "{}"},
      {R"({"tool_name": "Edit", "tool_input": "a"})", false, "", ""},
      {R"({"tool_name": "Edit", "tool_input": [1]})", false, "", ""},
      {R"({"tool_name": "Edit", "tool_input": 1})", false, "", ""},
      {R"({"tool_name": 5})", false, "", ""},
      {R"({"tool_name": "Read", "tool_name": "Edit", "tool_input": {"file_path": "a", "file_path": "b"}})", true,
       "Edit", R"({"file_path":"b"})"},
      // Fields the hook never reads are not kept.
      {R"({"tool_name": "Write", "tool_input": {"content": "x", "path": "p"}})", true, "Write", R"({"path":"p"})"},
      {R"({"tool_name": "Write", "tool_input": {"content": "x"}})", true, "Write", "{}"},
      {R"({"tool_name": null})", false, "", ""},
      {R"(["Edit"])", false, "", ""},
      {R"("Edit")", false, "", ""},
  };
  for (const auto& c : cases) {
    auto got = read_call(c.input);
    ASSERT_EQ(got.has_value(), c.ok) << c.input;
    if (!got) continue;
    EXPECT_EQ(got->tool, c.tool) << c.input;
    EXPECT_EQ(got->tool_input, Json::parse(c.tool_input)) << c.input;
  }
}

TEST(ReadCallTest, MalformedTextThrows) {
  const std::string cases[] = {"", " ", "{", "{\"a\": 1} x", "\xef\xbb\xbf{}", "{\"a\": \"\xff\"}",
                               "{\"a\": \"\\ud800\"}", "{\"a\": NaN}", "{\"a\": 123456789012345678901234}",
                               "{\"a\": 1e400}"};
  // Each case is expected to throw rather than give nullopt.
  for (const auto& c : cases) EXPECT_ANY_THROW(read_call(c)) << c;
}

// The hook's \s is the project's white-space set, which includes U+001C-001F
// and NEL but not U+180E; a library upgrade that changes it must fail here.
TEST(ClassifyTest, WhiteSpaceSet) {
  // The literal is split so the hex escape \x1c does not take the following "a" as one more hex
  // digit.
  EXPECT_EQ(kind_of("rm\x1c-rf\x1c" "a/b"), Kind::Hard);
  EXPECT_EQ(kind_of("rm\u0085-rf\u3000a/b"), Kind::Hard);
  // U+180E is not \s, so nothing follows rm as white space and neither pattern matches.
  EXPECT_EQ(kind_of("rm\u180e-rf\u180ea/b"), Kind::None);
}

}  // namespace
}  // namespace guardrail
