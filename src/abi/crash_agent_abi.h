/*
 * Fixes in C the agent's record layout, slot numbers and operation signatures. On 64-bit builds,
 * static asserts pin the layout. C++ then gets the same contract under namespace names, plus a
 * helper that turns a table entry into a typed operation. A caller gets an object from the
 * factory, fills a configuration record for the init slot, and calls each further operation
 * through its slot with the object as first argument.
 */
#ifndef TAVREL_ABI_CRASH_AGENT_ABI_H
#define TAVREL_ABI_CRASH_AGENT_ABI_H

/* What the host and the crash-report agent library agree on: the factory, the 128-byte
   configuration record and the operations reached by their slot in the agent's (and the
   report object's) table of operations. An agent object starts with a pointer to that
   table; every operation takes the object as its first argument. Texts are UTF-16 with a
   terminating zero unless a length is passed. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
// char16_t has the size and alignment of uint_least16_t, so the C and C++ views of every text
// pointer agree.
typedef char16_t TavrelCrashChar16;
#else
typedef uint_least16_t TavrelCrashChar16;
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The C++ constants below take their values from these two macros, so a change here reaches both
// languages.
#define TAVREL_CRASH_AGENT_LIBRARY "client_extension.dll"
#define TAVREL_CRASH_AGENT_FACTORY "CreateFaultixAgent"

// On 64-bit: size at 0, padding0 at 4, ten pointers from 8 (buildNumber at 8 + 9 × 8 = 80), the
// three zero fields at 88, 96 and 104, value112 at 112, the flags at 116 to 122, and zero124 at
// 124, ending at 128.
typedef struct TavrelCrashAgentConfig {
    uint32_t size; /* 128 */
    // Spells out the four bytes that alignment would insert anyway, so handlerPath starts at 8.
    uint32_t padding0;
    const TavrelCrashChar16* handlerPath;
    const TavrelCrashChar16* dataDirectory;
    const TavrelCrashChar16* dataDirectoryCopy;
    const TavrelCrashChar16* applicationId;
    const TavrelCrashChar16* applicationKey;
    const TavrelCrashChar16* version;
    const TavrelCrashChar16* bundleId;
    const TavrelCrashChar16* name1;
    const TavrelCrashChar16* name2;
    const TavrelCrashChar16* buildNumber;
    uint64_t zero88;
    uint64_t zero96;
    uint64_t zero104;
    uint32_t value112;                          /* 5000 */
    uint8_t flag116, flag117, flag118, flag119; /* 1 */
    uint8_t flag120, flag121, flag122;          /* 0 */
    // Fills byte 123, so zero124 sits four-aligned at 124.
    uint8_t padding123;
    uint32_t zero124;
} TavrelCrashAgentConfig;

typedef struct TavrelCrashObject {
    // Each entry is a function pointer held as void*; slot() casts it to the operation type of its
    // index.
    void* const* table;
} TavrelCrashObject;

typedef TavrelCrashObject* (*TavrelCrashFactory)(void);
// The report object passed in has its own table of kReportSlots entries.
typedef void (*TavrelCrashAttachCallback)(TavrelCrashObject* report);

/* Agent slots and their operation types. */
enum {
    TAVREL_CRASH_SLOT_INIT = 2,
    TAVREL_CRASH_SLOT_KEY_VALUE = 7,
    TAVREL_CRASH_SLOT_CALLBACK = 10,
    TAVREL_CRASH_SLOT_SIZE_LIMIT = 13,
    TAVREL_CRASH_SLOT_20 = 20,
    TAVREL_CRASH_SLOT_21 = 21,
    TAVREL_CRASH_SLOT_EXTRA_HANDLER = 28,
    TAVREL_CRASH_SLOT_31 = 31,
    TAVREL_CRASH_SLOT_TAG = 33,
    // The table's length: one past the highest agent slot used, 33.
    TAVREL_CRASH_AGENT_SLOTS = 34
};
// The operation returns a status and reads the record through the pointer.
typedef int32_t (*TavrelCrashInitOp)(TavrelCrashObject*, const TavrelCrashAgentConfig*);
typedef void (*TavrelCrashFlagOp)(TavrelCrashObject*, bool);
typedef void (*TavrelCrashPlainOp)(TavrelCrashObject*);
typedef void (*TavrelCrashExtraHandlerOp)(TavrelCrashObject*, bool, const TavrelCrashChar16*);
typedef void (*TavrelCrashCallbackOp)(TavrelCrashObject*, TavrelCrashAttachCallback, void*);
typedef void (*TavrelCrashSizeLimitOp)(TavrelCrashObject*, bool, uint32_t);
typedef void (*TavrelCrashKeyValueOp)(TavrelCrashObject*, const char*, const char*);
typedef void (*TavrelCrashTagOp)(TavrelCrashObject*, const char*);

