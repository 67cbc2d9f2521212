#include "FrmNyr.h"

#include "AnalysisTools.h"
#include "CaptureTools.h"
#include "Display.h"
#include "Icon.h"
#include "KeyMap.h"
#include "MeasureTools.h"
#include "PictureMenu.h"
#include "Preferences.h"
#include "SerialLink.h"
#include "StatusLine.h"
#include "TimeBase.h"
#include "wire.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// The panel's controls at the window's view size: the style's sizes of
// indicators, arrows and spacings grow with it (at 1 they are the style's
// own). Some places are tight as well: the channel boxes' captions must end
// before the trigger buttons that lie over the same rows (a narrow gap
// between box and caption), and the lists' captions must fit beside their
// arrow (a narrow arrow and text margin).
class PanelStyle : public QProxyStyle {
public:
    explicit PanelStyle(bool tight) : tight_(tight) {}
    void SetZoom(double zoom) { zoom_ = zoom; }

    int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override {
        if (tight_ && m == PM_CheckBoxLabelSpacing) return Scaled(2);
        const int base = QProxyStyle::pixelMetric(m, o, w);
        switch (m) {
            case PM_IndicatorWidth:
            case PM_IndicatorHeight:
            case PM_ExclusiveIndicatorWidth:
            case PM_ExclusiveIndicatorHeight:
            case PM_CheckBoxLabelSpacing:
            case PM_RadioButtonLabelSpacing:
            case PM_ScrollBarExtent:
            case PM_ScrollBarSliderMin:
            case PM_ButtonMargin: return Scaled(base);
            default: return base;
        }
    }
    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* o, SubControl sc,
                         const QWidget* w) const override {
        QRect r = QProxyStyle::subControlRect(cc, o, sc, w);
        if (!tight_ || cc != CC_ComboBox || o == nullptr) return r;
        const QRect all = o->rect;
        const int arrow = Scaled(14);
        if (sc == SC_ComboBoxArrow) return QRect(all.right() - arrow, all.top(), arrow, all.height());
        if (sc == SC_ComboBoxEditField)
            return QRect(all.left() + Scaled(3), all.top() + Scaled(2), all.width() - arrow - Scaled(4),
                         all.height() - Scaled(4));
        return r;
    }

private:
    int Scaled(int v) const { return zoom_ == 1.0 ? v : int(std::lround(v * zoom_)); }
    bool tight_;
    double zoom_ = 1.0;
};

// A scroll bar's Change and Scroll on one handler: every value the bar takes
// runs it (each position of a dragged thumb as its Scroll, every other change
// as its Change), and the end of a drag that moved the value runs it once
// more, as the Change that ends the drag.
void BindScrollBar(QScrollBar* bar, QObject* ctx, const std::function<void()>& handler) {
    auto pressedAt = std::make_shared<int>(0);
    QObject::connect(bar, &QScrollBar::valueChanged, ctx, [handler](int) { handler(); });
    QObject::connect(bar, &QScrollBar::sliderPressed, ctx, [bar, pressedAt] { *pressedAt = bar->value(); });
    QObject::connect(bar, &QScrollBar::sliderReleased, ctx, [bar, pressedAt, handler] {
        if (bar->value() != *pressedAt) handler();
    });
}

// A channel's check box spans its row: a click anywhere on the row's blank
// part toggles it, not only on the box and caption.
class RowCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

constexpr int kFirstPort = 1;
constexpr int kLastPort = 20;

// Message texts, as the user reads them.
const QString kUsingSuffix = QStringLiteral("を利用します。");
const QString kComPrefix = QStringLiteral("ＣＯＭ");
const QString kNoPort = QStringLiteral("利用可能なＣＯＭポートがありません");

// Channel row colours: paler shades of the trace colours (ModDef::InitDef),
// under the rows' black text.
constexpr std::array<QRgb, 3> kRowColors = {qRgb(255, 255, 255), qRgb(255, 192, 192), qRgb(192, 255, 192)};
constexpr std::array<int, 3> kRowTops = {0, 360, 720};

void SetRole(QWidget* w, QPalette::ColorRole role, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(role, c);
    w->setPalette(pal);
}

QLabel* MakeLabel(QWidget* parent, const char* text, Qt::Alignment align) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setAlignment(align);
    return l;
}

QScrollBar* MakeBar(QWidget* parent, int minimum, int maximum, int largeStep) {
    auto* b = new QScrollBar(Qt::Horizontal, parent);
    b->setRange(minimum, maximum);
    b->setSingleStep(1);
    b->setPageStep(largeStep);
    b->setValue(std::max(minimum, 0));
    b->setTracking(true);  // a dragged thumb reports every position
    return b;
}

}  // namespace

FrmNyr::FrmNyr(CommPort& port, Options options, QWidget* parent)
    : QWidget(parent), port_(port), options_(std::move(options)), intake_(m_, port_, [this] { RedrawPicture(); }) {
    dpi_ = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    BuildControls();
    LinkSupervisor::Clock clock = options_.clock;
    if (!clock) {
        auto steady = std::make_shared<QElapsedTimer>();
        steady->start();
        clock = [steady] { return std::int64_t(steady->elapsed()); };
    }
    link_ = std::make_unique<LinkSupervisor>(port_, std::move(clock), [this] { return panel_; });
    link_->OnStatus = [this] { UpdateStatus(); };
    intake_.accept = [this](int chn, const QByteArray& frame) {
        return link_->FrameArrives(chn, frame, m_.Chn[chn].Valid);
    };
    prefs_ = std::make_unique<Preferences>(options_.preferencesFile);
    BuildSurroundings();
    Measure = new MeasureTools(
        MeasureHost{*PicGrp, *PicMenu, *Keys, [this]() -> const ModDef& { return ShownMod(); }, *this,
                    QString::fromLatin1(kProgramName), [this](QWidget* strip) { AddStrip(strip); },
                    [this] { return PortName(); }, [this](int chn, double factor) { SetProbe(chn, factor); },
                    [this](int level) { VScrTrgLev->setValue(std::clamp(level, 0, 255)); }, prefs_.get()},
        this);
    Capture = new CaptureTools(
        CaptureHost{*PicMenu, *Keys, m_, *this, QString::fromLatin1(kProgramName),
                    [this](QWidget* strip) { AddStrip(strip); }, [this](bool on) { ChkHold->setChecked(on); },
                    [this] { ShowCaptured(); },
                    [this] {
                        PicGrp->Cls();
                        PicGrp->Refresh();
                    },
                    [this](const QString& text) { Status->SetCapture(text); }, [this] { return PortName(); },
                    [this](const QString& path, QString* error) { return OpenRecording(path, error); }, prefs_.get()},
        this);
    Analysis =
        new AnalysisTools(AnalysisHost{*PicGrp, *PicMenu, *Keys, m_, [this](QWidget* pane) { AddStrip(pane); },
                                       [this](const QString& text) { Status->SetNote(text); },
                                       [this] { return panel_; }, [this](const AutosetPanel& p) { ApplyAutoset(p); },
                                       [this](int chn) -> std::optional<ShownFrame> {
                                           // The frame the picture shows, with the settings it was made under.
                                           const bool past = Capture && Capture->Past();
                                           const ModDef& m = ShownMod();
                                           const PanelState& p = past ? Capture->ShownPanel() : panel_;
                                           const ChnData& rec = m.Chn[std::size_t(chn)];
                                           if (!rec.Valid) return std::nullopt;
                                           return ShownFrame{rec.Buf, p.sweep, p.ensmall, p.probe[std::size_t(chn)]};
                                       }},
                          this);
    PushPanel();
    port_.OnComm = [this] { MSComm1_OnComm(); };
    // The view size last chosen; a first start is the specified size.
    if (prefs_->ViewSize() != 100) SetViewSize(prefs_->ViewSize());
}

