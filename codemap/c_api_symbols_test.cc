// The extractors as a program binding the library at run time sees them:
// loaded by dlopen from a copy of the built library, called through dlsym.
#include "codemap/c_api.h"

#include "common/json.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using ExtractFn = int (*)(const char*, size_t, const char*, char**, size_t*);
using FreeFn = void (*)(char*);

// Loads a private copy of the library with RTLD_NOW | RTLD_LOCAL and reaches every entry point
// only through dlsym, so unresolved symbols fail at load time and nothing links against the build
// tree.
class CApiSymbols : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
    // rather than a string literal.
    char tmpl[] = "/tmp/korvane-capi-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const fs::path lib = fs::path(KORVANE_BIN_DIR) / "libcodemap.so";
    ASSERT_TRUE(fs::exists(lib)) << lib;
    // The copy makes dlopen load the library from outside the build directory.
    fs::copy_file(lib, dir_ / "libcodemap.so");
    handle_ = dlopen((dir_ / "libcodemap.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    free_ = reinterpret_cast<FreeFn>(dlsym(handle_, "korvane_codemap_free"));
    ASSERT_NE(free_, nullptr);
  }
  void TearDown() override {
    // The handle is closed before its directory is removed. The error_code overload keeps a
    // cleanup failure from throwing out of TearDown.
    if (handle_ != nullptr) dlclose(handle_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Calls one entry point; returns its status and the text it handed out.
  std::pair<int, std::string> call(const char* symbol, const std::string& text, const char* path) {
    auto fn = reinterpret_cast<ExtractFn>(dlsym(handle_, symbol));
    EXPECT_NE(fn, nullptr) << symbol;
    if (fn == nullptr) return {-1, ""};
    char* out = nullptr;
    size_t len = 0;
    // The text is passed with its explicit length rather than relying on a NUL.
    const int rc = fn(text.data(), text.size(), path, &out, &len);
    // The length reported by the entry point excludes the NUL, so the string is built from len and
    // not from strlen. When out stays null, an empty string stands for the output.
    std::string s = out == nullptr ? std::string() : std::string(out, len);
    // The buffer goes back through the library's own free entry point, matching the malloc that
    // produced it; passing null to free is allowed.
    free_(out);
    return {rc, s};
  }

  fs::path dir_;
  void* handle_ = nullptr;
  FreeFn free_ = nullptr;
};

TEST_F(CApiSymbols, ReturnsTheRecordsAsJson) {
  struct Case {
    const char* symbol;
    std::string text;
    const char* path;
    const char* want_name;
  } cases[] = {
      {"korvane_extract_symbols_ts", "export function useAuth() {\n}\n", "src/a.ts", "useAuth"},
      {"korvane_extract_symbols_py", "class Caf\u00e9:\n    pass\n", "m.py", "Caf\u00e9"},
      {"korvane_extract_symbols_php", "<?php\nclass Cart {\n}\n", "Cart.php", "Cart"},
  };
  for (const Case& c : cases) {
    const auto [rc, out] = call(c.symbol, c.text, c.path);
    ASSERT_EQ(rc, 0) << c.symbol << ": " << out;
    const korvane::Json j = korvane::parse_json(out);
    ASSERT_TRUE(j.is_array());
    ASSERT_EQ(j.size(), 1u) << out;
    EXPECT_EQ(j[0]["name"], c.want_name);
    EXPECT_EQ(j[0]["id"], std::string(c.path) + "::" + c.want_name);
    std::string keys;
    // Keys are joined in iteration order and compared as one string, so the set of keys and their
    // order must both match the list documented for the entry points.
    for (const auto& [k, v] : j[0].items()) keys += k + ",";
    EXPECT_EQ(keys, "id,name,symbol_type,line_start,line_end,body_hash,confidence,exported,keywords,");
  }
  // Checks the exact one-line layout, with ", " and ": " separators and the first line numbered 0.
  // body_hash is taken from the output itself because its value is not fixed here.
  const auto [rc, out] = call("korvane_extract_symbols_ts", "export function useAuth() {\n}\n", "a.ts");
  EXPECT_EQ(out,
            R"([{"id": "a.ts::useAuth", "name": "useAuth", "symbol_type": "hook", "line_start": 0, )"
            R"("line_end": 1, "body_hash": ")" +
                korvane::parse_json(out)[0]["body_hash"].get<std::string>() +
                R"(", "confidence": "high", "exported": true, "keywords": ["useauth", "use", "auth"]}])");
}

// A null text with length 0 is accepted as empty. len starts at 99 to prove that it is overwritten
// with the length of "[]".
TEST_F(CApiSymbols, EmptyTextGivesAnEmptyList) {
  auto fn = reinterpret_cast<ExtractFn>(dlsym(handle_, "korvane_extract_symbols_py"));
  ASSERT_NE(fn, nullptr);
  char* out = nullptr;
  size_t len = 99;
  ASSERT_EQ(fn(nullptr, 0, "m.py", &out, &len), 0);
  EXPECT_EQ(std::string(out, len), "[]");
  free_(out);
}

// Every refusal returns non-zero with the exact message text, so callers can show it without
// parsing. Text and path are checked for valid UTF-8 before any extractor runs.
TEST_F(CApiSymbols, FailuresComeBackAsMessagesNotExceptions) {
  struct Case {
    std::string text;
    const char* path;
    const char* message;
  } cases[] = {
      {"def f(\xff):\n", "m.py", "text is not valid UTF-8"},
      {"def f():\n", "m\xc3.py", "path is not valid UTF-8"},
      {"def f():\n", nullptr, "path is null"},
  };
  for (const Case& c : cases) {
    const auto [rc, out] = call("korvane_extract_symbols_py", c.text, c.path);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(out, c.message);
  }
}

}  // namespace
