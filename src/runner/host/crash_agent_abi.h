#pragma once

// What the host and the crash-report agent library agree on: the factory, the 128-byte
// configuration record and the operations reached by their slot in the agent's (and the
// report object's) table of operations. An agent object starts with a pointer to that
// table; every operation takes the object as its first argument.

#include <cstddef>
#include <cstdint>

namespace tavrel::host::crash {

inline constexpr const char* kAgentLibrary = "client_extension.dll";
inline constexpr const char* kAgentFactory = "CreateFaultixAgent";

struct CrashAgentConfig {
    std::uint32_t size;  // 128
    std::uint32_t padding0;
    const char16_t* handlerPath;
    const char16_t* dataDirectory;
    const char16_t* dataDirectoryCopy;
    const char16_t* applicationId;
    const char16_t* applicationKey;
    const char16_t* version;
    const char16_t* bundleId;
    const char16_t* name1;
    const char16_t* name2;
    const char16_t* buildNumber;
    std::uint64_t zero88;
    std::uint64_t zero96;
    std::uint64_t zero104;
    std::uint32_t value112;  // 5000
    std::uint8_t flag116, flag117, flag118, flag119;  // 1
    std::uint8_t flag120, flag121, flag122;  // 0
    std::uint8_t padding123;
    std::uint32_t zero124;
};
static_assert(sizeof(void*) != 8 || sizeof(CrashAgentConfig) == 128);
static_assert(sizeof(void*) != 8 || offsetof(CrashAgentConfig, buildNumber) == 80);
static_assert(sizeof(void*) != 8 || offsetof(CrashAgentConfig, value112) == 112);
static_assert(sizeof(void*) != 8 || offsetof(CrashAgentConfig, zero124) == 124);

struct Object {
    void* const* table;
};

using Factory = Object* (*)();
using AttachCallback = void (*)(Object* report);

// Agent slots and their operation types.
inline constexpr int kSlotInit = 2;
using InitOp = std::int32_t (*)(Object*, const CrashAgentConfig*);
inline constexpr int kSlot31 = 31;
inline constexpr int kSlot21 = 21;
inline constexpr int kSlot20 = 20;
using FlagOp = void (*)(Object*, bool);
using PlainOp = void (*)(Object*);
inline constexpr int kSlotExtraHandler = 28;
using ExtraHandlerOp = void (*)(Object*, bool, const char16_t*);
inline constexpr int kSlotCallback = 10;
using CallbackOp = void (*)(Object*, AttachCallback, void*);
inline constexpr int kSlotSizeLimit = 13;
using SizeLimitOp = void (*)(Object*, bool, std::uint32_t);
inline constexpr int kSlotKeyValue = 7;
using KeyValueOp = void (*)(Object*, const char*, const char*);
inline constexpr int kSlotTag = 33;
using TagOp = void (*)(Object*, const char*);
inline constexpr int kAgentSlots = 34;

// Report object slot.
inline constexpr int kReportSlotAddFile = 5;
using AddFileOp = void (*)(Object*, std::uint32_t processId, const char16_t* name, std::int32_t nameLength,
                           const char16_t* path, std::int32_t pathLength);
inline constexpr int kReportSlots = 6;

template <class Op>
Op slot(Object* object, int index) {
    return reinterpret_cast<Op>(object->table[index]);
}

}  // namespace tavrel::host::crash
