/*
 * Sets up game block tests: RecordingShell takes the place of the shell seam for the fixture's
 * lifetime and records every file it is asked to open, and GameBlocksFixture owns the managers,
 * the shared GameActions and the window that blocks are put in. make adds a block, gives it a game
 * and lets events settle; the toast helpers read the page's ToastOverlay; setAttention publishes a
 * changed attention map through the mod repository. Members are built in declaration order, so the
 * edition and seam override exist before the managers, and the window is torn down in TearDown
 * before the rest.
 */
#pragma once

// The game blocks over real managers without their start-up (no database, no backend), in a
// shown window whose root is the page that guards the toasts; the shell seam records.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <vector>

#include "edition/dimension.h"
#include "game_vo_builder.h"
#include "manager/auto_task/windows_auto_task.h"
#include "manager/business/environment.h"
#include "manager/database/sp.h"
#include "manager/gaming/gaming_manager.h"
#include "manager/local_apps/local_apps_repo.h"
#include "manager/mod/windows_3d_mod_repo.h"
#include "manager/ota/tavrel_ota.h"
#include "platform/seam/seam_override.h"
#include "platform/seam/shell.h"
#include "support/machine_fixture.h"
#include "ui/kit/kit_fixture.h"
#include "ui/page/game/game_actions.h"
#include "ui/page/game/game_block.h"
#include "ui/widget/toast.h"

namespace tavrel::test {

class RecordingShell : public platform::ShellApi {
public:
    std::vector<QString> opened;
    std::int32_t shellExecuteExW(platform::ShellExecuteInfo* i) override {
        // A null lpFile is recorded as an empty string, and every call answers 1.
        opened.push_back(QString::fromStdU16String(i->lpFile ? i->lpFile : u""));
        return 1;
    }
};

class GameBlocksFixture : public ::testing::Test {
protected:
    void SetUp() override { S::load(QStringLiteral("en")); }
    // The window goes first and deferred deletes are delivered at once, so blocks are gone while
    // the actions and managers they use still exist.
    void TearDown() override {
        win.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drainEvents();
    }

    GameBlockContext context(GameBlockEdition blockEdition) {
        return GameBlockContext{actions, blockEdition, win->scope};
    }
    template <class Block>
    Block* make(GameBlockEdition blockEdition, const GameVO& game) {
        // The window takes the block; draining events lets its layout and queued updates settle
        // before the test looks at it.
        auto* b = win->add(new Block(context(blockEdition)), Qt::AlignLeft | Qt::AlignTop);
        b->setGame(game);
        drainEvents();
        return b;
    }
    // The notice on screen over the page, or empty.
    QString toastText() {
        drainEvents();
        ToastOverlay* overlay = ToastOverlay::of(win->scope);
        if (!overlay || !overlay->current()) return QString();
        QStringList texts;
        // All labels of the current notice are joined with a bar, such as a title and body giving
        // "A|B".
        for (auto* l : overlay->current()->findChildren<QLabel*>()) texts << l->text();
        return texts.join(u'|');
    }
    int toastsShownOrQueued() {
        drainEvents();
        ToastOverlay* overlay = ToastOverlay::of(win->scope);
        // The notice on screen counts one, plus any waiting; a page with no overlay yet gives 0.
        return overlay ? (overlay->current() ? 1 : 0) + overlay->queued() : 0;
    }
    // The pixel of the window under a point of `w`.
    QColor pixelAt(QWidget* w, QPointF at) {
        const QImage shot = win->shot();
        // The shot covers the whole window, so the point is mapped from the widget into window
        // coordinates.
        const QPoint p = w->mapTo(win->window.get(), at.toPoint());
        return shot.pixelColor(p);
    }
    void setAttention(std::int64_t gameId, PlacementAttention why) {
        // The current map is copied, changed for one game and set as a new shared map, so the
        // repository sees a new value; PlacementAttention::none removes the game's entry.
        auto next = std::make_shared<Windows3DModRepo::AttentionMap>(
            *modRepo.placementsNeedingAttention.value());
        if (why == PlacementAttention::none)
            next->erase(gameId);
        else
            (*next)[gameId] = why;
        modRepo.placementsNeedingAttention =
            std::shared_ptr<const Windows3DModRepo::AttentionMap>(std::move(next));
        drainEvents();
    }

    struct EditionInit {
        // Built first, so the dimension is set before any manager reads it.
        EditionInit() { Dimension::getInstance().initDimension(); }
    } edition;
    MachineBuilder machine;
    RecordingShell shell;
    platform::ScopedSeamOverride<platform::ShellApi> shellGuard{platform::setShellApiForTest,
                                                                shell};
    SpUtil sp;
    Windows3DModRepo modRepo{Windows3DModRepo::Deps{}};
    LocalAppsRepo localApps{LocalAppsRepo::Deps{}};
    std::vector<QString> launched;
    GamingManager gaming{GamingManager::Deps{&modRepo,
                                             [this](QString cmd) -> QCoro::Task<bool> {
                                                 launched.push_back(cmd);
                                                 co_return true;
                                             },
                                             [](QString, nlohmann::ordered_json) {}}};
    TavrelOta ota{TavrelOta::Deps{nullptr, nullptr, &sp, nullptr, &Environment::getInstance(), {}}};
    WindowsAutoTask autoTask{WindowsAutoTask::Deps{}};
    // Blocks reach the actions through GameBlockContext, which holds this shared pointer.
    std::shared_ptr<GameActions> actions =
        std::make_shared<GameActions>(GameManagers{modRepo, localApps, gaming, ota, autoTask});
    std::unique_ptr<KitWindow> win = std::make_unique<KitWindow>(QSize(1400, 1000));
};

}  // namespace tavrel::test
