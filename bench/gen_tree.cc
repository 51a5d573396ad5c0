// Deterministic generator of a synthetic project for the benchmarks: source
// and text files of every accepted kind, realistic sizes and contents, nested
// folders, some files over the scanner's size limit, a few symbolic links and
// some files the scanner ignores.
//
//   bench_gen_tree OUT_DIR [FILES=20000] [SEED=1]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The pool that every identifier, route, heading and file name is drawn from. Its 28 entries are
// all lower-case ASCII, which Cap relies on.
const char* const kWords[] = {
    "user",    "order",   "payment", "invoice", "cart",    "session", "auth",
    "token",   "profile", "product", "search",  "report",  "billing", "account",
    "message", "notify",  "config",  "cache",   "router",  "schema",  "widget",
    "ledger",  "export",  "import",  "audit",   "metrics", "upload",  "review"};

// All randomness goes through this one engine, seeded from the command line. The same seed and
// file count give the same tree only while every helper keeps drawing in the same order, so adding
// or reordering a draw anywhere changes every later file.
struct Gen {
  std::mt19937_64 rng;
  explicit Gen(std::uint64_t seed) : rng(seed) {}
  // The remainder of one 64-bit draw, in [0, n). n must be nonzero.
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng() % n); }
  std::string word() { return kWords[pick(std::size(kWords))]; }
  // Shifts the first byte from lower to upper case by ASCII offset, so "order" becomes "Order".
  // This holds only for a non-empty lower-case word such as those in kWords.
  std::string Cap(std::string w) {
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
  }
  // Sizes spread from a few hundred bytes to tens of kilobytes.
  std::size_t target_size() {
    // Median exp(8.3), about 4,000 bytes. One sigma spans roughly 1,500 to 11,000, and the clamps
    // below cut the tails to 120 and 120,000.
    std::lognormal_distribution<double> d(8.3, 1.0);
    double v = d(rng);
    if (v < 120) v = 120;
    if (v > 120000) v = 120000;
    return static_cast<std::size_t>(v);
  }
};

// One block is a fetch handler, a hook and a route built from two words. body_for's final else
// also sends .txt and .png here, so those files hold this text.
std::string ts_block(Gen& g) {
  std::string a = g.word(), b = g.word();
  std::string s;
  s += "export async function handle" + g.Cap(a) + g.Cap(b) + "(req: Request): Promise<Response> {\n";
  s += "  const " + a + " = await fetch(`/api/" + a + "/" + b + "`);\n";
  s += "  if (!" + a + ".ok) {\n    throw new Error(\"" + b + " failed\");\n  }\n";
  s += "  return " + a + ".json();\n}\n\n";
  s += "export function use" + g.Cap(b) + g.Cap(a) + "() {\n  const [state, setState] = useState(null);\n  return { state, setState };\n}\n\n";
  s += "router.get('/api/" + a + "/:id', async (req, res) => {\n  res.json({ id: req.params.id, kind: \"" + b + "\" });\n});\n\n";
  return s;
}

std::string py_block(Gen& g) {
  std::string a = g.word(), b = g.word();
  std::string s;
  s += "@app.get(\"/api/" + a + "/{item_id}\")\n";
  s += "async def get_" + a + "_" + b + "(item_id: int):\n";
  s += "    \"\"\"Return one " + a + " with its " + b + ".\"\"\"\n";
  s += "    value = await repo.load_" + b + "(item_id)\n    return {\"id\": item_id, \"" + b + "\": value}\n\n\n";
  s += "class " + g.Cap(a) + g.Cap(b) + "Model(BaseModel):\n    id: int\n    name: str\n\n\n";
  return s;
}

// Indented as a member of the namespace that header_for opens for .cs. body_for adds the closing
// brace after the last block.
std::string cs_block(Gen& g) {
  std::string a = g.Cap(g.word()), b = g.Cap(g.word());
  return "    public class " + a + b + "Service\n    {\n        public async Task<" + a +
         "> Get" + b + "Async(int id)\n        {\n            return await _repo.Find" + a +
         "(id);\n        }\n    }\n\n";
}

std::string go_block(Gen& g) {
  std::string a = g.Cap(g.word()), b = g.Cap(g.word());
  return "func (s *" + a + "Server) Handle" + b + "(w http.ResponseWriter, r *http.Request) {\n\tid := r.URL.Query().Get(\"id\")\n\tfmt.Fprintf(w, \"%s\", id)\n}\n\ntype " +
         a + b + " struct {\n\tID   int\n\tName string\n}\n\n";
}

std::string md_block(Gen& g) {
  std::string a = g.word(), b = g.word();
  return "## " + g.Cap(a) + " and " + b + "\n\nThe " + a + " module talks to `" + b +
         "` through the queue. See [the guide](docs/" + a + ".md).\n\n- step one\n- step two\n\n";
}