FrmNyr::~FrmNyr() {
    // The port may outlive the window; it must not call into a dead one.
    port_.OnComm = nullptr;
    if (linkTimer_) linkTimer_->stop();
}

int FrmNyr::Tw(int twips) const { return int(std::lround(twips * dpi_ * zoom_ / 1440.0)); }

void FrmNyr::Place(QWidget* w, int left, int top, int width, int height) {
    places_.push_back({w, left, top, width, height});
    PlaceAgain(places_.back());
}

void FrmNyr::PlaceAgain(const Placed& p) {
    // Edges converted, not sizes, so neighbouring controls meet as laid out.
    const int x0 = Tw(p.left), y0 = Tw(p.top);
    p.w->setGeometry(x0, y0, Tw(p.left + p.width) - x0, Tw(p.top + p.height) - y0);
}

void FrmNyr::BuildControls() {
    setWindowTitle(QString::fromLatin1(kCaption));
    setWindowIcon(NyrIcon());
    resize(Tw(7455), Tw(4335));
    // The panel's places are sized for a small dialog font (8 points); the
    // larger desktop default would cut captions such as "CH1" under the
    // trigger options.
    QFont small = font();
    if (small.pointSizeF() > 8.0 || small.pointSizeF() <= 0) small.setPointSizeF(8.0);
    panelFont_ = small;
    setFont(small);
    const QPalette appPal = QApplication::palette();
    setAutoFillBackground(true);
    SetRole(this, QPalette::Window, QColor(64, 64, 64));
    SetRole(this, QPalette::WindowText, QColor(128, 128, 128));

    PicGrp = new PictureBox(this);
    {
        // The time labels stand one division (32 to 50 units) apart: a font a
        // point smaller than the panel's keeps "-100us" clear of "0us".
        QFont labels = font();
        labels.setPointSizeF(labels.pointSizeF() - 1.0);
        labelFont_ = labels;
        PicGrp->setFont(labels);
    }
    Place(PicGrp, 60, 60, 4905, 3780);
    PicGrp->SetBackColor(qRgb(0, 0, 0));
    PicGrp->SetForeColor(qRgb(255, 255, 255));
    PicGrp->Cls();

    HScrDspTop = MakeBar(this, 0, 4096, 256);
    Place(HScrDspTop, 60, 4020, 4875, 255);

    Label3[3] = MakeLabel(this, "T", Qt::AlignHCenter | Qt::AlignTop);
    Place(Label3[3], 2220, 3840, 615, 255);
    SetRole(Label3[3], QPalette::WindowText, QColor(255, 255, 0));
    Label3[3]->setAttribute(Qt::WA_TranslucentBackground);

    // The panel is a plain container in the system's colours.
    Picture2 = new QWidget(this);
    Place(Picture2, 4980, 0, 2475, 4335);
    Picture2->setAutoFillBackground(true);
    SetRole(Picture2, QPalette::Window, appPal.color(QPalette::Window));
    SetRole(Picture2, QPalette::WindowText, appPal.color(QPalette::WindowText));

    Label5 = MakeLabel(Picture2, "ON", Qt::AlignHCenter | Qt::AlignTop);
    Place(Label5, 0, 60, 375, 255);
    Label3[0] = MakeLabel(Picture2, "Trg.", Qt::AlignHCenter | Qt::AlignTop);
    Place(Label3[0], 600, 60, 375, 255);
    Label4 = MakeLabel(Picture2, "Pos.", Qt::AlignHCenter | Qt::AlignTop);
    Place(Label4, 1320, 60, 375, 255);

    Picture1 = new QWidget(Picture2);
    Place(Picture1, 0, 240, 2415, 1035);
    Picture1->setAutoFillBackground(true);
    SetRole(Picture1, QPalette::Window, appPal.color(QPalette::Mid));
    SetRole(Picture1, QPalette::WindowText, appPal.color(QPalette::WindowText));

    // Per row: the wide check box under "ON", the trigger option over it
    // under "Trg." and the offset bar over it under "Pos.".
    OptTrgGroup = new QButtonGroup(this);
    OptTrgGroup->setExclusive(true);
    auto* panelStyle = new PanelStyle(true);
    panelStyle->setParent(this);
    tightStyle_ = panelStyle;
    for (int i = 0; i < 3; ++i) {
        ChkCh[i] = new RowCheckBox(QStringLiteral("CH%1").arg(i + 1), Picture1);
        Place(ChkCh[i], 60, kRowTops[i], 2295, 315);
        ChkCh[i]->setStyle(panelStyle);
        ChkCh[i]->setAutoFillBackground(true);
        // Buttons fill their background with the Button role.
        SetRole(ChkCh[i], QPalette::Window, QColor(kRowColors[i]));
        SetRole(ChkCh[i], QPalette::Button, QColor(kRowColors[i]));
        SetRole(ChkCh[i], QPalette::WindowText, QColor(0, 0, 0));
        ChkCh[i]->setMouseTracking(true);  // hover picks the reference channel
        ChkCh[i]->installEventFilter(this);
    }
    for (int i = 0; i < 3; ++i) {
        OptTrg[i] = new QRadioButton(Picture1);
        Place(OptTrg[i], 660, kRowTops[i], 255, 315);
        OptTrg[i]->setAutoFillBackground(true);
        SetRole(OptTrg[i], QPalette::Window, QColor(kRowColors[i]));
        SetRole(OptTrg[i], QPalette::Button, QColor(kRowColors[i]));
        OptTrgGroup->addButton(OptTrg[i], i);
    }
    OptTrg[0]->setChecked(true);
    for (int i = 0; i < 3; ++i) {
        HScrOff[i] = MakeBar(Picture1, -128, 128, 1);
        Place(HScrOff[i], 1020, kRowTops[i] + 60, 1275, 195);
        HScrOff[i]->setValue(0);
    }

    Trigger = new QGroupBox(QStringLiteral("Trigger"), Picture2);
    Place(Trigger, 60, 1320, 1515, 855);
    ChkTrgPol = new QCheckBox(QStringLiteral("Polarity"), Trigger);
    Place(ChkTrgPol, 180, 180, 1095, 255);
    VScrTrgLev = MakeBar(Trigger, 0, 255, 1);
    Place(VScrTrgLev, 120, 480, 1275, 255);

    Image1 = new QLabel(Picture2);
    Place(Image1, 1740, 1560, 480, 480);
    Image1->setPixmap(NyrIcon().pixmap(Image1->size()));
    Image1->setScaledContents(true);

    Frame1 = new QGroupBox(QStringLiteral("Horizontal"), Picture2);
    Place(Frame1, 60, 2220, 2295, 1335);
    Label1 = MakeLabel(Frame1, "Range", Qt::AlignLeft | Qt::AlignTop);
    Place(Label1, 180, 240, 1095, 495);
    CmbSwp = new QComboBox(Frame1);
    CmbSwp->setStyle(panelStyle);
    Place(CmbSwp, 120, 420, 1215, 300);
    for (const char* c : kRangeCaptions) CmbSwp->addItem(QString::fromLatin1(c));
    CmbSwp->setCurrentIndex(-1);
    ChkHold = new QCheckBox(QStringLiteral("Hold"), Frame1);
    Place(ChkHold, 1440, 420, 675, 255);
    Label2 = MakeLabel(Frame1, "Magnify", Qt::AlignLeft | Qt::AlignTop);
    Place(Label2, 180, 780, 1035, 495);
    CmbEnsmall = new QComboBox(Frame1);
    CmbEnsmall->setStyle(panelStyle);
    Place(CmbEnsmall, 120, 960, 1215, 300);
    for (const MagnifyEntry& e : kMagnifyEntries) CmbEnsmall->addItem(QString::fromLatin1(e.caption), e.ensmall);
    CmbEnsmall->setCurrentIndex(-1);

    Label3[2] = MakeLabel(Picture2, "Bias", Qt::AlignHCenter | Qt::AlignTop);
    Place(Label3[2], 120, 3660, 615, 255);
    VScrPos = MakeBar(Picture2, 0, 255, 1);
    Place(VScrPos, 180, 3840, 1215, 255);

    CmdRst = new QPushButton(QStringLiteral("Reset"), Picture2);
    Place(CmdRst, 1560, 3720, 735, 375);

    // The other controls in a style that grows with the view size too.
    auto* plainStyle = new PanelStyle(false);
    plainStyle->setParent(this);
    plainStyle_ = plainStyle;
    for (QWidget* w :
         std::initializer_list<QWidget*>{HScrDspTop, ChkTrgPol, VScrTrgLev, ChkHold, VScrPos, CmdRst, Trigger, Frame1})
        w->setStyle(plainStyle);
    for (int i = 0; i < 3; ++i) {
        OptTrg[i]->setStyle(plainStyle);
        HScrOff[i]->setStyle(plainStyle);
    }

    ChoosePanelFont();

    // Keep the "T" under the picture on top of it and of the bar. Its box
    // reaches 75 twips into the bar: clicks pass through it to the bar.
    Label3[3]->raise();
    Label3[3]->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Bindings, made after the load values so that setting those sends nothing.
    // The Range list has no event for scrolling its open list on this
    // toolkit; a choice in it is a change of the index like any other.
    // Every handler is followed by a fresh reading of the panel.
    connect(CmbSwp, &QComboBox::currentIndexChanged, this, [this](int) {
        CmbSwp_Click();
        PushPanel();
    });
    connect(CmbEnsmall, &QComboBox::currentIndexChanged, this, [this](int) {
        CmbEnsmall_Click();
        PushPanel();
    });
    BindScrollBar(HScrDspTop, this, ThenPush([this] { HScrDspTop_Change(); }));
    // A Shift drag over shown cursors moves a cursor, a drag of the shown
    // trigger level line moves the level; every other drag pans.
    connect(PicGrp, &PictureBox::MouseDown, this, [this](int button, int shift, float x, float y) {
        if (Measure && Measure->ToolPress(button, shift, x, y)) {
            LastX = x;
            return;
        }
        PicGrp_MouseDown(button, shift, x, y);
    });
    connect(PicGrp, &PictureBox::MouseMove, this, [this](int button, int shift, float x, float y) {
        if (Measure && Measure->ToolMove(button, shift, x, y)) {
            LastX = x;
            return;
        }
        // A recording's window is the one it was made with.
        if (PanelReadOnly()) return;
        PicGrp_MouseMove(button, shift, x, y);
    });
    for (int i = 0; i < 3; ++i) {
        connect(ChkCh[i], &QCheckBox::toggled, this, [this, i](bool) {
            ChkCh_Click(i);
            PushPanel();
        });
        // An option's Click belongs to the one that becomes selected.
        connect(OptTrg[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (!on) return;
            OptTrg_Click(i);
            PushPanel();
        });
        BindScrollBar(HScrOff[i], this, [this, i] { HScrOff_Change(i); });
    }
    BindScrollBar(VScrTrgLev, this, ThenPush([this] { VScrTrgLev_Change(); }));
    connect(ChkTrgPol, &QCheckBox::toggled, this, [this](bool) {
        ChkTrgPol_Click();
        PushPanel();
    });
    BindScrollBar(VScrPos, this, ThenPush([this] { VScrPos_Change(); }));
    connect(ChkHold, &QCheckBox::toggled, this, [this](bool) {
        ChkHold_Click();
        PushPanel();
    });
    connect(CmdRst, &QPushButton::clicked, this, [this] { Reset(); });
}

