#include "CaptureTools.h"

#include "Calibration.h"
#include "KeyMap.h"
#include "Measurements.h"
#include "PictureMenu.h"
#include "SigrokExport.h"
#include "StatisticsStrip.h"
#include "TextLabel.h"
#include "TimeBase.h"

#include <QAction>
#include <QActionGroup>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QPalette>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

QString Stamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")); }

// The history bar: one frame per notch of the wheel, whatever the system's
// lines per notch; the span, when one is marked, lies over its groove as an
// amber band from the first frame's place to the last one's.
class HistoryScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    static constexpr QRgb kSpanColor = 0xffffb000u;

    void SetSpan(std::optional<std::pair<int, int>> span) {
        if (span == span_) return;
        span_ = span;
        update();
    }
    // The band's extent in the bar's own coordinates (empty without a span).
    QRect SpanRect() const {
        if (!span_) return {};
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        const QRect groove = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarGroove, this);
        const QRect slider = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
        const int room = groove.width() - slider.width();
        // The slider's middle stands where its value is.
        const auto at = [&](int v) {
            return groove.left() + slider.width() / 2 +
                   QStyle::sliderPositionFromValue(minimum(), maximum(), std::clamp(v, minimum(), maximum()),
                                                   std::max(0, room), opt.upsideDown);
        };
        int left = at(span_->first), right = at(span_->second);
        // A span of one frame is still seen.
        if (right - left < 3) {
            left -= 1;
            right = left + 3;
        }
        return QRect(QPoint(left, groove.top()), QPoint(right, groove.bottom())).intersected(groove);
    }

protected:
    void wheelEvent(QWheelEvent* e) override {
        acc_ += e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
        const int steps = acc_ / 120;
        acc_ -= steps * 120;
        // Up or away moves back in time, as a wheel over a list scrolls up.
        if (steps != 0) setValue(value() - steps);
        e->accept();
    }
    void paintEvent(QPaintEvent* e) override {
        QScrollBar::paintEvent(e);
        const QRect band = SpanRect();
        if (band.isEmpty()) return;
        QPainter p(this);
        QColor fill = QColor::fromRgb(kSpanColor);
        fill.setAlpha(110);
        p.fillRect(band, fill);
        // A solid edge along the bottom and at both ends, clear on any style.
        const QColor edge = QColor::fromRgb(kSpanColor);
        p.fillRect(QRect(band.left(), band.bottom() - 2, band.width(), 3), edge);
        p.fillRect(QRect(band.left(), band.top(), 1, band.height()), edge);
        p.fillRect(QRect(band.right(), band.top(), 1, band.height()), edge);
    }

private:
    int acc_ = 0;
    std::optional<std::pair<int, int>> span_;
};

Measurement MeasureStored(const StoredFrame& f) {
    const int chn = f.Channel();
    const int ground = int(f.bytes[wire::kFrameGround]) + 256 * int(f.bytes[wire::kFrameGroundHigh]);
    return Measure(std::span<const std::uint8_t>(f.bytes.data(), wire::kFrameSamples), ground,
                   f.settings.probe[std::size_t(chn)], f.settings.RowPeriod());
}

QString SizeText(std::int64_t bytes) {
    if (bytes < 10000) return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 10000000) return QStringLiteral("%1 kB").arg(double(bytes) / 1e3, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 1);
}

}  // namespace

