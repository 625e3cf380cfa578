/*
 * Converts one RGBA picture into a JPEG file through the stereo engine, running every Direct3D
 * step as a single job on the shared pool. The constructor posts RunJob and blocks until it ends,
 * so the borrowed argument map, and the picture bytes RunJob reads in place, stay alive for the
 * whole job. RunJob checks the arguments and save path, builds a device, and uploads and renders
 * the picture. It copies the result into a CPU-readable texture and hands the rows to
 * writeJpegReplacing. That function streams the encoder's output through a buffering Sink into a
 * temporary file and swaps it in only when every step succeeded.
 */
#include "plugins/depth_lift/transpose_file.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "plugins/depth_lift/media_transpose.h"
#include "plugins/depth_lift/save_path.h"
#include "plugins/depth_lift/seam/files.h"
#include "plugins/depth_lift/seam/gpu.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace tavrel::depth_lift {
namespace {

// The encoder hands over a few dozen bytes at a time; the file gets them in large writes.
struct Sink {
    // Pending bytes go to the file once they reach 64 KiB; a 1 MB JPEG then takes about 16 writes
    // rather than one per encoder callback.
    static constexpr size_t kChunk = 64 * 1024;
    seam::FileApi& files;
    seam::FileHandle file;
    // Cleared by the first failed write; from then on incoming bytes are dropped, and
    // writeJpegReplacing reads it to refuse the file.
    bool ok = true;
    std::vector<uint8_t> pending;

    // pending is emptied even when the write fails or is skipped, so the buffer never grows past
    // one chunk after a failure.
    void drain() {
        if (ok && !pending.empty() && !files.write(file, pending.data(), pending.size()))
            ok = false;
        pending.clear();
    }
};

// The encoder's callback has no way to report failure, so failure is recorded in the sink instead.
void writeChunk(void* context, void* data, int size) {
    auto* sink = static_cast<Sink*>(context);
    if (!sink->ok || size <= 0) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    sink->pending.insert(sink->pending.end(), bytes, bytes + size);
    if (sink->pending.size() >= Sink::kChunk) sink->drain();
}

}  // namespace

bool writeJpegReplacing(const std::string& folder, const std::string& target, const uint8_t* rgba,
                        int width, int height) {
    seam::FileApi& files = seam::fileApi();
    std::string temporary;
    // The temporary file is made in the target's folder; temporary receives its name for the later
    // replace or remove.
    seam::FileHandle file = files.createTemporaryIn(folder, temporary);
    if (file == seam::kNoFile) {
        std::fputs("depth_lift: TransposeFile: cannot create a file in the folder\n", stderr);
        return false;
    }
    Sink sink{files, file, true, {}};
    // Room for one chunk plus a small margin, so the buffer seldom reallocates while filling.
    sink.pending.reserve(Sink::kChunk + 256);
    // Four components per pixel, rows packed width * 4 bytes apart, at quality 70; a zero return
    // means the encoding failed.
    const bool encoded = stbi_write_jpg_to_func(writeChunk, &sink, width, height, 4, rgba, 70) != 0;
    // Writes the last partial chunk, which the callback leaves below 64 KiB.
    sink.drain();
    bool ok = encoded && sink.ok;
    if (!ok) std::fputs("depth_lift: TransposeFile: writing the file failed\n", stderr);
    if (ok && !files.flush(file)) {
        std::fputs("depth_lift: TransposeFile: flushing the file failed\n", stderr);
        ok = false;
    }
    // The file is closed on every path, also after a failure, so it can be removed; a close
    // failure is printed only when nothing failed before it.
    if (!files.close(file)) {
        if (ok) std::fputs("depth_lift: TransposeFile: closing the file failed\n", stderr);
        ok = false;
    }
    if (ok && !files.replace(temporary, target)) {
        std::fputs("depth_lift: TransposeFile: replacing the target failed\n", stderr);
        ok = false;
    }
    // On any failure the temporary file is deleted and the target keeps its old contents.
    if (!ok) files.remove(temporary);
    return ok;
}