int FrmNyr::CaptionRoom(const QWidget* w) const {
    // The width a control's caption may take, by the control's own style.
    if (const auto* c = qobject_cast<const QComboBox*>(w)) {
        QStyleOptionComboBox o;
        o.initFrom(c);
        o.editable = false;
        return c->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, c).width();
    }
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
        QStyleOptionButton o;
        o.initFrom(b);
        o.text = b->text();
        const bool push = qobject_cast<const QPushButton*>(b) != nullptr;
        const QStyle::SubElement e = push ? QStyle::SE_PushButtonContents : QStyle::SE_CheckBoxContents;
        QRect r = b->style()->subElementRect(e, &o, b);
        // A channel's caption ends where the trigger option over its row begins.
        for (int i = 0; i < 3; ++i)
            if (b == ChkCh[std::size_t(i)]) r.setRight(std::min(r.right(), OptTrg[std::size_t(i)]->x() - b->x() - 1));
        return r.width();
    }
    if (const auto* g = qobject_cast<const QGroupBox*>(w))
        return g->width() - 2 * g->fontMetrics().horizontalAdvance(u'x');
    if (const auto* l = qobject_cast<const QLabel*>(w)) return l->contentsRect().width();
    return w->width();
}

QStringList FrmNyr::Captions(const QWidget* w) const {
    if (const auto* c = qobject_cast<const QComboBox*>(w)) {
        QStringList items;
        for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
        return items;
    }
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return {b->text()};
    if (const auto* g = qobject_cast<const QGroupBox*>(w)) return {g->title()};
    if (const auto* l = qobject_cast<const QLabel*>(w)) return {l->text()};
    return {};
}

