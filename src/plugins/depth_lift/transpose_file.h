#pragma once

// A file output: one RGBA picture drawn by the stereo engine and written as a JPEG file.
// The whole conversion is one job on the pool, run inside the constructor.
#include <functional>

#include "plugins/depth_lift/thread_pool.h"
#include "plugins/depth_lift/transpose.h"

namespace tavrel::depth_lift {

class TransposeFile final : public Transpose {
public:
    using FinishCallback = std::function<void(bool result)>;

    // Returns once the job has ended and its finish call has been made.
    TransposeFile(const engine::EncodableMap& arguments, FinishCallback finish, ThreadPool& pool);

    void Reserved() override {}
    void WaitIdle() override;

private:
    void RunJob(const engine::EncodableMap& arguments);

    ThreadPool& _pool;
    bool _waitedIdle = false;
    FinishCallback _finish;
    bool _finished = false;
};

// Encodes packed RGBA rows as a JPEG (quality 70) into a temporary file beside `target` and
// puts it in place of `target`. True only when every step succeeded; otherwise the old file
// is untouched and the temporary file is gone.
bool writeJpegReplacing(const std::string& folder, const std::string& target, const uint8_t* rgba,
                        int width, int height);

}  // namespace tavrel::depth_lift
