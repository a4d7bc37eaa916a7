// Start-up cost of two builds of the program side by side: each command is
// run over and over, the builds taking turns, and each run's processor time
// (user + system, from the kernel's accounting of the child) and wall time
// are noted. Prints, per command, each build's median, lowest and highest,
// and the ratio of the medians.
//
//   spritedemo_startup RUNS PROGRAM_A PROGRAM_B -- ARGS... [-- ARGS...]...
//
// Each ARGS list is one command, run as PROGRAM_A ARGS and PROGRAM_B ARGS
// with standard input and output on /dev/null.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Sample {
    double cpu_ms, wall_ms;
};

bool run(const std::string& program, const std::vector<std::string>& args, Sample& sample) {
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "spritedemo_startup: %s ended with status %d\n", program.c_str(),
                     WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return false;
    }
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    sample.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    sample.wall_ms = std::chrono::duration<double, std::milli>(end - start).count();
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || std::string(argv[4]) != "--") {
        std::fprintf(stderr, "usage: spritedemo_startup RUNS PROGRAM_A PROGRAM_B -- ARGS... [-- ARGS...]...\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    const std::string programs[2] = {argv[2], argv[3]};
    std::vector<std::vector<std::string>> commands;
    for (int i = 4; i < argc; ++i) {
        if (std::string(argv[i]) == "--")
            commands.emplace_back();
        else
            commands.back().push_back(argv[i]);
    }
    std::printf("%-44s %-3s %9s %9s %9s %9s %9s\n", "command", "", "cpu ms", "lowest", "highest", "wall ms", "ratio");
    for (const auto& args : commands) {
        std::vector<double> cpu[2], wall[2];
        for (int r = 0; r < runs; ++r)
            for (int p = 0; p < 2; ++p) {
                // Taking turns, so that a busy moment falls on both alike.
                Sample s{};
                if (!run(programs[(p + r) % 2], args, s)) return 1;
                cpu[(p + r) % 2].push_back(s.cpu_ms);
                wall[(p + r) % 2].push_back(s.wall_ms);
            }
        std::string name;
        for (const std::string& a : args) name += (name.empty() ? "" : " ") + a;
        if (name.size() > 44) name = name.substr(0, 41) + "...";
        for (int p = 0; p < 2; ++p) {
            const auto [lo, hi] = std::minmax_element(cpu[p].begin(), cpu[p].end());
            std::printf("%-44s %-3s %9.3f %9.3f %9.3f %9.3f", p == 0 ? name.c_str() : "", p == 0 ? "A" : "B",
                        median(cpu[p]), *lo, *hi, median(wall[p]));
            if (p == 0)
                std::printf(" %9.3f\n", median(cpu[0]) / median(cpu[1]));
            else
                std::printf("\n");
        }
    }
    return 0;
}