std::vector<QWidget*> FrmNyr::CaptionedControls() const {
    std::vector<QWidget*> out = {Label3[0], Label3[2], Label3[3], Label5,  Label4, Trigger,    ChkTrgPol,
                                 Frame1,    Label1,    CmbSwp,    ChkHold, Label2, CmbEnsmall, CmdRst};
    for (QCheckBox* c : ChkCh) out.push_back(c);
    return out;
}

void FrmNyr::ChoosePanelFont() {
    // The panel's places are sized for a narrow dialog font of 8 points: the
    // desktop's own family at 8 points if every caption fits its place, else
    // the family's condensed face, else that a little smaller, until they
    // all do ("0.25ms/DIV" in the Range list is the widest of them).
    const auto fits = [this] {
        for (const QWidget* w : CaptionedControls()) {
            const int room = CaptionRoom(w);
            for (const QString& t : Captions(w))
                if (w->fontMetrics().horizontalAdvance(t) > room) return false;
        }
        return true;
    };
    QFont f = panelFont_;
    for (int round = 0;; ++round) {
        setFont(f);
        if (fits() || f.pointSizeF() <= 6.0) break;
        if (round == 0)
            f.setStretch(QFont::Condensed);
        else
            f.setPointSizeF(f.pointSizeF() - 0.25);
    }
    panelFont_ = f;
    // The time labels stand one division (32 to 50 units) apart: a font a
    // point smaller than the panel's keeps "-100us" clear of "0us".
    labelFont_ = f;
    labelFont_.setPointSizeF(f.pointSizeF() - 1.0);
    PicGrp->setFont(labelFont_);
}

QRect FrmNyr::ClientArea() const { return QRect(0, 0, Tw(7455), Tw(4335)); }

void FrmNyr::BuildSurroundings() {
    // Everything below the client area is laid out by Qt; the client area
    // above keeps its fixed places.
    Below = new QWidget(this);
    strips_ = new QVBoxLayout(Below);
    strips_->setContentsMargins(0, 0, 0, 0);
    strips_->setSpacing(0);
    Status = new StatusLine(Below);
    strips_->addWidget(Status);
    Below->installEventFilter(this);
    FitBelow();

    PicMenu = new PictureMenu(PicGrp);
    Keys = new KeyMap(this);
    PicMenu->AddSection(PictureMenu::kPorts, [this](QMenu& menu) { AddPortMenu(menu); });
    PicMenu->AddSection(PictureMenu::kChannels, [this](QMenu& menu) { AddReferenceMenu(menu); });
    PicMenu->AddSection(PictureMenu::kPreferences, [this](QMenu& menu) {
        connect(menu.addAction(QStringLiteral("Forget preferences")), &QAction::triggered, this,
                [this] { ForgetPreferences(); });
    });
    PicMenu->AddSection(PictureMenu::kKeys, [this](QMenu& menu) { Keys->AddListTo(menu); });
    Keys->Add(QKeySequence(Qt::Key_F1), QStringLiteral("Open the picture's menu"),
              [this] { PicMenu->Popup(PicGrp->mapToGlobal(PicGrp->rect().center())); });
    PicMenu->AddSection(PictureMenu::kView, [this](QMenu& menu) { AddViewMenu(menu); });
    if (QAction* a =
            Keys->Add(QKeySequence(QKeySequence::ZoomIn), QStringLiteral("Larger view"), [this] { StepViewSize(+1); }))
        a->setShortcuts(QKeySequence::ZoomIn);
    if (QAction* a = Keys->Add(QKeySequence(QKeySequence::ZoomOut), QStringLiteral("Smaller view"),
                               [this] { StepViewSize(-1); }))
        a->setShortcuts(QKeySequence::ZoomOut);
    Keys->Add(QKeySequence(Qt::CTRL | Qt::Key_0), QStringLiteral("View at the specified size (100 %)"),
              [this] { SetViewSize(100); });
}

void FrmNyr::PushPanel() {
    PanelState s;
    s.sweep = CmbSwp->currentIndex();
    s.ensmall = m_.EnsmallRate;
    s.position = HScrDspTop->value();
    s.trgChn = std::max(0, OptTrgGroup->checkedId());
    s.rising = ChkTrgPol->isChecked();
    s.trgLevel = VScrTrgLev->value();
    s.bias = VScrPos->value();
    for (int i = 0; i < 3; ++i) s.channels[std::size_t(i)] = ChkCh[std::size_t(i)]->isChecked();
    s.hold = ChkHold->isChecked();
    s.probe = panel_.probe;  // not a control: kept from SetProbe
    s.divWidth = m_.DivWidth;
    s.rangeCaption = CmbSwp->currentText();
    s.magnifyCaption = CmbEnsmall->currentText();
    panel_ = s;
    HandOnPanel();
}

void FrmNyr::HandOnPanel() {
    // The measuring tools read a past frame under the settings it was made
    // under; the store and the analysis follow the panel itself.
    if (Measure) Measure->SetPanel(Capture && Capture->Past() ? Capture->ShownPanel() : panel_);
    if (Capture) Capture->PanelChanged(panel_);
    if (Analysis) Analysis->PanelChanged();
}

