// The Linux module backend: the plug-in's own folder from dladdr, libraries by absolute path.
#include <dlfcn.h>

#include "plugins/depth_lift/seam/module.h"

namespace tavrel::depth_lift::seam {
namespace {

// Exists only to give dladdr an address inside this library, so the file it reports is the plug-in
// itself.
int anchor = 0;

class DlModuleApi final : public ModuleApi {
public:
    std::string ownFolder() override {
        Dl_info info{};
        if (!dladdr(&anchor, &info) || !info.dli_fname) return {};
        std::string path = info.dli_fname;
        if (path.empty() || path.front() != '/') return {};
        size_t slash = path.rfind('/');
        // "/lib/x.so" gives "/lib"; "/x.so" has its slash at 0 and gives "/". A relative name has
        // already been refused with an empty folder.
        return slash == 0 ? std::string("/") : path.substr(0, slash);
    }
    void* load(const std::string& fullPath) override {
        if (fullPath.empty() || fullPath.front() != '/') return nullptr;
        // RTLD_NOW resolves all symbols at load, so a missing one fails here rather than at a
        // later call.
        return dlopen(fullPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    void* symbol(void* module, const char* name) override {
        return module ? dlsym(module, name) : nullptr;
    }
    char separator() const override { return '/'; }
};

}  // namespace

ModuleApi& backendModuleApi() {
    static DlModuleApi api;
    return api;
}

}  // namespace tavrel::depth_lift::seam