CaptureTools::CaptureTools(CaptureHost host, QObject* parent) : QObject(parent), host_(std::move(host)) {
    host_.menu.AddSection(PictureMenu::kCapture, [this](QMenu& menu) { AddCaptureChoices(menu); });
    host_.menu.AddSection(PictureMenu::kExport, [this](QMenu& menu) { AddFileChoices(menu); });
    KeyMap& keys = host_.keys;
    keys.Add(QKeySequence(Qt::Key_S), QStringLiteral("Single: hold the next triggered capture"), [this] { Single(); });
    keys.Add(QKeySequence(Qt::Key_R), QStringLiteral("Run/Stop (the Hold box)"), [this] { RunStop(); });
    keys.Add(QKeySequence(Qt::Key_Comma), QStringLiteral("History: one frame back"), [this] { Step(-1); });
    keys.Add(QKeySequence(Qt::Key_Period), QStringLiteral("History: one frame forth"), [this] { Step(1); });
    keys.Add(QKeySequence(Qt::Key_Less), QStringLiteral("History: the oldest frame"), [this] { Oldest(); });
    keys.Add(QKeySequence(Qt::Key_Greater), QStringLiteral("History: the newest frame, live"), [this] { Live(); });
    keys.Add(QKeySequence(Qt::Key_BracketLeft), QStringLiteral("History: the span starts at the frame shown"),
             [this] { MarkSpanStart(); });
    keys.Add(QKeySequence(Qt::Key_BracketRight), QStringLiteral("History: the span ends at the frame shown"),
             [this] { MarkSpanEnd(); });
    keys.Add(QKeySequence(Qt::Key_Backslash), QStringLiteral("History: no span"), [this] { ClearSpan(); });
    keys.Add(QKeySequence(Qt::SHIFT | Qt::Key_M), QStringLiteral("Show or hide the statistics"),
             [this] { SetStatistics(!statsOn_); });
    keys.Add(QKeySequence(Qt::Key_Delete), QStringLiteral("Clear the picture and the statistics"), [this] { Clear(); });
    keys.Add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
             QStringLiteral("Save the stored frames (or the span) as a recording"), [this] { SaveRecording(); });
    keys.Add(QKeySequence(Qt::CTRL | Qt::Key_O), QStringLiteral("Open a recording"), [this] { OpenRecording(); });
    keys.Add(QKeySequence(Qt::CTRL | Qt::Key_L), QStringLiteral("Start or stop the measurement log"),
             [this] { ToggleLog(); });
    shownMod_.InitDef();
}

CaptureTools::~CaptureTools() = default;

bool CaptureTools::FrameArrived(const QByteArray& frame, const FrameSettings& settings, std::int64_t arrivalUs) {
    if (RecordingShown()) return false;
    const CaptureStore::Taken taken = store_.Take(frame, settings, arrivalUs);
    if (taken == CaptureStore::Taken::Refused) return !Past();
    bool draw = true;
    if (taken == CaptureStore::Taken::Stored) {
        const StoredFrame& f = *store_.Newest();
        const Measurement m = MeasureStored(f);
        stats_.Add(f.Channel(), settings, m);
        cleared_ = false;
        if (log_.Active()) {
            LogEntry e;
            e.timeUs = arrivalUs;
            e.chn = f.Channel();
            e.m = m;
            // The trigger state as the strip shows it with this frame.
            const StoredFrame* trg = store_.ChannelAt(store_.Size() - 1, settings.trgChn);
            e.trigger = settings.hold ? TrigState::Hold : trg ? trg->trigger : TrigState::OffScreen;
            if (!log_.Write(e)) {
                // Said after this frame is through, not from inside intake.
                const QString why = log_.StopReason();
                QTimer::singleShot(0, this, [this, why] { Fail(why); });
            }
        }
        if (statsOn_) UpdateStats();
    } else if (cleared_) {
        draw = false;  // a held resend is no new frame: the picture stays clear
    }

    // Single: arm, hold the trigger channel's triggered capture, check what
    // the device holds once its resends show the hold is in effect.
    const int chn = int(std::uint8_t(frame[wire::kFrameChannel]));
    if (single_ == SingleState::Armed && taken == CaptureStore::Taken::Stored) {
        const StoredFrame& f = *store_.Newest();
        if (f.triggerChannel && f.trigger == TrigState::Triggered) {
            single_ = SingleState::Holding;
            Hold(true);
        }
    } else if (single_ == SingleState::Holding && taken == CaptureStore::Taken::Repeat && chn == settings.trgChn) {
        const StoredFrame* held = store_.ChannelAt(store_.Size() - 1, settings.trgChn);
        if (held && held->trigger == TrigState::Triggered) {
            single_ = SingleState::Captured;
        } else if (++tries_ >= kSingleTries) {
            single_ = SingleState::Off;
            singleNote_ = QStringLiteral("Single: no triggered capture held in %1 tries").arg(kSingleTries);
            Hold(false);
        } else {
            single_ = SingleState::Armed;
            Hold(false);
        }
    }

    // A span the bound pushed out whole is gone.
    if (spanLast_ && store_.IndexOf(*spanLast_) < 0) ClearSpan();
    if (Past()) {
        // The picture stays; a shown frame that the bound pushed out gives
        // way to the oldest one left.
        if (store_.IndexOf(*shown_) < 0 && !store_.Empty()) Show(store_.At(0).seq);
        draw = false;
    }
    UpdateBar();
    Say();
    return draw;
}

