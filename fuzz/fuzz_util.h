// Shared pieces of the fuzz targets: a copy of the input that ends exactly
// where the input ends (so that AddressSanitizer sees any read past it), and
// a standard-error stream that collects the readers' messages in memory.
#ifndef PT_FUZZ_UTIL_H
#define PT_FUZZ_UTIL_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace pt_fuzz {

// Points stderr at a memory stream for the length of one reader call, so
// that its messages can be checked and do not flood the fuzzer's output.
// libFuzzer and the sanitizers keep writing to descriptor 2.
class captured_stderr {
  public:
    captured_stderr() {
        saved_ = stderr;
        mem_ = open_memstream(&buf_, &len_);
        if (mem_ == nullptr)
            abort();
        stderr = mem_;
    }
    ~captured_stderr() {
        finish();
        free(buf_);
    }
    // Restores stderr and returns everything written while captured.
    const std::string& finish() {
        if (mem_ != nullptr) {
            fclose(mem_);
            mem_ = nullptr;
            stderr = saved_;
            text_.assign(buf_, len_);
        }
        return text_;
    }
    captured_stderr(const captured_stderr&) = delete;
    captured_stderr& operator=(const captured_stderr&) = delete;

  private:
    FILE* saved_ = nullptr;
    FILE* mem_ = nullptr;
    char* buf_ = nullptr;
    size_t len_ = 0;
    std::string text_;
};

// Ends the run with a report libFuzzer records as a crash, input saved.
[[noreturn]] inline void fault(const char* what) {
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
}

}  // namespace pt_fuzz

#define FUZZ_CHECK(cond)           \
    do {                           \
        if (!(cond))               \
            pt_fuzz::fault(#cond); \
    } while (0)

namespace pt_fuzz {

// A reader's refusal is one line "<file>:<line>: <what>", the line counted
// from 1.
inline void check_file_line_error(const char* file_name, const std::string& error) {
    const std::string prefix = std::string(file_name) + ":";
    FUZZ_CHECK(error.compare(0, prefix.size(), prefix) == 0);
    size_t i = prefix.size();
    size_t digits = 0;
    while (i < error.size() && error[i] >= '0' && error[i] <= '9')
        i++, digits++;
    FUZZ_CHECK(digits > 0 && error[prefix.size()] != '0');
    FUZZ_CHECK(error.compare(i, 2, ": ") == 0 && error.size() > i + 2);
    FUZZ_CHECK(error.find('\n') == std::string::npos);
}

}  // namespace pt_fuzz

#endif