/* Report object slot. */
enum { TAVREL_CRASH_REPORT_SLOT_ADD_FILE = 5, TAVREL_CRASH_REPORT_SLOTS = 6 };
// Both texts come with their lengths, so neither needs a terminating zero.
typedef void (*TavrelCrashAddFileOp)(TavrelCrashObject*, uint32_t processId,
                                     const TavrelCrashChar16* name, int32_t nameLength,
                                     const TavrelCrashChar16* path, int32_t pathLength);

#ifdef __cplusplus
}
#endif

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#ifdef __cplusplus
// These checks run only where pointers are 64 bits. The C branch checks the size and one offset.
static_assert(sizeof(TavrelCrashAgentConfig) == 128, "record of 128 bytes");
static_assert(offsetof(TavrelCrashAgentConfig, buildNumber) == 80, "build number at 80");
static_assert(offsetof(TavrelCrashAgentConfig, value112) == 112, "value at 112");
static_assert(offsetof(TavrelCrashAgentConfig, zero124) == 124, "last field at 124");
#else
_Static_assert(sizeof(TavrelCrashAgentConfig) == 128, "record of 128 bytes");
_Static_assert(offsetof(TavrelCrashAgentConfig, value112) == 112, "value at 112");
#endif
#endif

#ifdef __cplusplus
/* C++ names of the same contract, for the host and the stand-in. */
namespace tavrel::host::crash {

inline constexpr const char* kAgentLibrary = TAVREL_CRASH_AGENT_LIBRARY;
inline constexpr const char* kAgentFactory = TAVREL_CRASH_AGENT_FACTORY;
using CrashAgentConfig = TavrelCrashAgentConfig;
using Object = TavrelCrashObject;
using Factory = TavrelCrashFactory;
using AttachCallback = TavrelCrashAttachCallback;
// Same values as the C enum, under C++ names.
inline constexpr int kSlotInit = TAVREL_CRASH_SLOT_INIT;
inline constexpr int kSlot31 = TAVREL_CRASH_SLOT_31;
inline constexpr int kSlot21 = TAVREL_CRASH_SLOT_21;
inline constexpr int kSlot20 = TAVREL_CRASH_SLOT_20;
inline constexpr int kSlotExtraHandler = TAVREL_CRASH_SLOT_EXTRA_HANDLER;
inline constexpr int kSlotCallback = TAVREL_CRASH_SLOT_CALLBACK;
inline constexpr int kSlotSizeLimit = TAVREL_CRASH_SLOT_SIZE_LIMIT;
inline constexpr int kSlotKeyValue = TAVREL_CRASH_SLOT_KEY_VALUE;
inline constexpr int kSlotTag = TAVREL_CRASH_SLOT_TAG;
inline constexpr int kAgentSlots = TAVREL_CRASH_AGENT_SLOTS;
inline constexpr int kReportSlotAddFile = TAVREL_CRASH_REPORT_SLOT_ADD_FILE;
inline constexpr int kReportSlots = TAVREL_CRASH_REPORT_SLOTS;
using InitOp = TavrelCrashInitOp;
using FlagOp = TavrelCrashFlagOp;
using PlainOp = TavrelCrashPlainOp;
using ExtraHandlerOp = TavrelCrashExtraHandlerOp;
using CallbackOp = TavrelCrashCallbackOp;
using SizeLimitOp = TavrelCrashSizeLimitOp;
using KeyValueOp = TavrelCrashKeyValueOp;
using TagOp = TavrelCrashTagOp;
using AddFileOp = TavrelCrashAddFileOp;

// Cast an entry only to the type of the operation at that index. The index must stay below
// kAgentSlots for an agent, or below kReportSlots for a report. No bounds check is made.
template <class Op>
Op slot(Object* object, int index) {
    return reinterpret_cast<Op>(object->table[index]);
}

}  // namespace tavrel::host::crash
#endif

#endif /* TAVREL_ABI_CRASH_AGENT_ABI_H */
