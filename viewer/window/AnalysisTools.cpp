#include "AnalysisTools.h"

#include "Calibration.h"
#include "KeyMap.h"
#include "PictureBox.h"
#include "PictureMenu.h"
#include "SpectrumPane.h"
#include "wire.h"

#include <QActionGroup>
#include <QMenu>
#include <QTimer>

#include <algorithm>

namespace {

QString Channel(int c) { return QStringLiteral("CH%1").arg(c + 1); }

QString PersistenceText(int traces) {
    if (traces == 0) return QStringLiteral("off");
    if (traces == PictureBox::kPersistForever) return QStringLiteral("forever (until cleared)");
    return QStringLiteral("the last %1 traces").arg(traces);
}

}  // namespace

AnalysisTools::AnalysisTools(AnalysisHost host, QObject* parent) : QObject(parent), host_(std::move(host)) {
    pane_ = new SpectrumPane;
    // Hidden until asked for: the window keeps its size without it.
    pane_->hide();
    host_.addStrip(pane_);

    deadline_ = new QTimer(this);
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, this, [this] {
        if (!AutosetRunning()) return;
        const int chn = std::clamp(host_.panel().trgChn, 0, 2);
        autoset_->GiveUp(QStringLiteral("no frame of %1 in time").arg(Channel(chn)));
        AutosetEnd();
    });
    noteTimer_ = new QTimer(this);
    noteTimer_->setSingleShot(true);
    connect(noteTimer_, &QTimer::timeout, this, [this] { host_.note(QString()); });

    host_.menu.AddSection(PictureMenu::kView, [this](QMenu& menu) { AddChoices(menu); });
    KeyMap& keys = host_.keys;
    keys.Add(QKeySequence(Qt::Key_F), QStringLiteral("Show or hide the spectrum"),
             [this] { SetSpectrumShown(!SpectrumShown()); });
    keys.Add(QKeySequence(Qt::Key_P), QStringLiteral("Persistence: off, 10, 100, forever"),
             [this] { StepPersistence(); });
    keys.Add(QKeySequence(Qt::SHIFT | Qt::Key_P), QStringLiteral("Clear the kept traces"),
             [this] { ClearPersistence(); });
    keys.Add(QKeySequence(Qt::Key_A), QStringLiteral("Autoset on the trigger channel"), [this] { RunAutoset(); });
}

void AnalysisTools::AddChoices(QMenu& menu) {
    QMenu* spec = menu.addMenu(QStringLiteral("Spectrum"));
    QAction* shown = spec->addAction(QStringLiteral("Show the spectrum"));
    shown->setCheckable(true);
    shown->setChecked(SpectrumShown());
    connect(shown, &QAction::toggled, this, [this](bool on) { SetSpectrumShown(on); });
    spec->addSeparator();
    auto* chans = new QActionGroup(spec);
    for (int c = 0; c < 3; ++c) {
        QAction* a = spec->addAction(QStringLiteral("of ") + Channel(c));
        a->setCheckable(true);
        a->setChecked(c == spectrumChn_);
        chans->addAction(a);
        connect(a, &QAction::triggered, this, [this, c] { SetSpectrumChannel(c); });
    }
    spec->addSeparator();
    auto* wins = new QActionGroup(spec);
    for (SpectrumWindow w : {SpectrumWindow::Rectangular, SpectrumWindow::Hann, SpectrumWindow::FlatTop}) {
        QAction* a = spec->addAction(WindowName(w) + QStringLiteral(" window"));
        a->setCheckable(true);
        a->setChecked(w == window_);
        wins->addAction(a);
        connect(a, &QAction::triggered, this, [this, w] { SetWindow(w); });
    }
    spec->addSeparator();
    auto* scales = new QActionGroup(spec);
    for (SpectrumScale s : {SpectrumScale::Dbv, SpectrumScale::VoltsRms}) {
        QAction* a = spec->addAction(s == SpectrumScale::Dbv ? QStringLiteral("dBV") : QStringLiteral("V rms"));
        a->setCheckable(true);
        a->setChecked(s == pane_->Scale());
        scales->addAction(a);
        connect(a, &QAction::triggered, this, [this, s] { SetScale(s); });
    }

    QMenu* keep = menu.addMenu(QStringLiteral("Persistence"));
    auto* counts = new QActionGroup(keep);
    for (int n : {0, 10, 100, PictureBox::kPersistForever}) {
        QAction* a = keep->addAction(n == 0 ? QStringLiteral("Off") : PersistenceText(n));
        a->setCheckable(true);
        a->setChecked(n == Persistence());
        counts->addAction(a);
        connect(a, &QAction::triggered, this, [this, n] { SetPersistence(n); });
    }
    keep->addSeparator();
    QAction* clear = keep->addAction(QStringLiteral("Clear the kept traces"));
    clear->setEnabled(Persistence() != 0);
    connect(clear, &QAction::triggered, this, [this] { ClearPersistence(); });

    QAction* auto_ = menu.addAction(QStringLiteral("Autoset"));
    auto_->setEnabled(!AutosetRunning());
    connect(auto_, &QAction::triggered, this, [this] { RunAutoset(); });
}

