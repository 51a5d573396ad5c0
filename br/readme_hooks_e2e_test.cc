// End to end: the README's hook recipe and its examples for the hooks, read
// from the README itself and run as written, with the built `br` installed
// the way the README installs it (a link in ~/.local/bin to a private copy of
// the bin directory) and the examples in a copied checkout.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "br/cmd_test_support.h"
#include "common/json.h"
#include "common/testing_readme.h"
#include "common/text.h"

namespace br {
namespace {

using korvane::testing::readme;
using korvane::testing::readme_example_block;
namespace fs = std::filesystem;
using testing::BrInstall;
using testing::read_text;
using testing::RunResult;
using testing::write_text;

// The command of the README's UserPromptSubmit hook, taken from its settings
// example (the one ```json block).
std::string hook_command() {
  const std::string open = "```json\n";
  const std::size_t start = readme().find(open);
  if (start == std::string::npos) return "";
  const std::size_t end = readme().find("\n```", start + open.size());
  const korvane::Json settings =
      korvane::parse_json(readme().substr(start + open.size(), end - start - open.size()));
  return settings.at("hooks").at("UserPromptSubmit").at(0).at("hooks").at(0).at("command")
      .get<std::string>();
}

// The text of the README's fenced block that follows `lead`.
std::string fenced_after(std::string_view lead) {
  const std::size_t at = readme().find(lead);
  if (at == std::string::npos) return "";
  const std::size_t start = readme().find("```\n", at) + 4;
  return readme().substr(start, readme().find("```", start) - start);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The hook's input as the assistant writes it on the hook's standard input.
std::string hook_input(const std::string& cwd, const std::string& prompt) {
  korvane::Json input = korvane::Json::object();
  input["session_id"] = "3f1c";
  input["transcript_path"] = "/tmp/transcript.jsonl";
  input["cwd"] = cwd;
  input["hook_event_name"] = "UserPromptSubmit";
  input["prompt"] = prompt;
  return korvane::dump_json(input, korvane::Layout::OneLine);
}

class ReadmeHooks : public ::testing::Test {
 protected:
  BrInstall br;
  std::string home = br.path("home");
  std::string checkout = br.path("checkout");
  std::string shop = checkout + "/examples/shop";

  void SetUp() override {
    fs::create_directories(home + "/.local/bin");
    fs::create_symlink(br.bin() + "/br", home + "/.local/bin/br");
    fs::create_directories(checkout + "/examples");
    fs::copy(std::string(KORVANE_SOURCE_DIR) + "/examples", checkout + "/examples",
             fs::copy_options::recursive);
    fs::create_directories(checkout + "/build/bin");
    fs::create_symlink(std::string(KORVANE_BIN_DIR) + "/guardrail",
                       checkout + "/build/bin/guardrail");
  }

  // Runs `script` with sh -c, as the assistant runs a hook command.
  RunResult sh(const std::string& script, const std::string& cwd, const std::string& input = "",
               const std::string& path = "/usr/bin:/bin") const {
    korvane::testing::RunOptions options;
    options.capture = br.path("sh.");
    options.cwd = cwd;
    options.env = korvane::testing::environment_of({{"HOME", home}, {"PATH", path}});
    options.stdin_from = korvane::testing::RunOptions::Stdin::kInput;
    options.input = input;
    return korvane::testing::run_program({"/bin/sh", "-c", script}, options);
  }
};

TEST_F(ReadmeHooks, HookCommandAddsASmallBlockForAnyPrompt) {
  const std::string command = hook_command();
  ASSERT_NE(command.find("~/.local/bin/br prime"), std::string::npos) << command;
  ASSERT_EQ(br.run({"scan", "--root", shop}).status, 0);

  std::string pasted;  // a pasted log, far over what one argument may hold
  for (int i = 0; pasted.size() < 200 * 1024; ++i) {
    pasted += "line " + std::to_string(i) + ": checkout priced the order, état ok\n";
  }
  const struct {
    const char* name;
    std::string prompt;
  } cases[] = {
      {"question", "Where are orders priced?"},
      {"200 KB prompt", pasted},
  };
  for (const auto& c : cases) {
    const RunResult r = sh(command, shop, hook_input(shop, c.prompt));
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_TRUE(r.out.starts_with("# Brindle Active\n")) << c.name << "\n" << r.out.substr(0, 300);
    EXPECT_LT(r.out.size(), 8u * 1024) << c.name;
    const std::string head(korvane::cp_prefix(c.prompt, 60));
    EXPECT_NE(r.out.find("\n- Query: " + head), std::string::npos) << c.name;
    EXPECT_NE(r.out.find("\n## Relevant Files (Top 12)\n"), std::string::npos) << c.name;
  }
}

TEST_F(ReadmeHooks, HookCommandWithoutJq) {
  ASSERT_EQ(br.run({"scan", "--root", shop}).status, 0);
  const std::string no_jq = br.path("empty");
  fs::create_directories(no_jq);
  const RunResult r =
      sh(hook_command(), shop, hook_input(shop, "Where are orders priced?"), no_jq);
  EXPECT_EQ(r.status, 0);
  // What the README says happens then (the shell names itself as started,
  // here /bin/sh).
  const std::string missing = "sh: 1: jq: not found";
  EXPECT_EQ(r.err, "/bin/" + missing + "\n");
  EXPECT_NE(readme().find("`" + missing + "`"), std::string::npos);
  EXPECT_TRUE(r.out.starts_with("# Brindle Active\n"));
  EXPECT_NE(r.out.find("\n- Query: \n"), std::string::npos) << r.out;
}

TEST_F(ReadmeHooks, ExamplesRunAsWrittenFromTheCheckout) {
  // The guardrail example's session folder, moved into this test's own.
  const std::string session = br.path("shop-session");
  const auto here = [&](const std::string& text) {
    return replace_all(text, "/tmp/shop-session", session);
  };
  const struct {
    const char* needle;     // what finds the example's block
    std::string out_holds;  // in its standard output
  } cases[] = {
      {"sh -c 'BR_QUERY=", "\n- Query: Where are orders priced?\n"},
      {"br action log --kind edit", "ok\n"},
      {"write_fresh.sh /tmp/shop-session", here(fenced_after("The second prints"))},
  };
  for (const auto& c : cases) {
    const std::string script = here(readme_example_block(c.needle));
    ASSERT_NE(script, "") << c.needle;
    ASSERT_NE(c.out_holds, "") << c.needle;
    const RunResult r = sh(script, checkout, "", home + "/.local/bin:/usr/bin:/bin");
    EXPECT_EQ(r.status, 0) << script << "\n" << r.err;
    // No warning, nor any other complaint.
    EXPECT_EQ(r.err, "") << script;
    EXPECT_NE(r.out.find(c.out_holds), std::string::npos) << script << "\n" << r.out;
  }
}

}  // namespace
}  // namespace br