void CaptureTools::PanelChanged(const PanelState& panel) {
    // The user's own click on Hold (or a Reset) ends Single.
    if (!settingHold_ && panel.hold != heldBefore_ && single_ != SingleState::Off) {
        single_ = SingleState::Off;
        singleNote_.clear();
    }
    heldBefore_ = panel.hold;
    livePanel_ = panel;
    // A setting that changes the readings starts their statistics again now,
    // not with the next frame. A recording's statistics are its own frames'.
    if (!RecordingShown()) stats_.SettingsNow(SettingsOf(panel, {}, 0, 0));
    if (statsOn_) UpdateStats();
    Say();
}

int CaptureTools::ShownIndex() const { return shown_ ? store_.IndexOf(*shown_) : -1; }

void CaptureTools::Hold(bool on) {
    settingHold_ = true;
    if (host_.setHold) host_.setHold(on);
    settingHold_ = false;
}

void CaptureTools::Used() { used_ = true; }

void CaptureTools::Single() {
    if (RecordingShown()) return;
    Used();
    singleNote_.clear();
    tries_ = 0;
    single_ = SingleState::Armed;
    if (Past()) Show(std::nullopt);
    // A fresh capture is wanted: the device runs.
    if (heldBefore_) Hold(false);
    Say();
}

void CaptureTools::RunStop() {
    if (RecordingShown()) return;
    Used();
    single_ = SingleState::Off;
    singleNote_.clear();
    if (heldBefore_) {
        Hold(false);
        if (Past()) Show(std::nullopt);
    } else {
        Hold(true);
    }
    Say();
}

void CaptureTools::Step(int frames) {
    Used();
    if (store_.Empty()) return;
    const int newest = store_.Size() - 1;
    const int from = Past() ? std::max(ShownIndex(), 0) : newest;
    const int to = from + frames;
    if (to >= newest && !RecordingShown()) {
        Live();
        return;
    }
    ShowIndex(std::clamp(to, 0, newest));
}

void CaptureTools::Oldest() {
    Used();
    if (!store_.Empty()) ShowIndex(0);
}

void CaptureTools::Live() {
    Used();
    if (RecordingShown()) {
        if (!store_.Empty()) ShowIndex(store_.Size() - 1);
        return;
    }
    if (Past()) Show(std::nullopt);
    Say();
}

void CaptureTools::ShowIndex(int i) {
    if (i < 0 || i >= store_.Size()) return;
    Used();
    Show(store_.At(i).seq);
}

void CaptureTools::MarkSpanStart() { SpanMark(true); }

void CaptureTools::MarkSpanEnd() { SpanMark(false); }

void CaptureTools::SpanMark(bool start) {
    Used();
    if (store_.Empty()) return;
    const int i = Past() ? ShownIndex() : store_.Size() - 1;
    if (i < 0) return;
    const std::uint64_t seq = store_.At(i).seq;
    const std::optional<std::pair<int, int>> now = Span();
    if (start) {
        spanFirst_ = seq;
        if (!now || now->second < i) spanLast_ = seq;
    } else {
        spanLast_ = seq;
        if (!now || now->first > i) spanFirst_ = seq;
    }
    EnsureBar();
    UpdateBar();
}

