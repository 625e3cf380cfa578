#pragma once

// The running program: its executable path (GetModuleFileNameW of the main module) and the
// texts of its version resource's string table (CompanyName, ProductName, ...). On Linux the
// host supplies its version data at start (platform/linux/machine.h, setHostVersionData).

#include <cstdint>
#include <string>

namespace tavrel::platform {

class ProgramApi {
public:
    virtual ~ProgramApi() = default;

    // Units copied without the NUL; `size` when the path was cut; 0 on failure.
    virtual std::uint32_t getModuleFileNameW(std::uintptr_t module, char16_t* buffer,
                                             std::uint32_t size) = 0;
    // False when the program has no version resource or the resource lacks `name`.
    virtual bool queryVersionString(const char16_t* name, std::u16string* value) = 0;
};

ProgramApi& programApi();
void setProgramApiForTest(ProgramApi* api);
ProgramApi& systemProgramApi();

}  // namespace tavrel::platform
