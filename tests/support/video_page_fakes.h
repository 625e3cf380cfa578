#pragma once

// The video library page's outside pieces for tests: a thumbnail maker that always succeeds
// (writing nothing), an open dialog answering from a script, and one-shot timers fired by hand.

#include <QObject>
#include <QPointer>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "facility/thumbnail/video_thumbnailer.h"
#include "ui/page/full/video/video_page_view_model.h"
#include "ui/widget/file_picker.h"

namespace tavrel::test {

class AlwaysThumbnail : public IVideoThumbnailer {
public:
    QCoro::Task<bool> thumbnailFile(ThumbnailRequest) override { co_return true; }
};

// Answers each dialog with the next scripted result; counts the dialogs.
class FakeFilePicker : public IFilePicker {
public:
    std::deque<std::optional<std::vector<PickedFile>>> answers;
    int dialogs = 0;
    QString lastLabel;
    QStringList lastExtensions;

    QCoro::Task<std::optional<std::vector<PickedFile>>> pickFiles(QString label,
                                                                  QStringList extensions) override {
        ++dialogs;
        lastLabel = label;
        lastExtensions = extensions;
        if (answers.empty()) co_return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        co_return a;
    }
};

// Timers the test fires by hand.
struct ManualSingleShots {
    struct Pending {
        std::chrono::milliseconds delay;
        QPointer<QObject> context;
        std::function<void()> fire;
    };
    std::vector<Pending> pending;
    VideoPageViewModel::SingleShot singleShot() {
        return [this](std::chrono::milliseconds d, QObject* c, std::function<void()> f) {
            pending.push_back({d, c, std::move(f)});
        };
    }
    void fireAll() {
        auto all = std::move(pending);
        for (auto& p : all)
            if (p.context) p.fire();
    }
};

}  // namespace tavrel::test