void CaptureTools::ClearSpan() {
    spanFirst_.reset();
    spanLast_.reset();
    UpdateBar();
}

std::optional<std::pair<int, int>> CaptureTools::Span() const {
    if (!spanFirst_ || !spanLast_) return std::nullopt;
    const int last = store_.IndexOf(*spanLast_);
    if (last < 0) return std::nullopt;
    return std::make_pair(std::max(0, store_.IndexOf(*spanFirst_)), last);
}

void CaptureTools::Show(std::optional<std::uint64_t> seq) {
    shown_ = seq;
    if (shown_) {
        EnsureBar();
        BuildShown();
    }
    if (host_.shownChanged) host_.shownChanged();
    UpdateBar();
    Say();
}

void CaptureTools::BuildShown() {
    const int i = ShownIndex();
    if (i < 0) return;
    const StoredFrame& at = store_.At(i);
    const FrameSettings& s = at.settings;
    // The window's colours, the frames and settings of that moment.
    ModDef m = host_.live;
    for (ChnData& c : m.Chn) {
        c.Buf.clear();
        c.Valid = false;
    }
    for (int c = 0; c < 3; ++c) {
        if (const StoredFrame* f = store_.ChannelAt(i, c)) {
            m.Chn[std::size_t(c)].Buf = QByteArray(reinterpret_cast<const char*>(f->bytes.data()), wire::kFrameLen);
            m.Chn[std::size_t(c)].Valid = true;
        }
        m.Chn[std::size_t(c)].Offset = std::int16_t(s.offset[std::size_t(c)]);
    }
    m.SweepRate = std::int16_t(1 << s.sweep);
    m.EnsmallRate = std::int16_t(s.ensmall);
    SetTimeDiv(m);
    m.RefChn = std::int16_t(s.refChn);
    m.RcvChn = std::int16_t(at.Channel());
    m.MeasGnd = int(at.bytes[wire::kFrameGround]) + 256 * int(at.bytes[wire::kFrameGroundHigh]);
    m.GndOffset = s.gndOffset;
    shownMod_ = std::move(m);
    shownPanel_ = PanelOf(s);
}

void CaptureTools::EnsureBar() {
    if (bar_) {
        barStrip_->setVisible(true);
        return;
    }
    barStrip_ = new QWidget;
    auto* row = new QHBoxLayout(barStrip_);
    row->setContentsMargins(4, 1, 4, 1);
    auto* label = new TextLabel(barStrip_);
    label->SetText(QStringLiteral("history"));
    bar_ = new HistoryScrollBar(Qt::Horizontal, barStrip_);
    bar_->setSingleStep(1);
    bar_->setPageStep(10);
    spanLabel_ = new TextLabel(barStrip_);
    spanLabel_->setVisible(false);
    row->addWidget(label);
    row->addWidget(bar_, 1);
    row->addWidget(spanLabel_);
    connect(bar_, &QScrollBar::valueChanged, this, [this](int v) {
        if (settingBar_) return;
        if (v >= store_.Size() - 1 && !RecordingShown())
            Live();
        else
            ShowIndex(v);
    });
    if (host_.addStrip) host_.addStrip(barStrip_);
}

void CaptureTools::UpdateBar() {
    if (!bar_) return;
    settingBar_ = true;
    bar_->setRange(0, std::max(0, store_.Size() - 1));
    bar_->setValue(Past() ? std::max(0, ShownIndex()) : std::max(0, store_.Size() - 1));
    settingBar_ = false;
    const std::optional<std::pair<int, int>> span = Span();
    static_cast<HistoryScrollBar*>(bar_)->SetSpan(span);
    if (span) {
        const int n = span->second - span->first + 1;
        spanLabel_->SetText(
            n == 1 ? QStringLiteral("span %1, 1 frame").arg(span->first + 1)
                   : QStringLiteral("span %1\u2013%2, %3 frames").arg(span->first + 1).arg(span->second + 1).arg(n));
    }
    spanLabel_->setVisible(span.has_value());
}

