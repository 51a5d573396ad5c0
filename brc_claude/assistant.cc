#include "brc_claude/assistant.h"

#include "common/main.h"
#include "common/paths.h"
#include "common/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace brc_claude {

LaunchError::~LaunchError() = default;

namespace {

std::string entry_name(std::string_view entry) {
  return std::string(entry.substr(0, entry.find('=')));
}

std::string default_search_path() {
  const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/bin:/usr/bin";
  std::string value(n, '\0');
  ::confstr(_CS_PATH, value.data(), n);
  value.resize(n - 1);
  return value;
}

// The PATH entry of an explicit environment; nullptr when there is none.
const char* path_of(const std::vector<std::string>& env) {
  for (const std::string& entry : env) {
    if (entry.compare(0, 5, "PATH=") == 0) return entry.c_str() + 5;
  }
  return nullptr;
}

// An empty directory names the working directory: the program is then tried
// by its bare name, relative to it.
std::string candidate(const std::string& dir, std::string_view program) {
  return dir.empty() ? std::string(program) : korvane::path_join(dir, program);
}

}  // namespace

std::string full_prompt(std::string_view context, std::string_view question) {
  std::string prompt;
  prompt.reserve(context.size() + question.size() + 300);
  prompt.append(context);
  prompt.append("\n\n---\n\nUser question: ");
  prompt.append(question);
  prompt.append(
      "\n\nInstructions: Answer thoroughly using the pre-loaded context above. Include relevant "
      "code snippets in your response when they help explain the answer. Reference specific file "
      "paths and line numbers. Do not edit any files.");
  return prompt;
}

std::vector<std::string> assistant_command(const Options& options, const std::string& prompt) {
  std::vector<std::string> cmd = {ASSISTANT_PROGRAM, "-p", prompt, "--model", options.model};
  if (options.json) {
    cmd.emplace_back("--output-format");
    cmd.emplace_back("json");
  }
  if (options.no_permissions) cmd.emplace_back("--dangerously-skip-permissions");
  if (options.no_session) cmd.emplace_back("--no-session-persistence");
  return cmd;
}

std::vector<std::string> assistant_environment(const char* const* environ_entries) {
  std::vector<std::string> env;
  for (const char* const* e = environ_entries; e != nullptr && *e != nullptr; ++e) {
    // Markers of a running assistant session: left in place, the nested
    // assistant would take itself for part of that session.
    const std::string name = entry_name(*e);
    if (name == "CLAUDECODE" || name == "CLAUDE_CODE_SESSION") continue;
    env.emplace_back(*e);
  }
  return env;
}

std::vector<std::string> search_dirs(const char* path_value) {
  const std::string value = path_value ? std::string(path_value) : default_search_path();
  std::vector<std::string> dirs;
  if (value.empty()) return dirs;
  for (std::string_view dir : korvane::split(value, ":")) dirs.emplace_back(dir);
  return dirs;
}

std::optional<std::string> find_program(std::string_view program, const char* path_value) {
  for (const std::string& dir : search_dirs(path_value)) {
    const std::string path = candidate(dir, program);
    struct stat st;
    if (::access(path.c_str(), X_OK) != 0) continue;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return path;
  }
  return std::nullopt;
}

void replace_process(std::string_view program, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env) {
  // A NUL would silently cut the argument short in the new program.
  for (const std::string& arg : argv) {
    if (arg.find('\0') != std::string::npos)
      throw LaunchError("cannot start " + std::string(program) + ": an argument holds a NUL byte");
  }
  for (const std::string& entry : env) {
    if (entry.find('\0') != std::string::npos)
      throw LaunchError("cannot start " + std::string(program) +
                        ": an environment entry holds a NUL byte");
  }

  std::vector<char*> argv_ptrs;
  for (const std::string& arg : argv) argv_ptrs.push_back(const_cast<char*>(arg.c_str()));
  argv_ptrs.push_back(nullptr);
  std::vector<char*> env_ptrs;
  for (const std::string& entry : env) env_ptrs.push_back(const_cast<char*>(entry.c_str()));
  env_ptrs.push_back(nullptr);

  // Whatever was written before must reach its stream ahead of the new
  // program's output.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);

  // Each directory is tried with execve itself, never through a shell: a file
  // without a valid program header must fail, not run as a script.
  int first_other = 0;
  int last = ENOENT;
  std::string first_other_path;
  std::string last_path(program);
  // The assistant gets the signals as the launcher got them; they are ignored
  // again when every exec has failed.
  const korvane::StartingSignals starting;
  for (const std::string& dir : search_dirs(path_of(env))) {
    const std::string path = candidate(dir, program);
    ::execve(path.c_str(), argv_ptrs.data(), env_ptrs.data());
    last = errno;
    last_path = path;
    if (last != ENOENT && last != ENOTDIR && first_other == 0) {
      first_other = last;
      first_other_path = path;
    }
  }
  const int err = first_other != 0 ? first_other : last;
  const std::string& where = first_other != 0 ? first_other_path : last_path;
  throw LaunchError("cannot start " + where + ": " + std::strerror(err));
}

}  // namespace brc_claude