void FrmNyr::ApplyAutoset(const AutosetPanel& p) {
    // A recording's panel is the frame's, not the device's: nothing to set.
    if (PanelReadOnly()) return;
    CmbSwp->setCurrentIndex(p.range);
    VScrTrgLev->setValue(p.level);
    ChkTrgPol->setChecked(p.rising);
    CmbEnsmall->setCurrentIndex(p.magnify);
    HScrDspTop->setValue(p.position);
}

std::function<void()> FrmNyr::ThenPush(std::function<void()> handler) {
    return [this, handler = std::move(handler)] {
        handler();
        PushPanel();
    };
}

void FrmNyr::SetProbe(int chn, double factor) {
    if (chn < 0 || chn > 2) return;
    panel_.probe[std::size_t(chn)] = factor;
    HandOnPanel();
}

void FrmNyr::WatchPort(const QString& name, const CommPort::Failure& why) {
    link_->Watch(name, why);
    if (!linkTimer_) {
        linkTimer_ = new QTimer(this);
        linkTimer_->setInterval(100);
        connect(linkTimer_, &QTimer::timeout, this, [this] { link_->Poll(); });
    }
    linkTimer_->start();
    UpdateStatus();
}

void FrmNyr::UpdateStatus() {
    if (!recordingName_.isEmpty()) {
        // No port: the capture part names the recording.
        Status->SetPort(QString());
        Status->SetRate(QString());
        Status->SetState(QString());
        return;
    }
    const QString name = link_->Port();
    if (name != describedPort_) {
        describedPort_ = name;
        portDescription_.clear();
        const std::vector<PortEntry> table = options_.portTable ? options_.portTable() : SystemPortTable();
        for (const PortEntry& p : table)
            if (p.location == name) portDescription_ = p.description;
    }
    Status->SetPort(portDescription_.isEmpty() ? name
                                               : name + QStringLiteral(" (") + portDescription_ + QLatin1Char(')'));
    Status->SetRate(link_->RateText());
    Status->SetState(link_->StateText());
}

void FrmNyr::AddPortMenu(QMenu& menu) {
    std::vector<PortEntry> ports = ScanOrder(options_.portTable ? options_.portTable() : SystemPortTable());
    const QString current = link_->Port();
    // The port in use is offered even when the system does not list it (a
    // pseudo-terminal, a link to one).
    if (!current.isEmpty() &&
        std::none_of(ports.begin(), ports.end(), [&](const PortEntry& p) { return p.location == current; }))
        ports.insert(ports.begin(), PortEntry{current, QString(), false});
    QMenu* sub = menu.addMenu(QStringLiteral("Port"));
    if (ports.empty()) sub->addAction(QStringLiteral("no serial ports"))->setEnabled(false);
    for (const PortEntry& p : ports) {
        QString text = p.description.isEmpty() ? p.location : p.location + QStringLiteral("  ") + p.description;
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));  // shown as it is, no shortcut letter
        QAction* a = sub->addAction(text);
        a->setCheckable(true);
        a->setChecked(p.location == current);
        const QString location = p.location;
        connect(a, &QAction::triggered, this, [this, location] { ChoosePort(location); });
    }
    // A port the system does not list: kalderix-sim's pseudo-terminal or
    // its --link, a device outside the list.
    sub->addSeparator();
    connect(sub->addAction(QStringLiteral("Other port...")), &QAction::triggered, this, [this] { AskOtherPort(); });
}

void FrmNyr::AskOtherPort() {
    bool ok = false;
    const QString typed =
        QInputDialog::getText(this, QString::fromLatin1(kProgramName),
                              QStringLiteral("Serial port (a device, a pseudo-terminal or a link to one):"),
                              QLineEdit::Normal, link_->Port(), &ok);
    const QString name = typed.trimmed();
    if (!ok || name.isEmpty()) return;
    ChoosePort(name);
}

bool FrmNyr::ChoosePort(const QString& name) {
    // A recording shown gives way to the device, the panel to the settings
    // it had before, which the device then gets.
    if (!recordingName_.isEmpty()) {
        recordingName_.clear();
        LeaveRecordingPanel();
        Capture->LeaveRecording();
        PushPanel();
        if (linkTimer_) linkTimer_->start();
    }
    // Started with a recording: the link is watched from this port on.
    if (link_->State() == LinkSupervisor::Link::Unwatched) WatchPort(name);
    const bool opened = link_->Choose(name);
    if (opened)
        chosenPort_ = name;
    else if (!link_->ChoiceFailure().isEmpty())
        ReportCause(link_->ChoiceFailure());
    UpdateStatus();
    return opened;
}

void FrmNyr::ReportCause(const QString& line) {
    if (options_.reportCause) {
        options_.reportCause(line);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", kProgramName, line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void FrmNyr::ForgetPreferences() {
    prefs_->Forget();
    if (Measure) Measure->ApplyPreferences();
    SetViewSize(100);
}

void FrmNyr::AddViewMenu(QMenu& menu) {
    QMenu* sub = menu.addMenu(QStringLiteral("View size"));
    auto* group = new QActionGroup(sub);
    struct Choice {
        int percent;
        const char* text;
    };
    for (const Choice& c : {Choice{100, "100 %\tCtrl+0"}, Choice{150, "150 %"}, Choice{200, "200 %"},
                            Choice{300, "300 %"}, Choice{0, "Fit to the window"}}) {
        QAction* a = sub->addAction(QString::fromUtf8(c.text));
        a->setCheckable(true);
        a->setChecked(viewPercent_ == c.percent);
        group->addAction(a);
        const int percent = c.percent;
        connect(a, &QAction::triggered, this, [this, percent] { SetViewSize(percent); });
    }
}

void FrmNyr::AddReferenceMenu(QMenu& menu) {
    // The channel whose offset places the horizontal grid and whose volts the
    // cursors read: as hovering over a checked channel's box sets it.
    QMenu* sub = menu.addMenu(QStringLiteral("Reference channel"));
    auto* group = new QActionGroup(sub);
    for (int i = 0; i < 3; ++i) {
        QAction* a = sub->addAction(QStringLiteral("CH%1").arg(i + 1));
        a->setCheckable(true);
        a->setChecked(m_.RefChn == i);
        a->setEnabled(ChkCh[std::size_t(i)]->isChecked());
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, i] {
            ChkCh_MouseMove(i);
            if (Measure) Measure->Update();
        });
    }
}