void CaptureTools::Say() {
    if (!used_ && !log_.Active()) return;
    QStringList parts;
    if (RecordingShown())
        parts << QStringLiteral("recording %1, %2 frames").arg(QFileInfo(recording_).fileName()).arg(store_.Size());
    switch (single_) {
        case SingleState::Armed:
        case SingleState::Holding: parts << QStringLiteral("Single: armed"); break;
        case SingleState::Captured: parts << QStringLiteral("Single: captured"); break;
        case SingleState::Off:
            if (!singleNote_.isEmpty())
                parts << singleNote_;
            else if (!RecordingShown() && !Past())  // a past frame shown says so instead
                parts << (heldBefore_ ? QStringLiteral("Stopped") : QStringLiteral("Running"));
            break;
    }
    if (Past() && ShownIndex() >= 0) {
        const double dt = double(store_.At(ShownIndex()).arrivalUs - store_.Newest()->arrivalUs) / 1e6;
        QString ago = QString::number(dt, 'f', 1);
        if (ago == QStringLiteral("-0.0")) ago = QStringLiteral("0.0");
        parts << QStringLiteral("history %1 / %2, %3 s").arg(ShownIndex() + 1).arg(store_.Size()).arg(ago);
    }
    if (log_.Active())
        parts << QStringLiteral("log %1: %2 lines, %3")
                     .arg(QFileInfo(log_.Path()).fileName())
                     .arg(log_.Lines())
                     .arg(SizeText(log_.Bytes()));
    statusText_ = parts.join(QStringLiteral("  "));
    if (host_.status) host_.status(statusText_);
}

void CaptureTools::SetStatistics(bool on) {
    statsOn_ = on;
    if (on && !statsStrip_) {
        statsStrip_ = new StatisticsStrip;
        if (host_.addStrip) host_.addStrip(statsStrip_);
    }
    if (statsStrip_) statsStrip_->setVisible(on);
    if (on) UpdateStats();
}

void CaptureTools::UpdateStats() {
    if (!statsStrip_) return;
    const std::array<QRgb, 3> colors = {host_.live.Chn[0].Color, host_.live.Chn[1].Color, host_.live.Chn[2].Color};
    statsStrip_->Show(stats_, livePanel_.channels, colors);
}

void CaptureTools::Clear() {
    stats_.Restart();
    cleared_ = true;
    if (host_.blank) host_.blank();
    if (statsOn_) UpdateStats();
}

bool CaptureTools::EmptyStore() {
    const int n = store_.Size();
    if (n > 100) {
        const QString q = QStringLiteral("Empty the store of its %1 frames?").arg(n);
        const bool yes =
            confirm ? confirm(q) : QMessageBox::question(&host_.dialogParent, host_.title, q) == QMessageBox::Yes;
        if (!yes) return false;
    }
    const bool wasRecording = RecordingShown();
    store_.Clear();
    recording_.clear();
    spanFirst_.reset();
    spanLast_.reset();
    if (Past() || wasRecording) Show(std::nullopt);
    UpdateBar();
    Say();
    return true;
}

bool CaptureTools::SetCapacity(int frames) {
    if (!store_.SetCapacity(frames)) return false;
    if (spanLast_ && store_.IndexOf(*spanLast_) < 0) ClearSpan();
    if (Past() && ShownIndex() < 0 && !store_.Empty()) Show(store_.At(0).seq);
    UpdateBar();
    Say();
    return true;
}

