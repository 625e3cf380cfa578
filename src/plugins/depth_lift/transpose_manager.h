#pragma once

// The handle table: the conversions under the app's handles, and the pool they run on.
// Creations and removals run in call order on one dispatcher thread that the table owns.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/encodable_value.h"
#include "engine/texture_registrar.h"
#include "plugins/depth_lift/thread_pool.h"
#include "plugins/depth_lift/transpose.h"
#include "plugins/depth_lift/transpose_file.h"
#include "plugins/depth_lift/transpose_output.h"

namespace tavrel::depth_lift {

class TransposeManager {
public:
    explicit TransposeManager(engine::TextureRegistrar* registrar);
    // Stops the dispatcher (queued operations are dropped, the running one ends), destroys
    // every conversion, then the pool.
    ~TransposeManager();
    TransposeManager(const TransposeManager&) = delete;
    TransposeManager& operator=(const TransposeManager&) = delete;

    void StartCreateOutput(int64_t handle, engine::EncodableMap arguments,
                           TransposeOutput::ResizeCallback resize);
    void StartCreateFile(int64_t handle, engine::EncodableMap arguments,
                         TransposeFile::FinishCallback finish);
    void StartDispose(int64_t handle);
    void Remove(int64_t handle);

    size_t sizeForTest();

private:
    void enqueue(std::function<void()> operation);
    void dispatchLoop();

    std::mutex _tableMutex;
    std::unique_ptr<ThreadPool> _pool;
    std::unordered_map<int64_t, std::unique_ptr<Transpose>> _table;
    engine::TextureRegistrar* _registrar;

    std::mutex _queueMutex;
    std::condition_variable _queueCv;
    std::deque<std::function<void()>> _queue;
    bool _stopping = false;
    std::thread _dispatcher;
};

}  // namespace tavrel::depth_lift