void FrmNyr::AddStrip(QWidget* strip) {
    if (!strip) return;
    // Above the status line and the strips added before. Shown at once
    // (unless hidden on purpose), so that the window grows by it now.
    const bool hidden = strip->testAttribute(Qt::WA_WState_ExplicitShowHide) && strip->isHidden();
    strips_->insertWidget(strips_->count() - 1, strip);
    if (!hidden) strip->setVisible(true);
    FitBelow();
}

void FrmNyr::FitBelow() {
    // The window is the client area plus what lies below it, as high as
    // that wants to be; the width stays the client area's. Fitted to the
    // window, the window keeps the size the user gave it.
    const QRect client = ClientArea();
    // A wrapped status line is as high as the width leaves it.
    const int h = Below->hasHeightForWidth() ? Below->heightForWidth(client.width()) : Below->sizeHint().height();
    if (viewPercent_ != 0) {
        resize(client.width(), client.height() + h);
    } else if (!zooming_) {
        // Fitted: a strip shown or hidden changes the scale that fits.
        for (int round = 0; round < 4; ++round) {
            const double z = FittedZoom();
            if (std::fabs(z - zoom_) < 1e-3) break;
            ApplyZoom(z);
        }
    }
    Below->setGeometry(0, client.bottom() + 1, viewPercent_ != 0 ? width() : client.width(), h);
    strips_->activate();
}

void FrmNyr::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!Below) return;
    if (viewPercent_ == 0 && !zooming_) {
        // What lies below does not grow quite in step with the scale: a few
        // rounds find the scale at which it all fits.
        for (int round = 0; round < 4; ++round) {
            const double z = FittedZoom();
            if (std::fabs(z - zoom_) < 1e-3) break;
            ApplyZoom(z);
        }
    }
    Below->setGeometry(0, ClientArea().bottom() + 1, viewPercent_ != 0 ? width() : ClientArea().width(),
                       Below->height());
}

double FrmNyr::FittedZoom() const {
    // What lies below grows with the scale as the client area does.
    const double w1 = 7455.0 * dpi_ / 1440.0, h1 = 4335.0 * dpi_ / 1440.0;
    const double below1 = Below ? Below->sizeHint().height() / zoom_ : 0.0;
    const double z = std::min(width() / w1, height() / (h1 + below1));
    // Never below the specified size (it would cut the panel's texts),
    // never beyond four times it.
    return std::clamp(std::floor(z * 100.0) / 100.0, 1.0, 4.0);
}

void FrmNyr::SetViewSize(int percent) {
    if (!Preferences::IsViewSize(percent)) return;
    viewPercent_ = percent;
    if (prefs_) prefs_->SetViewSize(percent);
    if (percent == 0) {
        // From the size the window has now; the user resizes it from there,
        // down to the specified size.
        setMinimumSize(QSize(int(std::lround(7455.0 * dpi_ / 1440.0)), int(std::lround(4335.0 * dpi_ / 1440.0))));
        for (int round = 0; round < 4; ++round) {
            const double z = FittedZoom();
            if (std::fabs(z - zoom_) < 1e-3) break;
            ApplyZoom(z);
        }
        return;
    }
    setMinimumSize(QSize(0, 0));
    ApplyZoom(percent / 100.0);
}

void FrmNyr::StepViewSize(int direction) {
    // Through the fixed sizes, from the scale in use (also when fitted).
    constexpr int kSizes[] = {100, 150, 200, 300};
    const int now = int(std::lround(zoom_ * 100.0));
    int next = direction > 0 ? 300 : 100;
    if (direction > 0) {
        for (int p : kSizes)
            if (p > now) {
                next = p;
                break;
            }
    } else {
        for (int p : kSizes)
            if (p < now) next = p;
    }
    SetViewSize(next);
}

void FrmNyr::ApplyZoom(double zoom) {
    zooming_ = true;
    zoom_ = zoom;
    static_cast<PanelStyle*>(tightStyle_)->SetZoom(zoom);
    static_cast<PanelStyle*>(plainStyle_)->SetZoom(zoom);
    const auto scaled = [zoom](QFont f) {
        f.setPointSizeF(f.pointSizeF() * zoom);
        return f;
    };
    setFont(scaled(panelFont_));
    PicGrp->setFont(scaled(labelFont_));
    PicGrp->SetViewScale(zoom);
    for (const Placed& p : places_) PlaceAgain(p);
    Image1->setPixmap(NyrIcon().pixmap(Image1->size()));
    // The style's sizes are read when a control lays itself out: tell them.
    for (QWidget* w : findChildren<QWidget*>()) {
        if (w->style() == tightStyle_ || w->style() == plainStyle_) {
            w->updateGeometry();
            w->update();
        }
    }
    if (Measure) Measure->SetViewScale(zoom);
    FitBelow();
    zooming_ = false;
}

QString FrmNyr::PortName() const {
    if (!recordingName_.isEmpty()) return recordingName_;
    if (!chosenPort_.isEmpty()) return chosenPort_;
    if (!options_.portName.isEmpty()) return options_.portName;
    return QStringLiteral("COM%1").arg(port_.CommPortNumber());
}

void FrmNyr::ShowMessage(const QString& text, const QString& detail) {
    if (options_.showMessage) {
        options_.showMessage(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kProgramName), text, QMessageBox::Ok);
    // A port name is whatever the user or the system called it: never markup.
    box.setTextFormat(Qt::PlainText);
    if (!detail.isEmpty()) {
        // Plain text too: set as a label's text, never read as markup.
        box.setInformativeText(QStringLiteral("<p>") +
                               detail.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
                               QStringLiteral("</p>"));
    }
    box.exec();
}

bool FrmNyr::Load() {
    PicGrp->SetScaleWidth(255);
    PicGrp->SetScaleTop(0);
    PicGrp->SetScaleHeight(257);

    // Why ports that are there did not open: said beside the message when
    // none opens. A port number beyond the system's list is no refusal.
    CommPort::Failure namedFailure;
    QStringList causes;
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        if (!OpenComPort(port_, n)) {
            const CommPort::Failure f = port_.LastFailure();
            if (n == kFirstPort) namedFailure = f;
            if (options_.portName.isEmpty() && f.kind != CommPort::Fault::None && !f.port.isEmpty())
                causes << CannotOpenText(f.port, f);
            continue;
        }
        const QString where = options_.portName.isEmpty() ? kComPrefix + QString::number(n) : options_.portName;
        // The device behind it, kept from here on, also when it goes away
        // while the message waits.
        const QString opened = port_.PortName().isEmpty() ? where : port_.PortName();
        // Frames may arrive while the message waits; intake keeps them
        // without drawing until the time base and grid below are set.
        ShowMessage(where + kUsingSuffix);
        WatchPort(opened);
        CmbSwp->setCurrentIndex(0);
        CmbEnsmall->setCurrentIndex(0);
        Reset();
        // The strip reads the settings Reset left.
        if (Measure) Measure->Update();
        return true;
    }
    if (!options_.portName.isEmpty()) {
        // The one port asked for: the window opens all the same, the port
        // tried again as a lost one is, so that a device plugged in later
        // connects.
        const QString cause = CannotOpenText(options_.portName, namedFailure);
        ReportCause(cause);
        ShowMessage(kNoPort, cause);
        WatchPort(options_.portName, namedFailure);
        CmbSwp->setCurrentIndex(0);
        CmbEnsmall->setCurrentIndex(0);
        Reset();
        if (Measure) Measure->Update();
        return true;
    }
    for (const QString& c : causes) ReportCause(c);
    ShowMessage(kNoPort, causes.join(QLatin1Char('\n')));
    return false;
}

