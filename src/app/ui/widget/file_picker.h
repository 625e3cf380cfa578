#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

#include "utils/struct/picked_file.h"

namespace tavrel {

// The file filter the open dialog gets for these extensions (lower case, no dot): the
// label, then the patterns in parentheses separated by spaces, the way Qt reads them.
QString fileDialogFilter(const QString& label, const QStringList& extensions);

// The open-file dialog: one existing file, no title of its own, one filter entry.
class IFilePicker {
public:
    virtual ~IFilePicker() = default;
    // The picked file; nothing when the user cancelled.
    virtual QCoro::Task<std::optional<std::vector<PickedFile>>> pickFiles(
        QString filterLabel, QStringList extensions) = 0;
};

// The toolkit's open dialog, shown without a nested event loop. The picked path comes back
// in Windows form (windowsPathOfNative; a file outside every drive is refused and logged),
// with its kind and size read on a worker, without opening it (inspectPickedFile).
class QFileDialogFilePicker : public IFilePicker {
public:
    explicit QFileDialogFilePicker(QWidget* parent = nullptr) : _parent(parent) {}
    QCoro::Task<std::optional<std::vector<PickedFile>>> pickFiles(QString filterLabel,
                                                                  QStringList extensions) override;

private:
    QPointer<QWidget> _parent;
};

}  // namespace tavrel
