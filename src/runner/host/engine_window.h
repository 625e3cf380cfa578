#pragma once

// The top-level window that embeds the engine: it creates the engine's view controller,
// registers the plug-ins, makes the engine's view fill the client area and shows the
// window once the engine has drawn its first frame.

#include <memory>
#include <span>

#include "engine/view_controller.h"
#include "runner/host/win32_window.h"

namespace tavrel::host {

class EngineWindow : public Win32Window {
public:
    explicit EngineWindow(const engine::EngineProject& project);
    ~EngineWindow() override;

    engine::ViewController* controller() { return _controller.get(); }

protected:
    std::intptr_t HandleMessage(platform::HWnd window, std::uint32_t message, std::uintptr_t wparam,
                                std::intptr_t lparam) override;
    bool OnWindowCreated() override;
    void OnWindowDestroyed() override;

private:
    engine::EngineProject _project;
    std::unique_ptr<engine::ViewController> _controller;
};

// One plug-in of the hosts: its name at the engine and its registration function; null
// for a plug-in whose library is not built yet, which gets an empty plug-in under its name.
struct HostPlugin {
    const char* name;
    void (*registerWithRegistrar)(TavrelPluginRegistrarRef registrar);
};

// The hosts' plug-ins in their fixed registration order (generated from the build's list).
std::span<const HostPlugin> hostPlugins();

// Calls every plug-in's registration function in that order (generated).
void RegisterPlugins(engine::Engine* engine);

// The window handle of the engine's view.
platform::HWnd viewWindowHandle(QWidget* view);

}  // namespace tavrel::host
