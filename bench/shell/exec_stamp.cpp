// Prints "exec <monotonic ns>" and replaces itself with its arguments, so
// the program started gets measured from the exec onwards.
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_exec_stamp program [args...]\n");
        return 2;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("exec %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
    execv(argv[1], argv + 1);
    std::perror("execv");
    return 127;
}
