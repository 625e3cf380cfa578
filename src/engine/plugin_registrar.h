#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine_export.h"

class QWidget;

// The opaque registrar reference that plug-in entry points receive.
struct TavrelPluginRegistrar;
using TavrelPluginRegistrarRef = TavrelPluginRegistrar*;

namespace tavrel::engine {

class BinaryMessenger;
class Engine;
class TextureRegistrar;

// Base of every plug-in object a registrar owns.
class TAVREL_ENGINE_API Plugin {
public:
    virtual ~Plugin() = default;
};

// A top-level window-procedure delegate: a result when it handled the message.
using WindowProcDelegate = std::function<std::optional<intptr_t>(
    void* window, uint32_t message, uintptr_t wparam, intptr_t lparam)>;

// The C++ wrapper of one plug-in's registrar reference (one wrapper per reference).
class TAVREL_ENGINE_API PluginRegistrar {
public:
    static PluginRegistrar* fromRef(TavrelPluginRegistrarRef ref);

    BinaryMessenger* messenger();
    TextureRegistrar* textureRegistrar();
    QWidget* view();
    const std::string& pluginName() const { return _name; }

    int registerTopLevelWindowProcDelegate(WindowProcDelegate delegate);
    void unregisterTopLevelWindowProcDelegate(int id);

    // The registrar owns the plug-in until the engine shuts down.
    void addPlugin(std::unique_ptr<Plugin> plugin);

    PluginRegistrar(Engine* engine, std::string name);
    ~PluginRegistrar();

private:
    friend class Engine;
    Engine* _engine;
    std::string _name;
    std::unique_ptr<TavrelPluginRegistrar> _ref;
};

}  // namespace tavrel::engine