void CaptureTools::AddCaptureChoices(QMenu& menu) {
    const bool device = !RecordingShown();
    QAction* single = menu.addAction(QStringLiteral("Single\tS"));
    single->setEnabled(device);
    connect(single, &QAction::triggered, this, [this] { Single(); });
    QAction* run = menu.addAction(QStringLiteral("Run/Stop\tR"));
    run->setEnabled(device);
    connect(run, &QAction::triggered, this, [this] { RunStop(); });
    QMenu* history = menu.addMenu(QStringLiteral("History"));
    connect(history->addAction(QStringLiteral("One frame back\t,")), &QAction::triggered, this, [this] { Step(-1); });
    connect(history->addAction(QStringLiteral("One frame forth\t.")), &QAction::triggered, this, [this] { Step(1); });
    connect(history->addAction(QStringLiteral("Oldest frame\t<")), &QAction::triggered, this, [this] { Oldest(); });
    connect(history->addAction(QStringLiteral("Newest frame, live\t>")), &QAction::triggered, this, [this] { Live(); });
    history->addSeparator();
    connect(history->addAction(QStringLiteral("Span starts here\t[")), &QAction::triggered, this,
            [this] { MarkSpanStart(); });
    connect(history->addAction(QStringLiteral("Span ends here\t]")), &QAction::triggered, this,
            [this] { MarkSpanEnd(); });
    QAction* noSpan = history->addAction(QStringLiteral("No span\t\\"));
    noSpan->setEnabled(Span().has_value());
    connect(noSpan, &QAction::triggered, this, [this] { ClearSpan(); });
    QAction* stats = menu.addAction(QStringLiteral("Statistics\tShift+M"));
    stats->setCheckable(true);
    stats->setChecked(statsOn_);
    connect(stats, &QAction::triggered, this, [this](bool on) { SetStatistics(on); });
    connect(menu.addAction(QStringLiteral("Clear\tDelete")), &QAction::triggered, this, [this] { Clear(); });
    QMenu* stored = menu.addMenu(QStringLiteral("Stored frames (%1)").arg(store_.Size()));
    auto* group = new QActionGroup(stored);
    for (int c : CaptureStore::kCapacities) {
        QAction* a = stored->addAction(QStringLiteral("Keep %1").arg(c));
        a->setCheckable(true);
        a->setChecked(store_.Capacity() == c);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, c] { SetCapacity(c); });
    }
    stored->addSeparator();
    connect(stored->addAction(QStringLiteral("Empty the store...")), &QAction::triggered, this,
            [this] { EmptyStore(); });
}

void CaptureTools::AddFileChoices(QMenu& menu) {
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Save recording...\tCtrl+Shift+S")), &QAction::triggered, this,
            [this] { SaveRecording(); });
    connect(menu.addAction(QStringLiteral("Open recording...\tCtrl+O")), &QAction::triggered, this,
            [this] { OpenRecording(); });
    connect(menu.addAction(QStringLiteral("Export sigrok session (.sr)...")), &QAction::triggered, this,
            [this] { ExportSigrok(); });
    QAction* log = menu.addAction(QStringLiteral("Measurement log\tCtrl+L"));
    log->setCheckable(true);
    log->setChecked(log_.Active());
    connect(log, &QAction::triggered, this, [this] { ToggleLog(); });
}

void CaptureTools::Fail(const QString& text) { ShowFailure(host_.dialogParent, host_.title, text, showError); }

std::optional<bool> CaptureTools::AskSpan(const QString& question, const QString& others) {
    const std::optional<std::pair<int, int>> span = Span();
    if (!span) return false;
    const int n = span->second - span->first + 1;
    const QStringList choices = {
        others, n == 1 ? QStringLiteral("The span, 1 frame") : QStringLiteral("The span, %1 frames").arg(n)};
    int chosen = -1;
    if (chooseOne) {
        chosen = chooseOne(question, choices);
    } else {
        QMessageBox box(QMessageBox::Question, host_.title, question, QMessageBox::Cancel, &host_.dialogParent);
        box.setTextFormat(Qt::PlainText);
        QPushButton* all = box.addButton(choices[0], QMessageBox::AcceptRole);
        QPushButton* part = box.addButton(choices[1], QMessageBox::AcceptRole);
        box.setDefaultButton(part);
        box.exec();
        chosen = box.clickedButton() == all ? 0 : box.clickedButton() == part ? 1 : -1;
    }
    if (chosen < 0 || chosen > 1) return std::nullopt;
    return chosen == 1;
}