void FrmNyr::Reset() {
    // Each setting below runs its control's handler at once when it changes
    // the value; intermediate values make sure the final one is a change and
    // its command is always sent.
    m_.InitDef();
    ChkTrgPol->setChecked(true);
    for (QScrollBar* b : HScrOff) b->setValue(0);
    for (QCheckBox* c : ChkCh) c->setChecked(false);
    ChkCh[0]->setChecked(true);
    // An exclusive group cannot be left without a selection: lift it while
    // the options are cleared, so selecting CH1 again is a change that sends
    // the trigger source.
    OptTrgGroup->setExclusive(false);
    for (QRadioButton* o : OptTrg) o->setChecked(false);
    OptTrgGroup->setExclusive(true);
    OptTrg[0]->setChecked(true);
    VScrPos->setValue(128);
    VScrTrgLev->setValue(128);
    CmbEnsmall->setCurrentIndex(2);
    HScrDspTop->setValue(1024);
    CmbEnsmall->setCurrentIndex(1);
    CmbSwp->setCurrentIndex(2);
    CmbSwp->setCurrentIndex(1);
    ChkHold->setChecked(true);
    ChkHold->setChecked(false);
}

void FrmNyr::Send(int cmd, int val) { SendCmd(port_, cmd, val); }

void FrmNyr::CmbSwp_Click() {
    const int i = CmbSwp->currentIndex();
    if (i < 0 || i >= kRangeCount) return;
    m_.SweepRate = std::int16_t(1 << i);
    SetTimeDiv(m_);
    Send(wire::kCmdSweep, CmbSwp->currentIndex());
}

void FrmNyr::CmbEnsmall_Click() {
    const int idx = CmbEnsmall->currentIndex();
    if (idx < 0) return;
    const int n = CmbEnsmall->itemData(idx).toInt();
    if (n != 1 && n != 2 && n != 4 && n != 8) return;
    Send(wire::kCmdDspEnsmall, n);
    // Each change of the bar's value below runs the position handler at
    // once: lowering the maximum under the value moves it, then the window is
    // centred.
    HScrDspTop->setMaximum(1792);
    HScrDspTop->setPageStep(256);
    m_.EnsmallRate = std::int16_t(n);
    const int w = kFrameSamples * n;
    SetTimeDiv(m_);
    HScrDspTop->setMaximum(kCaptureLen - w);
    HScrDspTop->setPageStep(w);
    HScrDspTop->setValue((kCaptureLen - w) / 2);
}

void FrmNyr::HScrDspTop_Change() { Send(wire::kCmdDspTopIdx, HScrDspTop->value()); }

void FrmNyr::PicGrp_MouseDown(int button, int, float x, float) {
    if (button & 1) LastX = x;
}

void FrmNyr::PicGrp_MouseMove(int button, int, float x, float) {
    if (!(button & 1)) return;
    if (const auto v = DragTarget(HScrDspTop->value(), HScrDspTop->minimum(), HScrDspTop->maximum(), x, LastX))
        HScrDspTop->setValue(*v);
    LastX = x;
}

void FrmNyr::ChkCh_Click(int index) {
    if (ChkCh[index]->isChecked())
        Send(wire::kCmdChnOn, index);
    else
        Send(wire::kCmdChnOff, index);
}

void FrmNyr::ChkCh_MouseMove(int index) {
    if (ChkCh[index]->isChecked()) m_.RefChn = std::int16_t(index);
}

void FrmNyr::OptTrg_Click(int index) { Send(wire::kCmdTrgChn, index); }

void FrmNyr::VScrTrgLev_Change() { Send(wire::kCmdTriggerLevel, VScrTrgLev->value()); }

void FrmNyr::ChkTrgPol_Click() { Send(wire::kCmdTriggerPolarity, PolarityCode(ChkTrgPol->isChecked())); }

void FrmNyr::VScrPos_Change() { Send(wire::kCmdGndLevel, VScrPos->value()); }

void FrmNyr::ChkHold_Click() {
    if (ChkHold->isChecked()) {
        Send(wire::kCmdDataHold, 1);
        CmbSwp->setEnabled(false);
    } else {
        Send(wire::kCmdDataHold, 0);
        CmbSwp->setEnabled(true);
    }
}

void FrmNyr::HScrOff_Change(int index) {
    // Viewer only: the trace moves with the next frame.
    m_.Chn[index].Offset = std::int16_t(HScrOff[index]->value());
}

bool FrmNyr::eventFilter(QObject* watched, QEvent* event) {
    // A strip or the status line changed its wish for space.
    if (watched == Below && event->type() == QEvent::LayoutRequest) FitBelow();
    if (event->type() == QEvent::MouseMove) {
        for (int i = 0; i < 3; ++i)
            if (watched == ChkCh[i]) ChkCh_MouseMove(i);
    }
    return QWidget::eventFilter(watched, event);
}

void FrmNyr::MSComm1_OnComm() {
    link_->BytesArrived();
    intake_.OnComm();
}

void FrmNyr::RedrawPicture() {
    // Every frame goes into the store with the settings it was made under;
    // the picture shows it unless a past frame is shown.
    if (Capture) {
        const std::array<int, 3> offsets = {m_.Chn[0].Offset, m_.Chn[1].Offset, m_.Chn[2].Offset};
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        if (!Capture->FrameArrived(m_.Chn[std::size_t(m_.RcvChn)].Buf,
                                   SettingsOf(panel_, offsets, m_.RefChn, int(m_.GndOffset)), now)) {
            // A past frame is shown; an autoset still works on the live ones.
            if (Analysis) Analysis->FrameTaken(m_.RcvChn);
            return;
        }
    }
    // The frame just taken is the fresh trace that persistence keeps.
    ::RedrawPicture(*PicGrp, m_, panel_.position, panel_.channels, m_.RcvChn);
    if (Measure) Measure->Update();
    if (Analysis) Analysis->FrameTaken(m_.RcvChn);
}

