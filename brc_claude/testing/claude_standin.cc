// Stands in for the assistant CLI in the launcher's tests. Next to its own
// file it records what it was started with:
//   claude.argv  every argument, argv[0] included, each followed by a NUL
//   claude.env   every environment entry, each followed by a NUL
//   claude.pid   its process id
//   claude.cwd   its working directory
//   claude.sigign  the mask of the signals it ignores (SigIgn in
//                /proc/self/status), as it started with them
// then writes one line to each standard stream and exits with the status
// found in claude.status beside it (0 when that file is missing).
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  char exe[PATH_MAX];
  if (realpath("/proc/self/exe", exe) == nullptr) return 125;
  std::string dir(exe);
  dir.resize(dir.rfind('/'));

  std::ofstream args(dir + "/claude.argv", std::ios::binary);
  for (int i = 0; i < argc; ++i) args << argv[i] << '\0';
  std::ofstream env(dir + "/claude.env", std::ios::binary);
  for (char** e = environ; *e != nullptr; ++e) env << *e << '\0';
  std::ofstream(dir + "/claude.pid") << getpid();
  char cwd[PATH_MAX];
  std::ofstream(dir + "/claude.cwd") << (getcwd(cwd, sizeof cwd) ? cwd : "?");
  std::ifstream status_file("/proc/self/status");
  for (std::string line; std::getline(status_file, line);) {
    if (line.rfind("SigIgn:", 0) == 0) std::ofstream(dir + "/claude.sigign") << line.substr(7);
  }
  if (!args || !env) return 126;

  int status = 0;
  std::ifstream(dir + "/claude.status") >> status;
  std::cout << "assistant answer\n";
  std::cerr << "assistant note\n";
  return status;
}