std::vector<RecordedFrame> CaptureTools::SpanFrames(bool withLeadIn) const {
    const std::optional<std::pair<int, int>> span = Span();
    if (!span) return {};
    std::vector<RecordedFrame> out;
    if (withLeadIn) {
        // The frames of the other channels that the span's first picture
        // shows, so that every frame of the span shows, opened again, as it
        // showed here.
        const int first = span->first;
        const std::array<bool, 3>& on = store_.At(first).settings.channels;
        std::vector<int> lead;
        for (int c = 0; c < 3; ++c)
            if (on[std::size_t(c)])
                if (const StoredFrame* f = store_.ChannelAt(first, c)) {
                    const int at = store_.IndexOf(f->seq);
                    if (at >= 0 && at < first) lead.push_back(at);
                }
        std::sort(lead.begin(), lead.end());
        for (int at : lead) {
            const StoredFrame& f = store_.At(at);
            out.push_back({f.bytes, f.settings, f.arrivalUs});
        }
    }
    const std::vector<RecordedFrame> inside = StoredFrames(store_, span->first, span->second);
    out.insert(out.end(), inside.begin(), inside.end());
    return out;
}

bool CaptureTools::SaveRecording() {
    if (store_.Empty()) {
        Fail(QStringLiteral("Nothing to save: no frame is stored yet."));
        return false;
    }
    const std::optional<bool> span = AskSpan(QStringLiteral("Save which frames as a recording?"),
                                             QStringLiteral("All %1 stored frames").arg(store_.Size()));
    if (!span) return false;
    const QString path = AskSaveFile(host_.dialogParent, host_.prefs, QStringLiteral("kxrec"),
                                     QStringLiteral("Save recording"), QStringLiteral("KALDERIX recordings (*.kxrec)"),
                                     QStringLiteral("kalderix-%1.kxrec").arg(Stamp()), chooseSaveFile);
    if (path.isEmpty()) return false;
    Recording rec;
    rec.savedUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    rec.frames = *span ? SpanFrames(true) : StoredFrames(store_, 0, store_.Size() - 1);
    QString error;
    if (!WriteRecording(path, rec, &error)) {
        Fail(QStringLiteral("Could not save the recording: ") + error);
        return false;
    }
    RememberFolder(host_.prefs, QStringLiteral("kxrec"), path);
    return true;
}

bool CaptureTools::OpenRecording() {
    QString path = chooseOpenFile ? chooseOpenFile(QStringLiteral("Open recording"),
                                                   QStringLiteral("KALDERIX recordings (*.kxrec)"))
                                  : QFileDialog::getOpenFileName(&host_.dialogParent, QStringLiteral("Open recording"),
                                                                 StartFolder(host_.prefs, QStringLiteral("kxrec")),
                                                                 QStringLiteral("KALDERIX recordings (*.kxrec)"));
    if (path.isEmpty()) return false;
    QString error;
    if (!host_.openRecording || !host_.openRecording(path, &error)) {
        Fail(error.isEmpty() ? QStringLiteral("Could not open ") + path : error);
        return false;
    }
    return true;
}

void CaptureTools::ShowRecording(const Recording& rec, const QString& name) {
    if (log_.Active()) log_.Stop();
    single_ = SingleState::Off;
    singleNote_.clear();
    store_.Clear();
    spanFirst_.reset();
    spanLast_.reset();
    // The store holds the whole recording.
    for (int c : CaptureStore::kCapacities)
        if (c >= int(rec.frames.size()) || c == CaptureStore::kCapacities.back()) {
            if (c > store_.Capacity()) store_.SetCapacity(c);
            break;
        }
    for (const RecordedFrame& f : rec.frames) store_.Restore(f.bytes, f.settings, f.arrivalUs);
    stats_.Restart();
    for (int i = 0; i < store_.Size(); ++i) {
        const StoredFrame& f = store_.At(i);
        stats_.Add(f.Channel(), f.settings, MeasureStored(f));
    }
    livePanel_ = PanelOf(store_.Newest()->settings);
    recording_ = name;
    used_ = true;
    Show(store_.Newest()->seq);
    if (statsOn_) UpdateStats();
}