const ModDef& FrmNyr::ShownMod() const { return Capture && Capture->Past() ? Capture->ShownMod() : m_; }

void FrmNyr::ShowCaptured() {
    // A past frame with the settings it was made under, or live again.
    const bool past = Capture && Capture->Past();
    const PanelState& shown = past ? Capture->ShownPanel() : panel_;
    if (PanelReadOnly() && past) WriteControls(ControlsOf(shown, Capture->ShownMod()));
    if (Measure) Measure->SetPanel(shown);
    const ModDef& m = ShownMod();
    if (!DisplayReady(m)) return;
    ::RedrawPicture(*PicGrp, m, shown.position, shown.channels);
    if (Measure) Measure->Update();
    if (Analysis) Analysis->PanelChanged();
}

bool FrmNyr::OpenRecording(const QString& path, QString* error) {
    const std::optional<Recording> rec = ReadRecording(path, error);
    if (!rec) return false;
    ShowRecording(*rec, path);
    return true;
}

void FrmNyr::ShowRecording(const Recording& rec, const QString& path) {
    // A recording has no device: the port is let go, and the link rests
    // until a port is chosen again.
    if (linkTimer_) linkTimer_->stop();
    if (port_.PortOpen()) port_.SetPortOpen(false);
    recordingName_ = path;
    EnterRecordingPanel();
    Capture->ShowRecording(rec, path);
    UpdateStatus();
}

FrmNyr::Controls FrmNyr::ReadControls() const {
    Controls c;
    c.sweepIndex = CmbSwp->currentIndex();
    c.ensmallIndex = CmbEnsmall->currentIndex();
    c.position = HScrDspTop->value();
    c.positionMax = HScrDspTop->maximum();
    c.positionPage = HScrDspTop->pageStep();
    c.trgChn = std::max(0, OptTrgGroup->checkedId());
    c.trgLevel = VScrTrgLev->value();
    c.bias = VScrPos->value();
    c.rising = ChkTrgPol->isChecked();
    c.hold = ChkHold->isChecked();
    for (int i = 0; i < 3; ++i) {
        c.channels[std::size_t(i)] = ChkCh[std::size_t(i)]->isChecked();
        c.offsets[std::size_t(i)] = HScrOff[std::size_t(i)]->value();
    }
    return c;
}

FrmNyr::Controls FrmNyr::ControlsOf(const PanelState& p, const ModDef& m) const {
    Controls c;
    c.sweepIndex = p.sweep >= 0 && p.sweep < CmbSwp->count() ? p.sweep : -1;
    c.ensmallIndex = CmbEnsmall->findData(p.ensmall);
    // The position bar as Magnify leaves it: the window's width less.
    const int width = kFrameSamples * std::clamp(p.ensmall, 1, 8);
    c.positionMax = std::max(0, kCaptureLen - width);
    c.positionPage = width;
    c.position = p.position;
    c.trgChn = std::clamp(p.trgChn, 0, 2);
    c.trgLevel = p.trgLevel;
    c.bias = p.bias;
    c.rising = p.rising;
    c.hold = p.hold;
    c.channels = p.channels;
    for (int i = 0; i < 3; ++i) c.offsets[std::size_t(i)] = m.Chn[std::size_t(i)].Offset;
    return c;
}

void FrmNyr::WriteControls(const Controls& c) {
    std::vector<QObject*> quiet = {CmbSwp, CmbEnsmall, HScrDspTop, ChkTrgPol, VScrTrgLev, VScrPos, ChkHold};
    for (int i = 0; i < 3; ++i) quiet.insert(quiet.end(), {ChkCh[i], OptTrg[i], HScrOff[i]});
    std::vector<bool> was;
    for (QObject* o : quiet) was.push_back(o->blockSignals(true));
    CmbSwp->setCurrentIndex(c.sweepIndex);
    CmbEnsmall->setCurrentIndex(c.ensmallIndex);
    HScrDspTop->setMaximum(c.positionMax);
    HScrDspTop->setPageStep(c.positionPage);
    HScrDspTop->setValue(c.position);
    ChkTrgPol->setChecked(c.rising);
    VScrTrgLev->setValue(c.trgLevel);
    VScrPos->setValue(c.bias);
    ChkHold->setChecked(c.hold);
    OptTrg[std::size_t(std::clamp(c.trgChn, 0, 2))]->setChecked(true);
    for (int i = 0; i < 3; ++i) {
        ChkCh[std::size_t(i)]->setChecked(c.channels[std::size_t(i)]);
        HScrOff[std::size_t(i)]->setValue(c.offsets[std::size_t(i)]);
    }
    for (std::size_t i = 0; i < quiet.size(); ++i) quiet[i]->blockSignals(was[i]);
}

void FrmNyr::SetControlsEnabled(bool on) {
    std::vector<QWidget*> all = {ChkTrgPol, VScrTrgLev, CmbSwp, ChkHold, CmbEnsmall, VScrPos, CmdRst, HScrDspTop};
    for (int i = 0; i < 3; ++i) all.insert(all.end(), {ChkCh[i], OptTrg[i], HScrOff[i]});
    for (QWidget* w : all) w->setEnabled(on);
    // Held, Range stays greyed as always.
    if (on) CmbSwp->setEnabled(!ChkHold->isChecked());
}

void FrmNyr::EnterRecordingPanel() {
    // A second recording after the first keeps the controls of before both.
    if (!liveControls_) liveControls_ = ReadControls();
    SetControlsEnabled(false);
}

void FrmNyr::LeaveRecordingPanel() {
    if (!liveControls_) return;
    const Controls live = *liveControls_;
    liveControls_.reset();
    WriteControls(live);
    SetControlsEnabled(true);
}

void FrmNyr::LoadRecording(const Recording& rec, const QString& path) {
    // The start-up of Load without a port: the panel in its start state
    // (nothing is sent, no port is open), then the recording.
    PicGrp->SetScaleWidth(255);
    PicGrp->SetScaleTop(0);
    PicGrp->SetScaleHeight(257);
    recordingName_ = path;
    CmbSwp->setCurrentIndex(0);
    CmbEnsmall->setCurrentIndex(0);
    Reset();
    ShowRecording(rec, path);
}
