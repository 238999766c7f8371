// Helpers of the robustness tests: those of the tool's tests, with every run
// under a time limit after which the program is ended by SIGALRM (a hang
// shows as that signal).
#ifndef PT_ROBUST_UTIL_H
#define PT_ROBUST_UTIL_H

#include "test_util.h"

namespace pt_robust {

using pt_test::exists;
using pt_test::read_file;
using pt_test::run_result;
using pt_test::temp_dir;
using pt_test::write_file;

// Runs program in folder dir with argv (argv[0] included), standard input
// from /dev/null, for at most seconds.
inline run_result run_in(const std::string& dir, const std::string& program,
                         const std::vector<std::string>& argv, unsigned seconds = 60) {
    pt_test::run_options opt;
    opt.seconds = seconds;
    return pt_test::run_in(dir, program, argv, opt);
}

}  // namespace pt_robust

#endif