void CaptureTools::LeaveRecording() {
    if (!RecordingShown()) return;
    recording_.clear();
    store_.Clear();
    spanFirst_.reset();
    spanLast_.reset();
    stats_.Restart();
    Show(std::nullopt);
}

std::vector<RecordedFrame> CaptureTools::ShownFrames() const {
    // The shown frame of each channel the picture shows.
    std::vector<RecordedFrame> out;
    if (store_.Empty()) return out;
    const int i = Past() ? ShownIndex() : store_.Size() - 1;
    if (i < 0) return out;
    const std::array<bool, 3> channels = Past() ? shownPanel_.channels : livePanel_.channels;
    for (int c = 0; c < 3; ++c)
        if (channels[std::size_t(c)])
            if (const StoredFrame* f = store_.ChannelAt(i, c)) out.push_back({f->bytes, f->settings, f->arrivalUs});
    std::sort(out.begin(), out.end(),
              [](const RecordedFrame& a, const RecordedFrame& b) { return a.arrivalUs < b.arrivalUs; });
    return out;
}

bool CaptureTools::ExportSigrok() {
    // The frames shown (one of each channel shown), or the span's frames.
    const std::optional<bool> span =
        AskSpan(QStringLiteral("Export which frames as a sigrok session?"), QStringLiteral("The frame shown"));
    if (!span) return false;
    const std::vector<RecordedFrame> frames = *span ? SpanFrames(false) : ShownFrames();
    if (frames.empty()) {
        Fail(QStringLiteral("Nothing to export: no frame is stored yet."));
        return false;
    }
    QString error;
    if (!SigrokSessionBytes(frames, &error)) {
        Fail((*span ? QStringLiteral("Cannot export the span as one sigrok session: ")
                    : QStringLiteral("Cannot export the frames shown as one sigrok session: ")) +
             error);
        return false;
    }
    const QString path = AskSaveFile(host_.dialogParent, host_.prefs, QStringLiteral("sr"),
                                     QStringLiteral("Export sigrok session"), QStringLiteral("sigrok sessions (*.sr)"),
                                     QStringLiteral("kalderix-%1.sr").arg(Stamp()), chooseSaveFile);
    if (path.isEmpty()) return false;
    SigrokSummary sum;
    if (!WriteSigrokSession(path, frames, &error, &sum)) {
        Fail(QStringLiteral("Could not export the sigrok session: ") + error);
        return false;
    }
    RememberFolder(host_.prefs, QStringLiteral("sr"), path);
    if (sum.framesLeftOut > 0 && showInfo)
        showInfo(QStringLiteral("%1 older frame(s) were left out so that every channel has %2 frames.")
                     .arg(sum.framesLeftOut)
                     .arg(sum.framesPerChannel));
    return true;
}

void CaptureTools::ToggleLog() {
    if (log_.Active()) {
        log_.Stop();
        Say();
        return;
    }
    const QString path = AskSaveFile(host_.dialogParent, host_.prefs, QStringLiteral("csv"),
                                     QStringLiteral("Measurement log"), QStringLiteral("CSV files (*.csv)"),
                                     QStringLiteral("kalderix-log-%1.csv").arg(Stamp()), chooseSaveFile);
    if (path.isEmpty()) return;
    QString error;
    if (!log_.Start(path, &error)) {
        Fail(QStringLiteral("Could not start the measurement log: ") + error);
        return;
    }
    RememberFolder(host_.prefs, QStringLiteral("csv"), path);
    Used();
    Say();
}
