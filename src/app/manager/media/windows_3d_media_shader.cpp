// Compiled with -ffp-contract=off: a fused multiply-add changes the last digit of some
// values and so the texts the video output receives.
#include "manager/media/windows_3d_media_shader.h"

#include "manager/media/windows_video_shader_repo.h"
#include "utils/number_text.h"

namespace tavrel::Windows3DMediaShader {

namespace {

// A size of zero or below has no picture to place (the division would give non-finite
// values the output cannot use).
bool usable(const Windows3DMedia& m, double w, double h) {
    return m.videoWidth && m.videoHeight && *m.videoWidth > 0 && *m.videoHeight > 0 && w > 0 &&
           h > 0;
}

// Each number becomes text through doubleText; edgeX arrives as text already, so calc3dUniform can
// pass its literal.
UniformMap texts(double scaleX, double scaleY, const std::string& edgeX, double translateX,
                 double translateY) {
    return {{"scaleX", doubleText(scaleX)},
            {"scaleY", doubleText(scaleY)},
            {"edgeX", edgeX},
            {"translateX", doubleText(translateX)},
            {"translateY", doubleText(translateY)}};
}

}  // namespace

std::optional<QString> fragment(const Windows3DMedia&) {
    return WindowsVideoShaderRepo::getInstance().getShaderContent();
}

UniformMap calc2dUniform(const Windows3DMedia& m, double w, double h) {
    if (!usable(m, w, h)) return {};
    const bool is3D = m.is3D.value_or(false);
    const double W = double(*m.videoWidth);
    const double H = double(*m.videoHeight);
    // In 3D a full side-by-side record holds two eyes across its width, so one picture is half of
    // it: 3840 x 1080 full gives 1920 wide, aspect about 1.78.
    const double pictureWidth = is3D && m.spliceType == Win3dMediaSplice::full ? W / 2 : W;
    const double a = pictureWidth / H;
    double e = 0;
    double f = 0;
    // The wider of picture and output decides the fitted size e x f. For that 1.78 picture in a
    // 1920 x 1200 output (1.6): e = 1920, f = 1080, so scaleX = 1, scaleY ≈ 1.111, translateX = 0
    // and translateY = (0.9 - 1) / 2 * 1.111 ≈ -0.056.
    if (a > w / h) {
        e = w;
        f = w / a;
    } else {
        f = h;
        e = h * a;
    }
    const double scaleX = w / e;
    const double scaleY = h / f;
    const double translateX = ((e / w) - 1) / 2 * (w / e);
    const double translateY = ((f / h) - 1) / 2 * (h / f);
    return texts(scaleX, scaleY, doubleText(is3D ? 0.5 : 1.0), translateX, translateY);
}

UniformMap calc3dUniform(const Windows3DMedia& m, double w, double h) {
    if (!usable(m, w, h)) return {};
    const double W = double(*m.videoWidth);
    const double H = double(*m.videoHeight);
    // Here the half-width split follows the splice type alone, whatever is3D holds.
    const double pictureWidth = m.spliceType == Win3dMediaSplice::full ? W / 2 : W;
    const double a = pictureWidth / H;
    // The height follows from the full output width, so scaleX is exactly 1 and translateX exactly
    // 0; a picture taller than the output gives f > h and scaleY below 1.
    const double f = w / a;
    const double scaleX = w / w;
    const double scaleY = h / f;
    const double translateX = ((w / w) - 1) / 2 * (w / w);
    const double translateY = ((f / h) - 1) / 2 * (h / f);
    return texts(scaleX, scaleY, "1.0", translateX, translateY);
}

}  // namespace tavrel::Windows3DMediaShader
