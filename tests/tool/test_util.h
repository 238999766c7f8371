// Helpers shared by the tool's and the robustness tests: temporary folders,
// files, and a run of a built program in a folder with its standard output
// and error captured, optionally under a time limit.
#ifndef PT_TEST_UTIL_H
#define PT_TEST_UTIL_H

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pt_test {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents at the end.
struct temp_dir {
    std::string path;
    temp_dir() {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pt_test_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr)
            abort();
        path = buf.data();
    }
    ~temp_dir() {
        nftw(
            path.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
};

inline void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0)
        abort();
    chmod(path.c_str(), mode);
}

inline bool read_file(const std::string& path, std::string* text) {
    FILE* f = fopen(path.c_str(), "rb");
    char buf[4096];
    size_t n;
    if (f == nullptr)
        return false;
    text->clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text->append(buf, n);
    fclose(f);
    return true;
}

inline std::string read_file(const std::string& path) {
    std::string text;
    read_file(path, &text);
    return text;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// How one run of a program ended and what it wrote.
struct run_result {
    int wait_status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
    bool exited(int code) const {
        return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
    }
    bool signalled() const { return WIFSIGNALED(wait_status); }
    int exit_status() const { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }
    // For failure messages: "exit 2" or "signal 14".
    std::string how() const {
        if (WIFEXITED(wait_status))
            return "exit " + std::to_string(WEXITSTATUS(wait_status));
        if (WIFSIGNALED(wait_status))
            return "signal " + std::to_string(WTERMSIG(wait_status));
        return "status " + std::to_string(wait_status);
    }
};

struct run_options {
    mode_t umask_bits = 022;
    long nofile = -1;         // RLIMIT_NOFILE for the run, when >= 0
    unsigned seconds = 0;     // when > 0, the program is ended by SIGALRM after this long
    long address_space = -1;  // RLIMIT_AS for the run, in bytes, when >= 0
    long fsize = -1;          // RLIMIT_FSIZE for the run, in bytes, when >= 0 (SIGXFSZ ignored:
                              // a write beyond it fails with EFBIG, as on a full disk)
};

// A program started in folder dir with argv (argv[0] included), standard
// input from /dev/null, standard output and error captured; wait() collects
// how it ended and what it wrote.
struct started_run {
    pid_t pid = -1;
    temp_dir cap;
    std::string out_path = cap / "stdout", err_path = cap / "stderr";

    started_run(const std::string& dir, const std::string& program,
                const std::vector<std::string>& argv, const run_options& opt = {}) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);

        pid = fork();
        if (pid < 0)
            abort();
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0)
                _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            for (int fd = 3; fd < 256; fd++)
                close(fd);
            umask(opt.umask_bits);
            if (opt.nofile >= 0) {
                // LeakSanitizer needs free descriptors of its own at exit.
                std::string asan = "detect_leaks=0";
                const char* old = getenv("ASAN_OPTIONS");
                if (old != nullptr && *old != '\0')
                    asan = std::string(old) + ":" + asan;
                setenv("ASAN_OPTIONS", asan.c_str(), 1);
                struct rlimit rl;
                if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
                    _exit(126);
                rl.rlim_cur = (rlim_t)opt.nofile;
                if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
                    _exit(126);
            }
            if (opt.fsize >= 0) {
                struct rlimit rl;
                if (getrlimit(RLIMIT_FSIZE, &rl) != 0)
                    _exit(126);
                rl.rlim_cur = (rlim_t)opt.fsize;
                if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
                    _exit(126);
                signal(SIGXFSZ, SIG_IGN);
            }
            if (opt.address_space >= 0) {
                struct rlimit rl;
                if (getrlimit(RLIMIT_AS, &rl) != 0)
                    _exit(126);
                rl.rlim_cur = (rlim_t)opt.address_space;
                if (setrlimit(RLIMIT_AS, &rl) != 0)
                    _exit(126);
            }
            if (opt.seconds > 0) {
                signal(SIGALRM, SIG_DFL);
                alarm(opt.seconds);
            }
            execv(program.c_str(), args.data());
            _exit(127);
        }
    }
    // What the program has written to standard error so far.
    std::string err_so_far() const { return read_file(err_path); }
    run_result wait() {
        run_result r;
        while (waitpid(pid, &r.wait_status, 0) < 0) {
        }
        r.out = read_file(out_path);
        r.err = read_file(err_path);
        return r;
    }
    started_run(const started_run&) = delete;
    started_run& operator=(const started_run&) = delete;
};

// Runs program in folder dir with argv (argv[0] included), standard input
// from /dev/null, standard output and error captured.
inline run_result run_in(const std::string& dir, const std::string& program,
                         const std::vector<std::string>& argv, const run_options& opt = {}) {
    started_run run(dir, program, argv, opt);
    return run.wait();
}

// The names in a folder, "." and ".." left out, sorted.
inline std::vector<std::string> folder_names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent* ent = readdir(d)) {
        std::string n = ent->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace pt_test

#endif
