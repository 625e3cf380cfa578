// Loads a copy of the plug-in by path, asks it to load the stereo engine, and prints every
// loaded library whose name holds "Quellwyn" ("LOADED <path>").
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 3;
    }
    auto load = reinterpret_cast<void (*)(const char*)>(dlsym(plugin, "LoadMediaTransposeEngine"));
    if (!load) return 4;
    load("probe");
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "Quellwyn"))
                std::printf("LOADED %s\n", info->dlpi_name);
            return 0;
        },
        nullptr);
    std::fflush(stdout);
    return 0;
}