TransposeFile::TransposeFile(const engine::EncodableMap& arguments, FinishCallback finish,
                             ThreadPool& pool)
    : _pool(pool), _finish(std::move(finish)) {
    // arguments is captured by reference; the wait below keeps the caller's map alive until the
    // job ends. Wait aborts on a pool worker, so this constructor has to run on another thread.
    auto done = _pool.TryPost([this, &arguments] { RunJob(arguments); });
    if (done)
        _pool.Wait(*done);
    else
        std::fputs("depth_lift: TransposeFile: the pool has stopped\n", stderr);
    // A job that ended without its finish call (a failure it did not expect) still reports.
    if (!_finished && _finish) _finish(false);
    _finished = true;
}

void TransposeFile::WaitIdle() {
    // Only the first call waits; later calls return at once.
    if (_waitedIdle) return;
    _waitedIdle = true;
    // An empty task queued behind everything posted earlier: with the manager's one worker, its
    // end means every earlier job has ended.
    auto done = _pool.Post([] {});
    _pool.Wait(done);
}

void TransposeFile::RunJob(const engine::EncodableMap& arguments) {
    seam::GpuApi& gpu = seam::gpuApi();
    bool result = false;
    int64_t width = 1, height = 1;
    const std::vector<uint8_t>* picture = nullptr;  // lives in the argument map
    std::string savePath;
    try {
        width = GetSideArgument(arguments, "width");
        height = GetSideArgument(arguments, "height");
        picture = &DataArgumentOf(arguments);
        savePath = GetSavePathArgument(arguments);
    } catch (const ArgumentError& e) {
        std::fprintf(stderr, "depth_lift: TransposeFile: %s\n", e.what());
        // Marked before the callback, so the constructor does not report a second time.
        _finished = true;
        if (_finish) _finish(false);
        return;
    }

    seam::GpuRef device, context, source, sourceView, target, targetView, staging;
    torvin::IMediaTranspose* transpose = nullptr;
    SavePath where;
    std::string fault;
    // Each failure returns from this lambda with result still false, so the cleanup and the single
    // finish call below run on every path. An empty save path returns at once: no device is made
    // and the job reports false.
    [&] {
        if (savePath.empty()) return;
        // Splits the path into folder and target in the platform's path form; fault receives the
        // reason for a refusal.
        if (!splitSavePath(savePath, nativePathForm(), where, fault)) {
            std::fprintf(stderr, "depth_lift: TransposeFile: save path refused: %s\n",
                         fault.c_str());
            return;
        }
        seam::FileApi& files = seam::fileApi();
        if (!files.folderExists(where.folder)) {
            std::fputs("depth_lift: TransposeFile: save path refused: no such folder\n", stderr);
            return;
        }
        if (files.isFolder(where.target)) {
            std::fputs("depth_lift: TransposeFile: save path refused: a folder\n", stderr);
            return;
        }
        uint32_t level = 0;
        if (seam::failed(
                gpu.createDevice(nullptr, nullptr, 0, device.put(), &level, context.put())) ||
            !device || !context) {
            std::fputs("Failed to create D3D11 device\n", stderr);
            return;
        }
        // A picture shorter than its size says is no picture.
        const bool complete = picture->size() >= size_t(width) * size_t(height) * 4;
        seam::TextureDesc desc{};
        desc.width = uint32_t(width);
        desc.height = uint32_t(height);
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = TAVREL_DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.sampleCount = 1;
        desc.usage = TAVREL_D3D11_USAGE_DEFAULT;
        desc.bindFlags = TAVREL_D3D11_BIND_SHADER_RESOURCE;
        // A short or empty picture creates the source texture without initial contents. The row
        // pitch is width * 4, at most 65536 bytes for the largest side.
        seam::SubresourceData init{complete && !picture->empty() ? picture->data() : nullptr,
                                   uint32_t(width * 4)};
        if (seam::failed(gpu.createTexture2D(device.get(), desc, &init, source.put()))) {
            std::fputs("Failed to create texture\n", stderr);
            return;
        }
        if (seam::failed(gpu.createShaderResourceView(
                device.get(), source.get(), TAVREL_DXGI_FORMAT_R8G8B8A8_UNORM, sourceView.put()))) {
            std::fputs("Failed to create shader resource view\n", stderr);
            return;
        }
        // The target reuses the source's description and adds render-target binding and sharing,
        // so both textures have the same size and format.
        desc.bindFlags = TAVREL_D3D11_BIND_SHADER_RESOURCE | TAVREL_D3D11_BIND_RENDER_TARGET;
        desc.miscFlags = TAVREL_D3D11_RESOURCE_MISC_SHARED;
        if (seam::failed(gpu.createTexture2D(device.get(), desc, nullptr, target.put()))) {
            std::fputs("Failed to create texture\n", stderr);
            return;
        }
        if (seam::failed(
                gpu.createRenderTargetView(device.get(), target.get(), targetView.put()))) {
            std::fputs("Failed to create render target view\n", stderr);
            return;
        }
        transpose = CreateMediaTranspose();
        if (!transpose) {
            std::fputs("depth_lift: TransposeFile: stereo engine not loaded\n", stderr);
            return;
        }
        transpose->SetDevice(device.get(), context.get());
        transpose->SetSize(uint32_t(width), uint32_t(height));
        transpose->Render(sourceView.get(), targetView.get());
        // The staging copy is the texture the CPU maps: no binding, read access only.
        desc.usage = TAVREL_D3D11_USAGE_STAGING;
        desc.bindFlags = 0;
        desc.miscFlags = 0;
        desc.cpuAccessFlags = TAVREL_D3D11_CPU_ACCESS_READ;
        if (seam::failed(gpu.createTexture2D(device.get(), desc, nullptr, staging.put()))) {
            std::fputs("Failed to create staging texture\n", stderr);
            return;
        }
        gpu.copyResource(context.get(), staging.get(), target.get());
        seam::MappedSubresource mapped{};
        if (seam::failed(
                gpu.map(context.get(), staging.get(), 0, TAVREL_D3D11_MAP_READ, &mapped)) ||
            !mapped.data) {
            std::fputs("Failed to map texture\n", stderr);
            return;
        }
        // The writer wants packed rows; the mapping's rows are rowPitch apart, so padded rows
        // are packed first.
        const size_t rowBytes = size_t(width) * 4;
        const auto* mappedBytes = static_cast<const uint8_t*>(mapped.data);
        std::vector<uint8_t> packed;
        // Example: width 3 gives rowBytes 12, and a rowPitch of 16 leaves 4 padding bytes per row,
        // so the rows are copied into packed before encoding.
        if (mapped.rowPitch != rowBytes) {
            packed.resize(rowBytes * size_t(height));
            for (int64_t y = 0; y < height; ++y)
                std::memcpy(packed.data() + size_t(y) * rowBytes,
                            mappedBytes + size_t(y) * mapped.rowPitch, rowBytes);
            mappedBytes = packed.data();
        }
        result =
            writeJpegReplacing(where.folder, where.target, mappedBytes, int(width), int(height));
        // mappedBytes may still point into the mapping, so the unmap comes only after the file is
        // written.
        gpu.unmap(context.get(), staging.get(), 0);
    }();

    sourceView.reset();
    // The engine object is released and deleted before the textures, context and device it was
    // given through SetDevice.
    if (transpose) {
        transpose->Release();
        delete transpose;
    }
    // Every Direct3D object of the job goes before the reply: whoever hears the result may
    // count the device's objects (or end the device) at once.
    staging.reset();
    targetView.reset();
    target.reset();
    source.reset();
    context.reset();
    device.reset();
    _finished = true;
    if (_finish) _finish(result);
}

}  // namespace tavrel::depth_lift
