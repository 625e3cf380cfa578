// A player core with the render interface the output stand-in loads, doing nothing, except
// that the call named by TAVREL_THROWING_CORE ("createClient", "waitEvent" or "renderFree")
// throws, as a core built in C++ may let an exception out of its C functions.
#include <mpv/client.h>
#include <mpv/render.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

void throwIfAsked(const char* call) {
    const char* chosen = std::getenv("TAVREL_THROWING_CORE");
    if (chosen && std::strcmp(chosen, call) == 0)
        throw std::runtime_error(std::string("the core's ") + call + " threw");
}

int client, context;
mpv_event none{};

}  // namespace

extern "C" {

mpv_handle* mpv_create_client(mpv_handle*, const char*) {
    throwIfAsked("createClient");
    return reinterpret_cast<mpv_handle*>(&client);
}
void mpv_destroy(mpv_handle*) {}
int mpv_observe_property(mpv_handle*, uint64_t, const char*, mpv_format) { return 0; }
mpv_event* mpv_wait_event(mpv_handle*, double) {
    throwIfAsked("waitEvent");
    none.event_id = MPV_EVENT_NONE;
    return &none;
}
void mpv_set_wakeup_callback(mpv_handle*, void (*)(void*), void*) {}
int mpv_set_property_string(mpv_handle*, const char*, const char*) { return 0; }
const char* mpv_error_string(int) { return "a fake core's error"; }

int mpv_render_context_create(mpv_render_context** res, mpv_handle*, mpv_render_param*) {
    *res = reinterpret_cast<mpv_render_context*>(&context);
    return 0;
}
void mpv_render_context_set_update_callback(mpv_render_context*, mpv_render_update_fn, void*) {}
uint64_t mpv_render_context_update(mpv_render_context*) { return 0; }
int mpv_render_context_render(mpv_render_context*, mpv_render_param*) { return 0; }
void mpv_render_context_free(mpv_render_context*) { throwIfAsked("renderFree"); }

}  // extern "C"