// Both words are drawn before the extension is tested, so every extension, even one with no
// header, consumes the same two draws here.
std::string header_for(const std::string& ext, Gen& g) {
  std::string a = g.word(), b = g.word();
  if (ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx")
    return "import { " + g.Cap(a) + " } from \"../" + a + "/" + b + "\";\nimport React, { useState } from 'react';\nconst " +
           b + " = require(\"./" + b + "\");\n\n";
  if (ext == ".py") return "from app." + a + " import " + g.Cap(b) + "\nimport " + b + "\n\n";
  if (ext == ".cs") return "using System;\nusing App." + g.Cap(a) + ";\n\nnamespace App." + g.Cap(b) + "\n{\n";
  if (ext == ".go") return "package " + a + "\n\nimport (\n\t\"fmt\"\n\t\"net/http\"\n\t\"example.com/app/" + b + "\"\n)\n\n";
  if (ext == ".swift") return "import Foundation\nimport " + g.Cap(a) + "Kit\n\n";
  if (ext == ".md") return "# " + g.Cap(a) + " " + b + "\n\n";
  return "";
}

// Appends whole blocks until the size is reached, so a file overshoots its target by up to one
// block. .json and .xaml overwrite the header, but its two draws have already been taken.
std::string body_for(const std::string& ext, Gen& g, std::size_t size) {
  std::string s = header_for(ext, g);
  if (ext == ".json") {
    s = "{\n  \"name\": \"" + g.word() + "\",\n  \"items\": [\n";
    while (s.size() < size) s += "    {\"id\": " + std::to_string(g.pick(100000)) + ", \"kind\": \"" + g.word() + "\"},\n";
    // Every item line ends in a comma, so a final empty object is what closes the array.
    return s + "    {}\n  ]\n}\n";
  }
  if (ext == ".yaml" || ext == ".yml") {
    while (s.size() < size) s += g.word() + "_" + g.word() + ":\n  enabled: true\n  url: https://" + g.word() + ".example.test\n";
    return s;
  }
  if (ext == ".xaml") {
    s = "<Window x:Class=\"App." + g.Cap(g.word()) + "Window\">\n";
    while (s.size() < size) s += "  <Button Content=\"" + g.word() + "\" Click=\"On" + g.Cap(g.word()) + "\"/>\n";
    return s + "</Window>\n";
  }
  while (s.size() < size) {
    if (ext == ".py") s += py_block(g);
    else if (ext == ".cs") s += cs_block(g);
    else if (ext == ".go") s += go_block(g);
    else if (ext == ".md") s += md_block(g);
    else if (ext == ".swift") s += "func " + g.word() + g.Cap(g.word()) + "() -> Int {\n    return 42\n}\n\n";
    else s += ts_block(g);
  }
  // Closes the namespace brace opened by the .cs header.
  if (ext == ".cs") s += "}\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_gen_tree OUT_DIR [FILES=20000] [SEED=1]\n";
    return 2;
  }
  const fs::path out = argv[1];
  // atol gives 0 for text that is not a number, which yields a tree with no files.
  const long files = argc > 2 ? std::atol(argv[2]) : 20000;
  Gen g(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);

  // Weighted like a typical mixed repository.
  const std::vector<std::pair<std::string, int>> kinds = {
      {".ts", 22}, {".tsx", 10}, {".js", 8}, {".jsx", 3}, {".py", 16}, {".go", 8},
      {".cs", 6},  {".swift", 2}, {".xaml", 1}, {".json", 6}, {".yaml", 3}, {".yml", 1},
      {".md", 8},  {".txt", 3},  {".png", 2}};
  // The weights sum to 99, so each is roughly a percentage.
  int total_weight = 0;
  for (const auto& k : kinds) total_weight += k.second;

  fs::create_directories(out);
  std::vector<fs::path> dirs = {out};
  const char* const tops[] = {"src", "lib", "app", "services", "docs", "tests", "packages"};
  for (const char* t : tops) dirs.push_back(out / t);
  // With 20,000 files this adds 501 directories. Each one nests under a random earlier directory,
  // so depth grows as the list grows.
  for (long i = 0; i < files / 40 + 1; ++i) {
    fs::path parent = dirs[g.pick(dirs.size())];
    // Every parent lies under out, so this subtraction is the length of the part below it. Past 60
    // characters the new directory restarts under a top folder, which bounds the nesting.
    if (parent.string().size() - out.string().size() > 60) parent = out / tops[g.pick(std::size(tops))];
    dirs.push_back(parent / (g.word() + std::to_string(i)));
  }
  // Directories the scanners never enter.
  dirs.push_back(out / "node_modules" / "left-pad");
  dirs.push_back(out / "build");
  // These two directories are in dirs, so later files are placed in them too, giving the scanners
  // ignored content to skip.
  for (const auto& d : dirs) fs::create_directories(d);

  std::uint64_t bytes = 0;
  for (long i = 0; i < files; ++i) {
    // Walks the cumulative weights. For example, r = 35 passes .ts (35 - 22 = 13), then .tsx (13 -
    // 10 = 3), and 3 < 8 selects .js.
    int r = static_cast<int>(g.pick(static_cast<std::size_t>(total_weight)));
    std::string ext;
    for (const auto& k : kinds) {
      if (r < k.second) { ext = k.first; break; }
      r -= k.second;
    }
    std::size_t size = g.target_size();
    // Indices 7, 507, 1007 and so on, which is 40 oversized files in a 20,000-file tree.
    if (i % 500 == 7) size = 320000;  // over the scanner's size limit
    std::string text = body_for(ext, g, size);
    // The index in the name keeps names unique even when the directory and word repeat.
    const fs::path p = dirs[g.pick(dirs.size())] / (g.word() + "_" + std::to_string(i) + ext);
    std::ofstream(p, std::ios::binary) << text;
    bytes += text.size();
  }
  // A few links: to a directory inside the tree, to a file inside, and one
  // leading outside the tree.
  std::error_code ec;
  // dirs[1] is out/src. The error_code overloads do not throw, so a link that already exists is
  // skipped on a rerun.
  fs::create_directory_symlink(dirs[1], out / "src_alias", ec);
  fs::create_symlink("/etc/hostname", out / "outside.md", ec);
  fs::create_symlink(out / "docs", out / "lib" / "docs_link", ec);
  std::cout << "generated " << files << " files, " << bytes << " bytes in " << out.string() << "\n";
  return 0;
}
