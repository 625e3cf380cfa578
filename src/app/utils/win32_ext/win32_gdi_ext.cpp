#include "utils/win32_ext/win32_gdi_ext.h"

#include <mutex>

namespace tavrel {

namespace {
struct Binding {
    platform::IconsGdiApi* owner = nullptr;
    platform::GetBitmapBitsProc proc = nullptr;
};
}  // namespace

std::int32_t GetBitmapBits(platform::HBitmap bitmap, std::int32_t count, void* bits) {
    static std::mutex lock;
    static Binding binding;
    platform::GetBitmapBitsProc proc = nullptr;
    {
        // The binding belongs to the service it was looked up in; a test that swaps the
        // service gets its own look-up.
        std::lock_guard guard(lock);
        platform::IconsGdiApi& api = platform::iconsGdiApi();
        if (binding.owner != &api || binding.proc == nullptr) {
            binding.owner = &api;
            binding.proc = reinterpret_cast<platform::GetBitmapBitsProc>(
                api.lookupProc("gdi32.dll", "GetBitmapBits"));
        }
        proc = binding.proc;
    }
    return proc ? proc(bitmap, count, bits) : 0;
}

}  // namespace tavrel
