/*
 * Supports end-to-end tests by starting a program as a child in its own process group with both
 * output streams captured through pipes. It also finds the built programs, builds their command
 * lines with or without mpiexec, and handles files and a temporary directory. run_process reads
 * both pipes with poll until both reach end of file or the deadline passes, then reaps the child
 * and folds a terminating signal into its status.
 */
#include "support/process.h"

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace grelvantor::testing {

ProcessResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                          int timeout_seconds) {
  // Close-on-exec, so that a program started by another thread of the test does not inherit
  // these pipes and keep them open after this program has ended.
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A group of its own lets one signal to -pid reach the program and every process that stays in
    // its group.
    setpgid(0, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    // Exit codes 126 and 127 follow the shell's convention: the directory could not be entered, or
    // the program could not be started. run_process reports them as the status.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  // 0: no limit of our own; CTest's per-test limit ends a run that hangs.
  const bool limited = timeout_seconds > 0;
  // Without a limit the deadline is never read, and each poll waits at most a second before the
  // loop goes round again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int open_fds = 2;
  char buf[65536];
  int status = 0;
  bool ended = false;  // already waited for
  while (open_fds > 0) {
    const auto left = limited ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count()
                              : 1000LL;
    if (left <= 0) {
      // An MPI launcher starts its processes in sessions of their own, out of reach of a signal
      // to its group, and ends them when it is itself asked to end: it gets SIGTERM and a few
      // seconds to do so (a SIGKILL would leave its processes running), then SIGKILL.
      kill(-pid, SIGTERM);
      // Up to 100 checks 50 ms apart give the group about five seconds to end before SIGKILL.
      for (int wait = 0; wait < 100 && !ended; ++wait) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!ended) kill(-pid, SIGKILL);
      result.err += "\n[timed out]\n";
      break;
    }
    // Waking at least once a second keeps the deadline check running even while the program prints
    // nothing.
    if (poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000))) < 0) break;
    for (auto& f : fds) {
      if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(f.fd, buf, sizeof buf);
      // End of file, or a read error, closes that pipe; the loop ends once both pipes are closed.
      if (n <= 0) {
        close(f.fd);
        f.fd = -1;
        --open_fds;
      } else {
        (f.fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  // After a timeout the child may already have been reaped. Otherwise this blocks until it ends,
  // SIGKILL included.
  if (!ended) waitpid(pid, &status, 0);
  // For example a program ended by SIGKILL (signal 9) gets status 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string env_path(const char* name) {
  if (const char* value = std::getenv(name)) return value;
  // CTest hands the paths over in one file of NAME=path lines.
  const char* list = std::getenv("GRELVANTOR_E2E_PATHS");
  if (!list) return {};
  std::ifstream in(list);
  std::string line;
  const std::string key = std::string(name) + "=";
  while (std::getline(in, line)) {
    // The key ends in '=', so a name that is the start of a longer name matches only its own
    // lines, and the first matching line wins.
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return {};
}

std::string program_path(const std::string& flavour) {
  if (flavour == "serial") return env_path("GRELVANTOR_SERIAL");
  if (flavour == "mpich") return env_path("GRELVANTOR_MPICH");
  if (flavour == "openmpi") return env_path("GRELVANTOR_OPENMPI");
  return {};
}

int available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the affinity mask cannot be read, one CPU is assumed.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

bool mpi_too_slow_here(const std::string& flavour, int processes) {
  return flavour == "mpich" && processes > available_cpus();
}

std::vector<std::string> mpiexec_words(const std::string& flavour, int processes) {
  if (flavour == "mpich") return {"/usr/bin/mpiexec.mpich", "-n", std::to_string(processes)};
  return {"/usr/bin/mpiexec.openmpi", "--allow-run-as-root", "--oversubscribe", "--bind-to", "none",
          "-n", std::to_string(processes)};
}

std::vector<std::string> start_command(const std::string& flavour, int processes,
                                       const std::string& kill_before) {
  std::vector<std::string> argv;
  // A single process runs the program directly, with no launcher and no MPI:1 OMP:1 words.
  if (processes > 1) argv = mpiexec_words(flavour, processes);
  if (!kill_before.empty()) {
    // env comes after the launcher's words, so under mpiexec each started process runs through env
    // with the variable set.
    argv.insert(argv.end(), {"env", "GRELVANTOR_KILL_BEFORE_RENAME=" + kill_before});
  }
  argv.push_back(program_path(flavour));
  if (processes > 1) argv.insert(argv.end(), {"MPI:1", "OMP:1"});
  // For example start_command("mpich", 2) gives /usr/bin/mpiexec.mpich -n 2 <program> MPI:1 OMP:1
  // INP:run.par.
  argv.push_back("INP:run.par");
  return argv;
}

std::set<std::string> rank_lines(const std::string& out) {
  std::set<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("rank ", 0) == 0) lines.insert(line);
  }
  return lines;
}

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The process id and a random number keep names of parallel tests apart. create_directory
    // returns false for a name that exists, so another name is drawn.
    auto candidate = std::filesystem::temp_directory_path() /
                     ("grelvantor-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string with_crlf_line_ends(const std::string& text) {
  std::string converted;
  // The reserve allows for about one line feed in every 16 characters; a longer result simply
  // grows.
  converted.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

}  // namespace grelvantor::testing
