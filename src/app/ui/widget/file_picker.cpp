#include "ui/widget/file_picker.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <coroutine>

#include "utils/log/xlog.h"
#include "utils/picked_file_paths.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("FilePicker");

// Resumes with the dialog's result when it finishes, or with Rejected when it goes first.
struct DialogFinished {
    QPointer<QFileDialog> dialog;
    int result = QDialog::Rejected;
    QMetaObject::Connection finished, destroyed;

    bool await_ready() const { return !dialog; }
    void await_suspend(std::coroutine_handle<> h) {
        finished = QObject::connect(dialog.data(), &QFileDialog::finished, [this, h](int r) {
            QObject::disconnect(finished);
            QObject::disconnect(destroyed);
            result = r;
            h.resume();
        });
        destroyed = QObject::connect(dialog.data(), &QObject::destroyed, [this, h] {
            QObject::disconnect(finished);
            QObject::disconnect(destroyed);
            h.resume();
        });
    }
    int await_resume() const { return result; }
};
}  // namespace

QString fileDialogFilter(const QString& label, const QStringList& extensions) {
    QStringList patterns;
    for (const auto& e : extensions) patterns << QStringLiteral("*.") + e;
    return label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QCoro::Task<std::optional<std::vector<PickedFile>>> QFileDialogFilePicker::pickFiles(
    QString filterLabel, QStringList extensions) {
    QWidget* parent = _parent ? _parent.data() : QApplication::activeWindow();
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(fileDialogFilter(filterLabel, extensions));
    if (const auto videos = nativeVideosFolder()) dialog->setDirectory(*videos);
    dialog->open();
    DialogFinished finished{dialog, QDialog::Rejected, {}, {}};
    const int result = co_await finished;
    if (!dialog || result != QDialog::Accepted) co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty()) co_return std::nullopt;
    const auto path = windowsPathOfNative(chosen.first());
    if (!path) {
        TdLog::w(kTag, QStringLiteral("picked file outside every drive: ") + chosen.first());
        co_return std::nullopt;
    }
    co_return std::vector<PickedFile>{pickedFileAt(*path)};
}

}  // namespace tavrel
