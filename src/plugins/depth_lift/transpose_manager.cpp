/*
 * Keeps the conversions under the app's handles and runs their creation and removal on one
 * dispatcher thread, in call order. The Start calls only queue a closure. dispatchLoop pops and
 * runs one closure at a time, holding the table lock while a conversion is built or destroyed.
 * Each conversion runs its Direct3D work on a pool of one worker. The destructor's order matters:
 * the dispatcher stops first, then the conversions go, then the pool their destructors still post
 * to.
 */
#include "plugins/depth_lift/transpose_manager.h"

#include <cstdio>

namespace tavrel::depth_lift {

TransposeManager::TransposeManager(engine::TextureRegistrar* registrar)
    : _pool(std::make_unique<ThreadPool>(1)), _registrar(registrar) {
    try {
        _dispatcher = std::thread([this] { dispatchLoop(); });
    } catch (const std::system_error& e) {
        // Without a dispatcher the manager still exists, but enqueue drops every call.
        std::fprintf(stderr, "depth_lift: TransposeManager: cannot start the dispatcher: %s\n",
                     e.what());
    }
}

TransposeManager::~TransposeManager() {
    {
        std::lock_guard g(_queueMutex);
        _stopping = true;
        _queue.clear();
    }
    _queueCv.notify_all();
    // Joining waits for the running operation, which may itself be waiting on the pool.
    if (_dispatcher.joinable()) _dispatcher.join();
    {
        std::lock_guard g(_tableMutex);
        _table.clear();
    }
    _pool.reset();
}

void TransposeManager::enqueue(std::function<void()> operation) {
    {
        std::lock_guard g(_queueMutex);
        if (_stopping || !_dispatcher.joinable()) {
            std::fputs("depth_lift: TransposeManager: no dispatcher, call dropped\n", stderr);
            return;
        }
        _queue.push_back(std::move(operation));
    }
    _queueCv.notify_one();
}

void TransposeManager::dispatchLoop() {
    for (;;) {
        std::function<void()> operation;
        {
            std::unique_lock g(_queueMutex);
            _queueCv.wait(g, [this] { return _stopping || !_queue.empty(); });
            // Stopping wins over pending work: once _stopping is set, no queued operation runs.
            if (_stopping) return;
            operation = std::move(_queue.front());
            _queue.pop_front();
        }
        try {
            operation();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "depth_lift: TransposeManager: %s\n", e.what());
        }
    }
}

void TransposeManager::StartCreateOutput(int64_t handle, engine::EncodableMap arguments,
                                         TransposeOutput::ResizeCallback resize) {
    enqueue([this, handle, args = std::move(arguments), resize = std::move(resize)]() mutable {
        std::lock_guard g(_tableMutex);
        // A handle already in the table keeps its conversion; the new call is dropped without
        // calling resize.
        if (_table.count(handle)) return;
        _table[handle] =
            std::make_unique<TransposeOutput>(args, std::move(resize), _registrar, *_pool);
        // Only after the constructor, which waited for the job that read the picture.
        GiveBackPicture(args);  // in the texture now
    });
}

void TransposeManager::StartCreateFile(int64_t handle, engine::EncodableMap arguments,
                                       TransposeFile::FinishCallback finish) {
    enqueue([this, handle, args = std::move(arguments), finish = std::move(finish)]() mutable {
        std::lock_guard g(_tableMutex);
        if (_table.count(handle)) return;
        _table[handle] = std::make_unique<TransposeFile>(args, std::move(finish), *_pool);
        GiveBackPicture(args);  // the file is written
    });
}

void TransposeManager::StartDispose(int64_t handle) {
    enqueue([this, handle] { Remove(handle); });
}

void TransposeManager::Remove(int64_t handle) {
    std::lock_guard g(_tableMutex);
    auto it = _table.find(handle);
    if (it == _table.end()) return;
    // The conversion is destroyed while the table lock is held, so other table operations wait
    // until its resources are released.
    std::unique_ptr<Transpose> conversion = std::move(it->second);
    _table.erase(it);
    conversion.reset();
}

size_t TransposeManager::sizeForTest() {
    std::lock_guard g(_tableMutex);
    return _table.size();
}

}  // namespace tavrel::depth_lift
