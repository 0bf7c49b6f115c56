/*
 * Starts the driver as a child process, lets a test act on it while it runs, and collects how it
 * ended and what it printed. run_driver opens the output files, has spawn_driver fork and exec,
 * calls the optional callback, then reaps the child and reads the files back. signal_after builds
 * such a callback on wait_for_output, which polls the stdout file. A child can be reaped only
 * once, so the polling must leave its exit status in place for the final wait.
 */
#include "driver_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;

namespace lumetra::testing {

fs::path batch_driver() { return fs::path(LUMETRA_BATCH_BINARY); }

// A file that cannot be opened reads as empty text.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

pid_t spawn_driver(const std::vector<std::string>& args, int out_fd, int err_fd,
                   std::optional<rlim_t> address_space) {
    std::vector<std::string> argv_text = {batch_driver().string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argv_text, which must not change from here on. Both vectors are
    // filled before the fork because allocating memory is not async-signal-safe.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        // Blocked and ignored signals both survive exec, so without this reset the driver could
        // inherit a state in which the test's signals do nothing.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
        // Set in the child, so the test process keeps its own limit.
        if (address_space) {
            const rlimit limit{*address_space, *address_space};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

namespace {

// True once the child has ended, without reaping it: its exit code stays for the final wait.
bool has_ended(pid_t pid) {
    // With WNOHANG, waitid also returns 0 while the child still runs; si_pid then stays zero,
    // which is why the struct starts cleared and the pid is compared.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

}  // namespace

int wait_exit_code(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

DriverOutcome run_driver(const fs::path& dir, const std::vector<std::string>& args,
                         const WhileRunning& while_running, std::optional<rlim_t> address_space) {
    const fs::path out_file = dir / "stdout.txt";
    const fs::path err_file = dir / "stderr.txt";
    const int out_fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = spawn_driver(args, out_fd, err_fd, address_space);
    ::close(out_fd);
    ::close(err_fd);
    DriverOutcome o;
    if (pid < 0) return o;
    // Runs before the wait below, so the pid still belongs to this child even if it has already
    // ended.
    if (while_running) while_running(pid, out_file);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    o.out = read_text(out_file);
    o.err = read_text(err_file);
    return o;
}

bool wait_for_output(pid_t pid, const fs::path& out_file, const std::string& text,
                     std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (contains(read_text(out_file), text)) return true;
        // The child may print and end between the read above and this check, so the file is read
        // once more.
        if (has_ended(pid)) return contains(read_text(out_file), text);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

WhileRunning signal_after(std::string text, std::vector<int> signals, std::chrono::milliseconds gap,
                          bool* sent) {
    return [text = std::move(text), signals = std::move(signals), gap, sent](pid_t pid,
                                                                             const fs::path& out_file) {
        if (!wait_for_output(pid, out_file, text)) return;
        for (std::size_t i = 0; i < signals.size(); ++i) {
            const bool delivered = ::kill(pid, signals[i]) == 0;
            // Only the first signal sets the flag; if the text never comes, it keeps the caller's
            // value.
            if (i == 0 && sent != nullptr) *sent = delivered;
            std::this_thread::sleep_for(gap);
        }
    };
}

}  // namespace lumetra::testing
