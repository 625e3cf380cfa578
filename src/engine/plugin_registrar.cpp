/*
 * Wraps the opaque registrar reference that plug-ins receive. Each PluginRegistrar owns one
 * TavrelPluginRegistrar pointing back to it, and forwards the messenger, textures, view,
 * window-procedure delegates and plug-in ownership to its Engine.
 */
#include "engine/plugin_registrar.h"

#include <algorithm>

#include "engine/engine.h"

// The C side of the reference holds only a back pointer, set by the wrapper's constructor, and
// lives exactly as long as the wrapper.
struct TavrelPluginRegistrar {
    tavrel::engine::PluginRegistrar* wrapper = nullptr;
};

namespace tavrel::engine {

PluginRegistrar::PluginRegistrar(Engine* engine, std::string name)
    : _engine(engine), _name(std::move(name)), _ref(std::make_unique<TavrelPluginRegistrar>()) {
    _ref->wrapper = this;
}

PluginRegistrar::~PluginRegistrar() = default;

PluginRegistrar* PluginRegistrar::fromRef(TavrelPluginRegistrarRef ref) {
    return ref ? ref->wrapper : nullptr;
}

BinaryMessenger* PluginRegistrar::messenger() { return _engine->platformMessenger(); }
TextureRegistrar* PluginRegistrar::textureRegistrar() { return _engine->textures(); }
QWidget* PluginRegistrar::view() { return _engine->view(); }

int PluginRegistrar::registerTopLevelWindowProcDelegate(WindowProcDelegate delegate) {
    // Ids count up from the engine's counter; unregistering an id that is not in the list erases
    // nothing.
    int id = _engine->_nextWindowProcId++;
    _engine->_windowProcs.emplace_back(id, std::move(delegate));
    return id;
}

void PluginRegistrar::unregisterTopLevelWindowProcDelegate(int id) {
    auto& procs = _engine->_windowProcs;
    std::erase_if(procs, [id](const auto& p) { return p.first == id; });
}

void PluginRegistrar::addPlugin(std::unique_ptr<Plugin> plugin) {
    // A null plug-in is ignored.
    if (plugin) _engine->_plugins.push_back(std::move(plugin));
}

}  // namespace tavrel::engine
