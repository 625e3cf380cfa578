#include "engine/engine.h"

#include <QBackingStore>
#include <QChildEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/view_damage.h"

namespace tavrel::engine {

namespace {

std::atomic<Engine*> current{nullptr};

// Frames are composed at most this often; a pass is one render of the widget tree.
constexpr int framePeriodMs = 16;
// Handed-over frames in a row after which the page is let go of (half a second at 60 a second).
constexpr int kPageKeptForFrames = 30;

qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Puts `rect` (device pixels) of the shown frame into the window that shows `view`: written
// into the window's backing store, so that Qt's own later flushes keep it, and flushed. The
// rectangle is opaque (an opaque texture frame with what lies over it blended on top), so
// its rows are copied as they are. False when the window cannot take it now (not exposed, a
// view of another size or scale than the frame, a backing store that is not an image of 32
// bits): the view is then repainted as usual.
bool putIntoWindow(QWidget* view, const QImage& frame, const QRect& rect) {
    QWidget* top = view ? view->window() : nullptr;
    QWindow* window = top ? top->windowHandle() : nullptr;
    QBackingStore* store = top ? top->backingStore() : nullptr;
    if (!window || !store || !window->isExposed() || !view->isVisible() || frame.isNull())
        return false;
    const qreal dpr = frame.devicePixelRatio();
    if (top->devicePixelRatioF() != dpr || frame.size() != view->size() * dpr ||
        !frame.rect().contains(rect))
        return false;
    const QRect logical = QRectF(QPointF(rect.topLeft()) / dpr, QSizeF(rect.size()) / dpr)
                              .toAlignedRect()
                              .translated(view->mapTo(top, QPoint(0, 0)));
    const QRegion region(logical);
    store->beginPaint(region);
    QPaintDevice* device = store->paintDevice();
    auto* image =
        device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    const QPoint at = (QPointF(logical.topLeft()) * dpr).toPoint();
    const bool fits = image && image->depth() == 32 && image->devicePixelRatio() == dpr &&
                      (image->format() == QImage::Format_RGB32 ||
                       image->format() == QImage::Format_ARGB32_Premultiplied) &&
                      image->rect().contains(QRect(at, rect.size()));
    if (fits) {
        const size_t bytes = size_t(rect.width()) * 4;
        for (int y = 0; y < rect.height(); ++y) {
            std::memcpy(image->scanLine(at.y() + y) + size_t(at.x()) * 4,
                        frame.constScanLine(rect.top() + y) + size_t(rect.left()) * 4, bytes);
        }
    }
    store->endPaint();
    if (fits) store->flush(region, window);
    return fits;
}

}  // namespace

// ---- engine ------------------------------------------------------------------------

Engine::Engine(int width, int height, QString assetsDirectory)
    : _view(new QWidget()), _assets(std::move(assetsDirectory)), _clock(&steadyMs) {
    _view->resize(width, height);
    _view->installEventFilter(this);
    _frameTimer.setSingleShot(true);
    connect(&_frameTimer, &QTimer::timeout, this, &Engine::frameDue);
    connect(&_textures, &EngineTextures::frameShown, this, &Engine::textureShown);
    connect(&_textures, &EngineTextures::frameReady, this, &Engine::presentTexture);
    _damage = std::make_unique<ViewDamage>(_view, [this](const QRegion& r) { widgetPainted(r); });
    current.store(this);
}

Engine::~Engine() {
    shutdown();
    _damage.reset();
    Engine* self = this;
    current.compare_exchange_strong(self, nullptr);
    delete _view.data();
}

TavrelPluginRegistrarRef Engine::registrarForPlugin(const std::string& pluginName) {
    auto& slot = _registrars[pluginName];
    if (!slot) slot = std::make_unique<PluginRegistrar>(this, pluginName);
    return slot->_ref.get();
}

void Engine::setNextFrameCallback(std::function<void()> callback) {
    _nextFrame = std::move(callback);
}

void Engine::forceRedraw() { scheduleFrame(); }

void Engine::scheduleFrame() {
    if (_shutDown) return;
    const int wait = _frameNow ? 0 : msUntilFrameDue();
    // A wait that is running ends no later than this one would.
    if (_frameTimer.isActive() && _frameTimer.remainingTime() <= wait) return;
    _frameTimer.start(wait);
}

void Engine::setFrameClock(std::function<qint64()> nowMs) {
    _clock = nowMs ? std::move(nowMs) : std::function<qint64()>(&steadyMs);
}

int Engine::msUntilFrameDue() const {
    // Nothing has been shown yet: the first frame is not held back by a period.
    if (_frames == 0) return 0;
    const qint64 wait = _lastFrameAt + framePeriodMs - _clock();
    return int(std::clamp<qint64>(wait, 0, framePeriodMs));
}

void Engine::composeSoon() {
    if (_shutDown) return;
    _frameNow = true;
    _frameTimer.start(0);  // replaces a paced wait that is running
}

void Engine::frameDue() {
    // The timer may fire before the pacing clock has moved on (a clock of its own).
    if (const int wait = _frameNow ? 0 : msUntilFrameDue(); wait > 0) {
        _frameTimer.start(wait);
        return;
    }
    _frameNow = false;
    compose();
}

void Engine::reloadSystemFonts() {
    QEvent change(QEvent::ApplicationFontChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    scheduleFrame();
}

std::optional<intptr_t> Engine::handleTopLevelWindowProc(void* window, uint32_t message,
                                                         uintptr_t wparam, intptr_t lparam) {
    auto procs = _windowProcs;  // a delegate may unregister itself
    for (const auto& [id, proc] : procs) {
        if (!proc) continue;
        if (auto result = proc(window, message, wparam, lparam)) return result;
    }
    return std::nullopt;
}

bool Engine::hasContent() const {
    if (!_view) return false;
    for (QObject* child : _view->children()) {
        if (child->isWidgetType()) return true;
    }
    return false;
}

bool Engine::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _view && !_composing && !_syncing) {
        switch (event->type()) {
        case QEvent::Paint:
            widgetPainted(static_cast<QPaintEvent*>(event)->region());
            break;
        case QEvent::ChildAdded:
        case QEvent::ChildRemoved:
        case QEvent::Resize:
        case QEvent::LayoutRequest:
            scheduleFrame();
            break;
        case QEvent::Show:
            // The window has just appeared: its first visible frame does not wait out
            // the period since the last hidden one.
            if (hasContent()) composeSoon();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void Engine::widgetPainted(const QRegion& region) {
    if (_composing || _syncing || _shutDown) return;
    // The repaint of a texture that was shown by a direct write already is no change (it is
    // still drawn again by the next pass). A view whose window takes the engine's frames
    // repaints only for a change (its video view does not repaint for a presented frame):
    // the controls over the video changed, and the frames after it must carry them.
    if (!_presentsToWindow && !_presented.isEmpty() && (region - _presented).isEmpty()) return;
    scheduleFrame();
}

void Engine::bringWindowPaintForward() {
    QWidget* top = _view->window();
    if (!top->isVisible()) return;
    _syncing = true;
    _damage->setQuiet(true);
    QCoreApplication::sendPostedEvents(top, QEvent::UpdateRequest);
    _damage->setQuiet(false);
    _syncing = false;
}

namespace {

// `region` (logical) in device pixels at an integral ratio.
QRegion scaledRegion(const QRegion& region, int scale) {
    if (scale == 1) return region;
    QRegion out;
    for (const QRect& r : region) out += QRect(r.topLeft() * scale, r.size() * scale);
    return out;
}

// Makes `region` of `page` transparent, row by row.
void clearRegion(QImage& page, const QRegion& region) {
    if (region == QRegion(page.rect())) {
        page.fill(Qt::transparent);
        return;
    }
    for (const QRect& r : region) {
        const size_t bytes = size_t(r.width()) * 4;
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memset(page.scanLine(y) + size_t(r.left()) * 4, 0, bytes);
    }
}

// A region of more rectangles than this is rendered as its bounding rectangle.
constexpr int maxPassRects = 32;

// Moves the pixels of `rect` of `page` by `by`, as Qt scrolls a viewport by a copy: what
// leaves the rectangle is lost, what comes in at the other edge keeps its old pixels (the
// pass renders it).
void shiftPixels(QImage& page, const QRect& rect, QPoint by) {
    const QRect to = rect & rect.translated(by);
    if (to.isEmpty() || by.isNull()) return;
    const QRect from = to.translated(-by);
    const size_t bytes = size_t(to.width()) * 4;
    const auto row = [&](int i) {
        std::memmove(page.scanLine(to.top() + i) + size_t(to.left()) * 4,
                     page.constScanLine(from.top() + i) + size_t(from.left()) * 4, bytes);
    };
    // Rows are taken before they are written over.
    if (by.y() > 0) {
        for (int i = to.height() - 1; i >= 0; --i) row(i);
    } else {
        for (int i = 0; i < to.height(); ++i) row(i);
    }
}

}  // namespace

QRegion Engine::passRegion(bool whole, std::vector<std::pair<QRect, QPoint>>* shifts) {
    // Taken every pass, so that what a whole pass covered does not come again.
    std::vector<ViewDamage::Shift> moved;
    QRegion changed = _damage->take(&moved);
    shifts->clear();
    const QRegion all(_page.rect());
    const qreal dpr = _page.devicePixelRatio();
    const int scale = int(dpr);
    QWindow* window = _view->window()->windowHandle();
    // The changes are known while Qt paints the view into its window: shown and exposed.
    const bool tracked =
        _view->isVisible() && window && window->isExposed() && scale >= 1 && qreal(scale) == dpr;
    // A stereo layer draws its content elsewhere than its widgets' paints say, and a texture
    // that is drawn (scaled, clipped, translucent) has no place the pass knows.
    const bool layered = _lastScene && !_lastScene->children().empty();
    const bool wholeNow = whole || _wholeNext || !tracked || layered || !_composedTextures.empty();
    _wholeNext = !tracked;
    if (wholeNow) return all;
    // What of the view lies outside its window (clipped by a widget it sits in) Qt does not
    // paint, and so never names: it is rendered every pass.
    QRect inWindow = _view->rect();
    QPoint at;
    for (const QWidget* w = _view; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        at += w->pos();
        inWindow &= w->parentWidget()->rect().translated(-at);
    }
    changed += QRegion(_view->rect()) - inWindow;
    QRegion device = scaledRegion(changed, scale) & all;
    // A scrolled content's pixels are moved in the page, and only the strip that came in is
    // rendered. A move over a texture's hole would take the hole along: such a pass renders
    // the moved rectangles instead.
    bool overHole = false;
    for (const ViewDamage::Shift& s : moved) {
        const QRect rect = QRect(s.rect.topLeft() * scale, s.rect.size() * scale) & _page.rect();
        for (const auto& [id, hole] : _directTextures) overHole = overHole || rect.intersects(hole);
        shifts->emplace_back(rect, s.by * scale);
    }
    if (overHole) {
        for (const auto& [rect, by] : *shifts) device += rect;
        shifts->clear();
    }
    if (device.rectCount() > maxPassRects) device = device.boundingRect();
    // A texture left as a hole is rendered whole or not at all: a hole is only made where the
    // frame covers every pixel of what the pass draws.
    for (const auto& [id, rect] : _directTextures) {
        if (device.intersects(rect)) device += rect;
    }
    return device & all;
}

bool Engine::keepUntouched(const QRegion& rendered,
                           std::vector<EngineTextures::Placement>& placed) {
    std::vector<EngineTextures::Placement> kept;
    for (const auto& [id, rect] : _directTextures) {
        if (rendered.intersects(rect)) continue;
        for (const auto& p : placed) {
            if (p.id == id) return false;
        }
        kept.push_back(EngineTextures::Placement{id, rect});
    }
    placed.insert(placed.end(), kept.begin(), kept.end());
    return true;
}

void Engine::compose() {
    if (_shutDown || !hasContent()) return;
    // The period runs from the start of a pass, so a pass of a few milliseconds still leaves
    // the next one its place a period later.
    const qint64 startedAt = _clock();
    bringWindowPaintForward();
    // Rendering into an image works for a hidden view too, which lets the host keep its
    // window invisible until the first frame with app content. The page is kept from pass
    // to pass and only what changed is rendered into it again; the shown frame is made from
    // it.
    const qreal dpr = _view->devicePixelRatioF();
    const QSize size = _view->size() * dpr;
    bool whole = false;
    if (_page.size() != size || _page.devicePixelRatio() != dpr) {
        _page = QImage(size, QImage::Format_ARGB32_Premultiplied);
        _page.setDevicePixelRatio(dpr);
        whole = true;
    }
    std::vector<std::pair<QRect, QPoint>> shifts;
    QRegion region = passRegion(whole, &shifts);
    // What of the page changes beside what is rendered: the moved pixels.
    QRegion moved;
    for (const auto& [rect, by] : shifts) {
        shiftPixels(_page, rect, by);
        moved += rect;
    }
    SceneBuilder builder;
    std::vector<EngineTextures::Placement> direct;
    for (;;) {
        const bool all = region == QRegion(_page.rect());
        clearRegion(_page, region);
        std::vector<EngineTextures::Placement> placed;
        {
            _composing = true;
            _damage->setIgnoring(true);
            SceneBuilder::ActiveScope scope(&builder);
            _textures.beginPass(&_page);
            if (all) {
                _view->render(&_page, QPoint(), QRegion(), QWidget::DrawChildren);
            } else if (!region.isEmpty()) {
                const int scale = int(dpr);
                QRegion logical;
                for (const QRect& r : region)
                    logical += QRect(r.topLeft() / scale, r.size() / scale);
                // The region is drawn from the target offset on: its own top left.
                _view->render(&_page, logical.boundingRect().topLeft(), logical,
                              QWidget::DrawChildren);
            }
            placed = _textures.endPass();
            _damage->setIgnoring(false);
            _composing = false;
        }
        if (all || keepUntouched(region, placed)) {
            direct = keepPlacements(std::move(placed));
            break;
        }
        // A texture left untouched was also drawn somewhere new: drawn twice, it is composed,
        // which the whole page shows right.
        region = QRegion(_page.rect());
    }
    _passRegion = region;
    const QRegion changedInPage = region + moved;
    _textures.showComposed(_page, direct, &changedInPage);
    _lastScene = builder.build();
    _presented = QRegion();
    // The pass's frame carries the newest frame of each texture written directly (those that
    // came in while it was due were left to it) under the widgets as they are now.
    if (_presentsToWindow) {
        for (const auto& [id, rect] : _directTextures) presentFrame(id, rect);
    }
    frameShown(startedAt);
}

void Engine::frameShown(qint64 startedAt) {
    _lastFrameAt = startedAt;
    ++_frames;
    if (auto callback = std::move(_nextFrame)) {
        _nextFrame = nullptr;
        callback();
    }
    emit frameComposed();
}

std::vector<EngineTextures::Placement> Engine::keepPlacements(
    std::vector<EngineTextures::Placement> placed) {
    _directTextures.clear();
    _composedTextures.clear();
    std::vector<EngineTextures::Placement> direct;
    for (auto& p : placed) {
        // A texture drawn twice is composed: one rectangle cannot take both.
        const bool twice = _directTextures.count(p.id) ||
                           std::find(_composedTextures.begin(), _composedTextures.end(), p.id) !=
                               _composedTextures.end();
        if (!p.deviceRect.isNull() && !twice) {
            _directTextures[p.id] = p.deviceRect;
            direct.push_back(p);
        } else {
            _directTextures.erase(p.id);
            std::erase_if(direct, [&](const auto& d) { return d.id == p.id; });
            _composedTextures.push_back(p.id);
        }
    }
    return direct;
}

void Engine::presentTexture(qint64 textureId) {
    if (_shutDown || _frameTimer.isActive()) return;  // a pass is coming
    // A frame written into the shown frame was counted by textureShown.
    if (_directTextures.count(textureId) && _textures.frameInShown(textureId)) return;
    if (_directTextures.count(textureId) ||
        std::find(_composedTextures.begin(), _composedTextures.end(), textureId) !=
            _composedTextures.end()) {
        scheduleFrame();
    }
}

bool Engine::presentFrame(qint64 textureId, const QRect& rect) {
    const EngineTextures::ShownFrame shown = _textures.shownFrameOf(textureId);
    if (shown.serial == 0 || !putIntoWindow(_view, shown.frame, rect)) return false;
    _textures.markPresented(textureId, shown.serial);
    return true;
}

void Engine::textureShown(qint64 textureId) {
    // The raster thread wrote the frame into the shown frame; the view is not rendered again.
    if (_shutDown) return;
    auto it = _directTextures.find(textureId);
    if (_frameTimer.isActive()) {
        // A pass is due: what is over the texture may have changed, so the frame is not put
        // into the window now. The pass puts it, with the widgets as they are then.
        if (_presentsToWindow && it != _directTextures.end()) {
            const EngineTextures::ShownFrame shown = _textures.shownFrameOf(textureId);
            _textures.markPresented(textureId, shown.serial);
        }
        return;
    }
    if (it == _directTextures.end()) return;
    const QRect r = it->second;
    qreal dpr = lastFrame().devicePixelRatio();
    _presented += QRectF(QPointF(r.topLeft()) / dpr, QSizeF(r.size()) / dpr).toAlignedRect();
    // The window shows the frame as the engine made it: one put of its rectangle, and no
    // widget painted for it. What a pass made meanwhile is left to the repaint.
    if (_presentsToWindow && !_textures.framePresented(textureId)) presentFrame(textureId, r);
    // Handed-over frames shown as they are for a while (a video over the whole view, nothing
    // over it): the page is not needed until the next pass, which then renders it whole. Its
    // 8 MB at 1080p are let go rather than kept beside the frames in flight; waiting for a
    // run of frames keeps a pass now and then from making a new page each time.
    if (_textures.handedOverFramesInARow() >= kPageKeptForFrames && !_page.isNull())
        _page = QImage();
    frameShown(_clock());
}

void Engine::shutdown() {
    if (_shutDown) return;
    _shutDown = true;
    _frameTimer.stop();
    _nextFrame = nullptr;
    // Plug-in destructors may unregister textures and wait for the completions, which
    // the raster thread still delivers here. Last registered goes first.
    while (!_plugins.empty()) _plugins.pop_back();
    _windowProcs.clear();
    _messenger.shutdown();
    _textures.stop();
}

Engine* currentEngine() { return current.load(); }

unsigned monitorDpi(const QScreen* screen) {
    if (!screen) screen = QGuiApplication::primaryScreen();
    qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    return unsigned(96 * ratio);
}

}  // namespace tavrel::engine
