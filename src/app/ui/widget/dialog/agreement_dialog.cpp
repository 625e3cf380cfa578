#include "ui/widget/dialog/agreement_dialog.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "edition/flavors.h"
#include "generated/l10n.h"
#include "manager/database/sp.h"
#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/widget/base_button.h"
#include "ui/widget/dialog/base_dialog.h"
#include "ui/widget/dialog/blur_panel.h"
#include "ui/widget/svg_icon.h"
#include "ui/widget/x_label.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"

namespace tavrel {

namespace {

// The check box: 28 units, corners of 4, a border of 2; checked, the brand fill and a check
// mark 18 units across in the on-primary colour, centred in the box.
class CheckMark : public QWidget {
public:
    explicit CheckMark(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("AgreementCheck"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        _units = new UnitsBinding(this, [this] { applyMetrics(); });
        applyMetrics();
        setChecked(false);
    }
    void setChecked(bool on) {
        _checked = on;
        update();
    }

    // The mark's stroke in an 18-unit square whose top left is the origin.
    static QPainterPath markPath(double unit) {
        QPainterPath tick;
        tick.moveTo(2.5 * unit, 9.5 * unit);
        tick.lineTo(7.0 * unit, 14.0 * unit);
        tick.lineTo(15.5 * unit, 4.5 * unit);
        return tick;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double bw = _units->px(2);
        const QRectF box = QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
        QPainterPath path;
        path.addRoundedRect(box, _units->px(4), _units->px(4));
        if (_checked) p.fillPath(path, QColor::fromRgba(XColors::primary()));
        p.setPen(QPen(QColor::fromRgba(_checked ? XColors::primary() : 0x80FFFFFF), bw));
        p.drawPath(path);
        if (!_checked) return;
        const double unit = _units->px(1);
        const QPointF corner = QRectF(rect()).center() - QPointF(9 * unit, 9 * unit);
        p.translate(corner);
        p.setPen(QPen(QColor::fromRgba(XColors::onPrimary()), 2.5 * unit, Qt::SolidLine,
                      Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(markPath(unit));
    }

private:
    void applyMetrics() {
        const int s = int(std::round(_units->px(28)));
        setFixedSize(s, s);
    }
    bool _checked = false;
    UnitsBinding* _units;
};

// A check row's message and its link, laid out as one run of text: the message wraps at the
// row's width and the link follows the end of its last line, or starts the next line when it
// does not fit there. The message's box is as wide as its widest line, so the link never sits
// after empty space.
class MessageWithLink : public QWidget {
public:
    MessageWithLink(XLabel* message, QWidget* link, QWidget* parent)
        : QWidget(parent), _message(message), _link(link) {
        _message->setParent(this);
        _link->setParent(this);
        _link->raise();  // over the message's box, where its last line is shorter
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return flow(width).height; }
    // On one line: the whole message, then the link.
    QSize sizeHint() const override {
        const Flow f = flow(QWIDGETSIZE_MAX);
        return QSize(f.link.right() + 1, f.height);
    }
    QSize minimumSizeHint() const override { return QSize(_link->sizeHint().width(), 0); }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    // A text changed while hidden asked for no new layout.
    void showEvent(QShowEvent*) override { place(); }
    bool event(QEvent* e) override {
        // A child's text, font or size changed.
        if (e->type() == QEvent::LayoutRequest) {
            place();
            updateGeometry();
        }
        return QWidget::event(e);
    }

private:
    struct Flow {
        QRect message;
        QRect link;
        int height = 0;
    };

    // The message's lines as its label breaks them at this width: the box of the widest, and
    // where the last one ends and starts (its advance keeps a trailing space).
    Flow flow(int width) const {
        const QMargins margins = _message->contentsMargins();
        const int frame = margins.left() + margins.right() + 2 * _message->margin();
        const int room = std::max(1, width - frame);
        QTextLayout layout(_message->text(), _message->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        const QFontMetricsF metrics(_message->font());
        const double leading = metrics.leading();
        double widest = 0, lastEnd = 0, lastTop = 0, y = -leading;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(room);
            y = std::ceil(y + leading);
            lastTop = y;
            y += line.height();
            widest = std::max(widest, line.horizontalAdvance());
            lastEnd = line.horizontalAdvance();
        }
        layout.endLayout();
        Flow f;
        const int messageWidth = std::min(width, int(std::ceil(widest)) + 1 + frame);
        f.message = QRect(0, 0, messageWidth, _message->heightForWidth(messageWidth));
        const QSize link = _link->sizeHint();
        const int lastLineTop = margins.top() + _message->margin() + int(std::round(lastTop));
        const int after = margins.left() + _message->margin() + int(std::ceil(lastEnd)) + 1;
        if (after + link.width() <= width) {
            f.link = QRect(QPoint(after, lastLineTop), link);
        } else {
            f.link = QRect(QPoint(0, f.message.bottom() + 1), link);
        }
        f.height = std::max(f.message.bottom(), f.link.bottom()) + 1;
        return f;
    }

    void place() {
        const Flow f = flow(width());
        _message->setGeometry(f.message);
        _link->setGeometry(f.link);
    }

    XLabel* _message;
    QWidget* _link;
};

// One check row: a tap on the link opens its page, a tap anywhere else flips the flag.
class CheckRow : public MouseGestureDetector {
public:
    CheckRow(std::function<QString()> message, std::function<QString()> link, QString url,
             std::function<void(bool)> onChanged, QWidget* parent)
        : MouseGestureDetector(parent), _onChanged(std::move(onChanged)) {
        setCursor(Qt::PointingHandCursor);
        auto* content = new QWidget(this);
        content->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        _row = new QHBoxLayout(content);
        _row->setContentsMargins(0, 0, 0, 0);
        _mark = new CheckMark(content);
        _row->addWidget(_mark, 0, Qt::AlignVCenter);
        // The message and its link directly after it, 12 units after the box.
        _message = new XLabel(XFonts::t24(400), content);
        _message->setTextProvider(std::move(message));
        _message->setWordWrap(true);
        _link = new MouseGestureDetector(content);
        _link->setObjectName(QStringLiteral("AgreementLink"));
        auto* linkText = new XLabel(XFonts::t24(400, XColors::primary()), _link);
        linkText->setTextProvider(std::move(link));
        _link->setChild(linkText);
        _link->setOnTap([url] {
            fireAndForget(WindowsAPI::launchApp(url), QStringLiteral("AgreementDialog"));
        });
        _row->addWidget(new MessageWithLink(_message, _link, content), 1);
        setChild(content);
        setOnTap([this] {
            _checked = !_checked;
            _mark->setChecked(_checked);
            if (_onChanged) _onChanged(_checked);
        });
        applyMetrics();
    }
    bool checked() const { return _checked; }

protected:
    void unitsChanged() override { applyMetrics(); }
    MouseGestureDetector* link() const { return _link; }

private:
    void applyMetrics() {
        _row->setSpacing(int(std::round(px(12))));
        setMaximumWidth(int(std::round(px(900 - 2 * 60))));
    }
    std::function<void(bool)> _onChanged;
    QHBoxLayout* _row;
    CheckMark* _mark;
    XLabel* _message;
    MouseGestureDetector* _link;
    bool _checked = false;
};

class AgreementPanel : public BlurPanel {
public:
    explicit AgreementPanel(std::function<void()> onEnter) : _onEnter(std::move(onEnter)) {
        setObjectName(QStringLiteral("AgreementPanel"));
        setFocusPolicy(Qt::StrongFocus);
        _column = new QVBoxLayout(this);
        _column->setSpacing(0);
        _logo = makeLogo(120, 120, this);
        _column->addWidget(_logo, 0, Qt::AlignHCenter);
        _welcome = new XLabel(XFonts::t30(std::nullopt, 500), this);
        _welcome->setTextProvider([] { return S::current.str_welcome_use(F::productName()); });
        _welcome->setAlignment(Qt::AlignCenter);
        _welcome->setWordWrap(true);
        _column->addWidget(_welcome);
        auto bracket = [](QString t) {
            return QStringLiteral("\u300A") + t + QStringLiteral("\u300B");
        };
        _userRow = new CheckRow([] { return S::current.str_agree_read_user_agreement(QString()); },
                                [bracket] { return bracket(S::current.str_user_agreement()); },
                                F::userAgreementUrl(), [this](bool) { restyle(); }, this);
        _userRow->setObjectName(QStringLiteral("AgreementUserRow"));
        _column->addWidget(_userRow, 0, Qt::AlignHCenter);
        _privacyRow =
            new CheckRow([] { return S::current.str_agree_read_privacy_policy(QString()); },
                         [bracket] { return bracket(S::current.str_privacy_policy()); },
                         F::privacyUrl(), [this](bool) { restyle(); }, this);
        _privacyRow->setObjectName(QStringLiteral("AgreementPrivacyRow"));
        _column->addWidget(_privacyRow, 0, Qt::AlignHCenter);
        BaseButton::Options enter;
        enter.textProvider = [] { return S::current.str_enter_3d_world(); };
        enter.width = 260;
        enter.height = 58;
        // A label longer than the button ("In die 3D-Welt eintreten") takes a second line.
        enter.maxLines = 2;
        _enter = new BaseButton(enter, this);
        _enter->setObjectName(QStringLiteral("AgreementEnter"));
        _column->addWidget(_enter, 0, Qt::AlignHCenter);
        _units = new UnitsBinding(this, [this] { applyMetrics(); });
        applyMetrics();
        restyle();
    }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            e->accept();
            if (bothChecked()) enterNow();
            return;
        }
        e->ignore();  // Escape and the rest go to the layer
    }

private:
    bool bothChecked() const { return _userRow->checked() && _privacyRow->checked(); }
    void enterNow() {
        if (_onEnter) _onEnter();
    }
    void restyle() {
        if (bothChecked()) {
            _enter->setColors(XColors::primary(), XColors::onPrimary());
            _enter->setButtonOnTap([this] { enterNow(); });
        } else {
            _enter->setColors(0x1AFFFFFF, 0x66FFFFFF);
            _enter->setButtonOnTap(nullptr);
        }
    }
    void applyMetrics() {
        auto px = [this](double u) { return int(std::round(_units->px(u))); };
        setFixedWidth(px(900));
        _column->setContentsMargins(px(60), px(56), px(60), px(56));
        _column->setSpacing(px(28));
        _welcome->setMaximumWidth(px(900 - 120));
        updateGeometry();
    }

    std::function<void()> _onEnter;
    QVBoxLayout* _column;
    QWidget* _logo;
    XLabel* _welcome;
    CheckRow* _userRow;
    CheckRow* _privacyRow;
    BaseButton* _enter;
    UnitsBinding* _units;
};

// Runs a callback once after the watched widget's next paint, on the following turn of the
// event loop.
class NextFrameWatcher : public QObject {
public:
    NextFrameWatcher(QWidget* watched, std::function<void()> then)
        : QObject(watched), _then(std::move(then)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_fired) {
            _fired = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, watched, [then = std::move(_then)] { then(); });
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> _then;
    bool _fired = false;
};

}  // namespace

QWidget* AgreementDialog::buildContent(std::function<void()> onEnter) {
    return new AgreementPanel(std::move(onEnter));
}

namespace {

std::vector<std::pair<QPointer<QObject>, std::function<void()>>>& acceptanceWaiters() {
    static auto* waiters = new std::vector<std::pair<QPointer<QObject>, std::function<void()>>>;
    return *waiters;
}

// The agreement dialogs on screen or about to be (the watcher of the first frame).
std::vector<QPointer<QObject>>& liveAgreements() {
    static auto* live = new std::vector<QPointer<QObject>>;
    std::erase_if(*live, [](const QPointer<QObject>& p) { return !p; });
    return *live;
}

// Whether the store holds the agreement as accepted; nothing when it cannot be read.
std::optional<bool> storedAsAccepted() {
    try {
        return SpUtil::getInstance().getBool(QString::fromLatin1(AgreementDialog::kAcceptedKey));
    } catch (const std::exception& e) {
        TdLog::w(
            QStringLiteral("AgreementDialog"),
            QStringLiteral("the preference store cannot be read: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

void entered() {
    for (auto& [context, then] : std::exchange(acceptanceWaiters(), {}))
        if (context) then();
}

}  // namespace

bool AgreementDialog::isPending() {
    if (!F::hasAgreementPrivacyPolicy()) return false;
    if (!liveAgreements().empty()) return true;
    // A store that cannot be read holds the user back only while a dialog is up.
    const auto accepted = storedAsAccepted();
    return accepted.has_value() && !*accepted;
}

void AgreementDialog::whenAccepted(QObject* context, std::function<void()> then) {
    if (!context) return;
    if (!isPending()) {
        then();
        return;
    }
    // Entering runs the waiters even when the store could not take the answer.
    acceptanceWaiters().emplace_back(context, std::move(then));
}

void AgreementDialog::showIfNeeded(QWidget* context) {
    if (!context || !F::hasAgreementPrivacyPolicy()) return;
    // The store is opened before any page exists; if it is not, asking again is safe.
    if (storedAsAccepted().value_or(false)) return;
    QPointer<QWidget> guard(context);
    liveAgreements().emplace_back(new NextFrameWatcher(context, [guard] {
        if (guard) _show(guard);
    }));
}

BaseDialog* AgreementDialog::_show(QWidget* context) {
    auto* dialog = new BaseDialog(context);
    QPointer<BaseDialog> guard(dialog);
    dialog->content(buildContent([guard] {
        fireAndForget(SpUtil::getInstance().setBool(QString::fromLatin1(kAcceptedKey), true),
                      QStringLiteral("AgreementDialog"));
        if (guard) guard->dismiss();
        entered();
    }));
    dialog->show(false);
    liveAgreements().emplace_back(dialog);
    return dialog;
}

}  // namespace tavrel
