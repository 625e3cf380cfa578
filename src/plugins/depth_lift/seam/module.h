#pragma once

// Loading a library by full path from the plug-in's own folder (never through a search path).
#include <string>

namespace tavrel::depth_lift::seam {

class ModuleApi {
public:
    virtual ~ModuleApi() = default;
    // The folder of the plug-in library itself, native form, UTF-8, no trailing separator;
    // empty when it cannot be found.
    virtual std::string ownFolder() = 0;
    // Loads the library at this absolute path; null when it cannot be loaded.
    virtual void* load(const std::string& fullPath) = 0;
    virtual void* symbol(void* module, const char* name) = 0;
    // The native separator between a folder and a file name.
    virtual char separator() const = 0;
};

ModuleApi& moduleApi();
void setModuleApiForTest(ModuleApi* api);

}  // namespace tavrel::depth_lift::seam
