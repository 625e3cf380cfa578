// tavrel_sample_machine: makes the sample machine.
//
//   tavrel_sample_machine [--] DIR [PROGRAMS_DIR]
//   tavrel_sample_machine --help
//
// DIR must not exist or be empty. PROGRAMS_DIR holds the sample Windows programs (default:
// the folder "sample" beside this program). An argument beginning with "-" is an option:
// "--help" prints the usage and ends with 0, any other option is refused with the usage
// (exit 64) and makes nothing; "--" ends the options, for a DIR that begins with "-".

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "standins/backend/sample_machine.h"

namespace {

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: tavrel_sample_machine [--] DIR [PROGRAMS_DIR]\n"
                 "       tavrel_sample_machine --help\n"
                 "Makes the sample machine in DIR (which must not exist or be empty): its\n"
                 "launchers, one game per launcher, their folders and registry.\n"
                 "  PROGRAMS_DIR  the sample Windows programs (default: the folder \"sample\"\n"
                 "                beside this program)\n"
                 "  --help        print this text\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> operands;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            usage(stdout);
            return 0;
        } else if (options && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "tavrel_sample_machine: unknown option %s\n", a.c_str());
            usage(stderr);
            return 64;
        } else {
            operands.push_back(a);
        }
    }
    if (operands.empty() || operands.size() > 2) {
        usage(stderr);
        return 64;
    }
    std::string programs;
    if (operands.size() == 2) {
        programs = operands[1];
    } else {
        std::error_code ec;
        programs =
            (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "sample").string();
    }
    const auto r = tavrel::standin::makeSampleMachine(operands[0], programs);
    if (!r.ok) {
        std::fprintf(stderr, "tavrel_sample_machine: %s\n", r.error.c_str());
        return 1;
    }
    std::printf("sample machine made in %s\n", operands[0].c_str());
    return 0;
}
