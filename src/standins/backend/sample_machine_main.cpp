// tavrel_sample_machine: makes the sample machine.
//
//   tavrel_sample_machine DIR [PROGRAMS_DIR]
//
// DIR must not exist or be empty. PROGRAMS_DIR holds the sample Windows programs (default:
// the folder "sample" beside this program).

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "standins/backend/sample_machine.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: tavrel_sample_machine DIR [PROGRAMS_DIR]\n");
        return 64;
    }
    std::string programs;
    if (argc == 3) {
        programs = argv[2];
    } else {
        std::error_code ec;
        programs =
            (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "sample").string();
    }
    const auto r = tavrel::standin::makeSampleMachine(argv[1], programs);
    if (!r.ok) {
        std::fprintf(stderr, "tavrel_sample_machine: %s\n", r.error.c_str());
        return 1;
    }
    std::printf("sample machine made in %s\n", argv[1]);
    return 0;
}