void AnalysisTools::Note(const QString& text) {
    host_.note(text);
    if (noteMs > 0) noteTimer_->start(noteMs);
}

// ---- spectrum ----

void AnalysisTools::SetSpectrumShown(bool on) {
    if (on == SpectrumShown()) return;
    if (on) UpdateSpectrum();
    pane_->setVisible(on);
}

bool AnalysisTools::SpectrumShown() const { return !pane_->isHidden(); }

void AnalysisTools::SetSpectrumChannel(int chn) {
    spectrumChn_ = std::clamp(chn, 0, 2);
    UpdateSpectrum();
}

void AnalysisTools::SetWindow(SpectrumWindow w) {
    window_ = w;
    UpdateSpectrum();
}

void AnalysisTools::SetScale(SpectrumScale s) { pane_->SetScale(s); }

void AnalysisTools::UpdateSpectrum() {
    std::optional<ShownFrame> f = host_.shownFrame ? host_.shownFrame(spectrumChn_) : std::nullopt;
    const PanelState panel = host_.panel();
    if (!f) {
        const ChnData& rec = host_.mod.Chn[std::size_t(spectrumChn_)];
        if (rec.Valid) f = ShownFrame{rec.Buf, panel.sweep, panel.ensmall, panel.probe[std::size_t(spectrumChn_)]};
    }
    const double probe = f && ValidProbe(f->probe) ? f->probe : 1.0;
    if (f) {
        const std::span<const std::uint8_t> samples = FrameSamples(f->bytes);
        const SpectrumFrame frame{samples, FrameGround(f->bytes), VoltsPerStep(probe), RowPeriod(f->sweep, f->ensmall)};
        fft_.Transform(frame, window_, spectrum_);
    } else {
        spectrum_ = Spectrum{};
    }
    pane_->Show(spectrum_, host_.mod.Chn[std::size_t(spectrumChn_)].Color, Channel(spectrumChn_),
                VoltsPerStep(probe) * 128.0);
}

void AnalysisTools::PanelChanged() {
    if (SpectrumShown()) UpdateSpectrum();
}

void AnalysisTools::FrameTaken(int chn) {
    if (SpectrumShown() && chn == spectrumChn_) UpdateSpectrum();
    if (!AutosetRunning() || chn != std::clamp(host_.panel().trgChn, 0, 2)) return;
    const QByteArray& f = host_.mod.Chn[std::size_t(chn)].Buf;
    if (f.size() < wire::kFrameLen) return;
    const int top = std::uint8_t(f[wire::kFrameTopLow]) + 256 * std::uint8_t(f[wire::kFrameTopHigh]);
    if (!autoset_->Take(FrameSamples(f), FrameGround(f), top)) return;
    if (autoset_->Running())
        host_.apply(autoset_->Wanted());
    else
        AutosetEnd();
}

// ---- persistence ----

void AnalysisTools::SetPersistence(int traces) {
    if (traces != 0 && traces != 10 && traces != 100 && traces != PictureBox::kPersistForever) return;
    if (traces == host_.picture.Persistence()) return;
    host_.picture.SetPersistence(traces);
    Note(QStringLiteral("persistence: ") + PersistenceText(traces));
}

int AnalysisTools::Persistence() const { return host_.picture.Persistence(); }

void AnalysisTools::StepPersistence() {
    switch (Persistence()) {
        case 0: SetPersistence(10); break;
        case 10: SetPersistence(100); break;
        case 100: SetPersistence(PictureBox::kPersistForever); break;
        default: SetPersistence(0); break;
    }
}

void AnalysisTools::ClearPersistence() {
    if (Persistence() == 0) return;
    host_.picture.ClearPersistence();
    Note(QStringLiteral("persistence: cleared"));
}

// ---- autoset ----

void AnalysisTools::RunAutoset() {
    if (AutosetRunning()) return;
    autoset_.emplace(host_.panel());
    if (!autoset_->Running()) {
        Note(autoset_->Message());
        return;
    }
    Note(QStringLiteral("autoset: looking at %1 ...").arg(Channel(std::clamp(host_.panel().trgChn, 0, 2))));
    deadline_->start(autosetLimitMs);
    host_.apply(autoset_->Wanted());
}

void AnalysisTools::AutosetEnd() {
    deadline_->stop();
    host_.apply(autoset_->Wanted());
    Note(autoset_->Message());
}
