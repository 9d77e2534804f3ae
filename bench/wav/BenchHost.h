// What the WAV benchmarks share: the processor's name, peak memory, wide paths and
// running another program.
#ifndef BENCH_WAV_BENCHHOST_H
#define BENCH_WAV_BENCHHOST_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace benchhost {

inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Runs argv to its end; true when it exits with 0. `quiet`: its standard output is thrown away.
inline bool Spawn(const std::vector<std::string>& args, bool quiet = false) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The peak resident set of this process in kB (VmHWM), or -1.
inline long PeakRssKb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

// The processor's model name from /proc/cpuinfo.
inline std::string Processor() {
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (!f) return "unknown";
    char line[512];
    std::string model = "unknown";
    while (std::fgets(line, sizeof line, f)) {
        const char* colon = std::strchr(line, ':');
        if (std::strncmp(line, "model name", 10) != 0 || colon == nullptr) continue;
        model = colon + 2;
        while (!model.empty() && (model.back() == '\n' || model.back() == ' ')) model.pop_back();
        break;
    }
    std::fclose(f);
    return model;
}

// The first buf.size() bytes of a file (fewer when it is shorter); false when it does not open.
inline bool ReadAll(const std::string& path, std::vector<unsigned char>& buf) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    size_t got = 0;
    for (ssize_t n; got < buf.size() && (n = ::read(fd, buf.data() + got, buf.size() - got)) > 0;)
        got += static_cast<size_t>(n);
    ::close(fd);
    buf.resize(got);
    return true;
}

// The system calls an strace log (`strace -f -qq -o log`) holds between the traced
// program's two getppid() markers, or -1 when the markers are not both there.
inline long SyscallsBetweenMarkers(const std::string& log) {
    FILE* f = std::fopen(log.c_str(), "r");
    if (!f) return -1;
    char line[4096];
    long calls = 0;
    int markers = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strstr(line, "getppid(") != nullptr) {
            ++markers;
            continue;
        }
        if (markers == 1) ++calls;
    }
    std::fclose(f);
    return markers >= 2 ? calls : -1;
}

}  // namespace benchhost

#endif
