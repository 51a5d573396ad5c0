// Starts a program many times with a file on its standard input and prints
// the mean wall time per run in microseconds. Shells and benchmark tools add
// their own start-up to each run; this measures the program alone.
//
//   bench_spawn RUNS INPUT_FILE PROGRAM [ARGS...]
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_spawn RUNS INPUT_FILE PROGRAM [ARGS...]\n");
    return 2;
  }
  const long runs = std::atol(argv[1]);
  const char* input = argv[2];
  std::vector<char*> args(argv + 3, argv + argc);
  args.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < runs; ++i) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
      std::perror("posix_spawn");
      return 1;
    }
    posix_spawn_file_actions_destroy(&fa);
    int status;
    waitpid(pid, &status, 0);
  }
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f\n", us / static_cast<double>(runs));
  return 0;
}
