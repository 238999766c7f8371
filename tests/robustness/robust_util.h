// Helpers of the robustness tests: temporary folders, files, and a run of a
// built program in a folder, with standard output and error captured and a
// time limit after which the program is ended by SIGALRM (a hang shows as
// that signal).
#ifndef PT_ROBUST_UTIL_H
#define PT_ROBUST_UTIL_H

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace pt_robust {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents at the end.
class temp_dir {
public:
    temp_dir()
    {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp")
                           + "/pt_robust_XXXXXX";
        if (mkdtemp(&tmpl[0]) == nullptr)
            abort();
        path_ = tmpl;
    }
    ~temp_dir()
    {
        nftw(path_.c_str(),
             [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

private:
    std::string path_;
};

inline void write_file(const std::string &path, const std::string &bytes, mode_t mode = 0644)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
        abort();
    chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string &path)
{
    std::string bytes;
    FILE *f = fopen(path.c_str(), "rb");
    char buf[65536];
    size_t n;
    if (f == nullptr)
        return bytes;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    fclose(f);
    return bytes;
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// How one run ended and what it wrote.
struct run_result {
    int wait_status = -1;
    std::string out;
    std::string err;
    bool exited(int code) const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code; }
    bool signalled() const { return WIFSIGNALED(wait_status); }
    int exit_status() const { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }
    // For failure messages: "exit 2" or "signal 14".
    std::string how() const
    {
        if (WIFEXITED(wait_status))
            return "exit " + std::to_string(WEXITSTATUS(wait_status));
        if (WIFSIGNALED(wait_status))
            return "signal " + std::to_string(WTERMSIG(wait_status));
        return "status " + std::to_string(wait_status);
    }
};

// Runs program in folder dir with argv (argv[0] included), standard input
// from /dev/null, for at most seconds.
inline run_result run_in(const std::string &dir, const std::string &program,
                         const std::vector<std::string> &argv, unsigned seconds = 60)
{
    run_result r;
    temp_dir cap;
    const std::string out_path = cap / "stdout", err_path = cap / "stderr";
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = fork();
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
        umask(022);
        signal(SIGALRM, SIG_DFL);
        alarm(seconds);
        execv(program.c_str(), args.data());
        _exit(127);
    }
    while (waitpid(pid, &r.wait_status, 0) < 0) {
    }
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

}  // namespace pt_robust

#endif
