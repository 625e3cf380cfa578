/*
 * Hosts the engine inside a Win32Window. OnWindowCreated builds the view controller at the client
 * area's size, registers the plug-ins and reparents the engine's view into the window, then leaves
 * showing the window to the engine's next frame. HandleMessage offers each message to the engine
 * before the base class. The controller is released before the window goes.
 */
#include "runner/host/engine_window.h"

#include <memory>

#include "engine/start_marks.h"
#include "platform/seam/host_process.h"
#include "platform/seam/top_windows.h"
#include "runner/window_kit/window_kit.h"

namespace tavrel::host {

platform::HWnd viewWindowHandle(QWidget* view) {
#if defined(_WIN32)
    return view ? static_cast<platform::HWnd>(view->winId()) : 0;
#else
    return platform::hostHandleForView(view);
#endif
}

EngineWindow::EngineWindow(const engine::EngineProject& project) : _project(project) {}

// Released here because the base destructor's CloseWindow reaches only the base OnWindowDestroyed.
EngineWindow::~EngineWindow() { _controller.reset(); }

bool EngineWindow::OnWindowCreated() {
    if (!Win32Window::OnWindowCreated()) return false;
    const platform::Rect32 frame = GetClientArea();
    _controller = std::make_unique<engine::ViewController>(frame.right - frame.left,
                                                           frame.bottom - frame.top, _project);
    // A false result makes OpenWindow fail, so HostMain ends with 1.
    if (!_controller->engine() || !_controller->view()) return false;
    kit::setHostWindow(GetHandle());
    engine::startMark("register plug-ins");
    RegisterPlugins(_controller->engine());
    engine::startMark("plug-ins registered");
    AttachContent(viewWindowHandle(_controller->view()));
    // A video frame reaches the window as the engine made it, without painting the widgets.
    _controller->engine()->setPresentsToWindow(true);
    // The window is shown by the engine's next frame, which forceRedraw below asks for.
    _controller->engine()->setNextFrameCallback([this] { ShowNormal(); });
    // Diagnostics (and the start-up benchmark): one debug line at the first frame drawn
    // while the window is visible, whoever showed it.
    engine::Engine* engine = _controller->engine();
    // Shared with the lambda so every copy of it sees the same flag; the connection's context is
    // the engine, so the connection ends with the engine.
    auto reported = std::make_shared<bool>(false);
    QObject::connect(engine, &engine::Engine::frameComposed, engine, [this, reported] {
        if (*reported || !platform::topWindowsApi().isWindowVisible(GetHandle())) return;
        *reported = true;
        platform::hostProcessApi().outputDebugStringA("first shown frame\n");
        engine::startMark("first shown frame");
    });
    _controller->engine()->forceRedraw();
    return true;
}

void EngineWindow::OnWindowDestroyed() {
    if (_controller) {
        // Moved out first, so _controller is already null while the controller is destroyed and
        // HandleMessage calls arriving meanwhile skip the engine.
        auto controller = std::move(_controller);
        _controller.reset();
        controller.reset();
    }
}

std::intptr_t EngineWindow::HandleMessage(platform::HWnd window, std::uint32_t message,
                                          std::uintptr_t wparam, std::intptr_t lparam) {
    if (_controller && _controller->engine()) {
        // The engine sees each message first; a value it returns is the result, and the base class
        // never sees that message.
        if (const auto handled = _controller->engine()->handleTopLevelWindowProc(
                reinterpret_cast<void*>(window), message, wparam, lparam))
            return *handled;
    }
    if (message == platform::kWM_FONTCHANGE && _controller && _controller->engine())
        _controller->engine()->reloadSystemFonts();
    return Win32Window::HandleMessage(window, message, wparam, lparam);
}

}  // namespace tavrel::host
