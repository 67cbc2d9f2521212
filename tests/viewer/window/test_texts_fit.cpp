// Nothing of the window's text is cut, with the project's fonts, at the view
// sizes of 100 % and 200 % (and, built a second time, on a screen at 200 %):
// every caption of the panel in its specified place ("0.25ms/DIV" in the
// Range list the widest), each cell of the measurements strip with the
// widest reading it can hold, the cursors' line, the trigger line, and the
// status line with its longest texts. The widest readings are found here
// by trying the readings' own formatting across its whole range.
#include "Calibration.h"
#include "CtlFakes.h"
#include "FrmNyr.h"
#include "MeasureStrip.h"
#include "MeasureTools.h"
#include "PictureMenu.h"
#include "Readout.h"
#include "StatusLine.h"
#include "TextLabel.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

#if KX_SCREEN_SCALE == 2
#define KX_SUITE TextsFitAt200
#else
#define KX_SUITE TextsFitAt100
#endif

// The widest text the readings' formatting writes for values of `unit`
// from `from` to `to` (and their negatives when `negative`) in this font:
// every mantissa of three digits at every power of ten in between; the
// same after `lead` ("< ", "> ") when given.
QString WidestReading(const QFontMetrics& fm, const QString& unit, double from, double to, bool negative,
                      const QString& lead = {}) {
    QString widest;
    for (int e = -13; e <= 10; ++e)
        for (int k = 100; k <= 999; ++k) {
            const double v = k * std::pow(10.0, e - 2);
            if (v < from || v > to) continue;
            for (int sign : {1, -1}) {
                if (sign < 0 && !negative) continue;
                const QString t = lead + FormatReading(sign * v, unit);
                if (fm.horizontalAdvance(t) > fm.horizontalAdvance(widest)) widest = t;
            }
        }
    return widest;
}

// The instrument's ranges: levels from one step at the smallest probe
// factor to the input's range at the largest; frequencies and periods
// between two samples of the fastest sweep and the window of the slowest
// (0.8 us to 25.6 us a sample, up to 8 samples a unit, 256 units).
constexpr double kLeastVolts = kVoltsPerStep * kProbeMin;
constexpr double kMostVolts = 256 * kVoltsPerStep * kProbeMax;
constexpr double kShortestPeriod = 2 * 0.8e-6;
constexpr double kLongestPeriod = 256 * 25.6e-6 * 8;

class KX_SUITE : public ::testing::Test {
protected:
    AppFirst appFirst_{kScreenScale};
    FakeCommPort port;
    std::unique_ptr<FrmNyr> frm;

    FrmNyr& Start() {
        FrmNyr::Options o;
        o.showMessage = [](const QString&) {};
        frm = std::make_unique<FrmNyr>(port, o);
        EXPECT_TRUE(frm->Load());
        frm->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
        return *frm;
    }
    void ViewSize(int percent) {
        frm->SetViewSize(percent);
        QCoreApplication::processEvents();
        ASSERT_DOUBLE_EQ(frm->Zoom(), percent / 100.0);
    }

    // A label's text fits its label: one line as wide as the label holds,
    // or wrapped into its height.
    static std::string Cut(const QLabel* l, const QString& text) {
        const QRect r = l->contentsRect();
        const QFontMetrics fm = l->fontMetrics();
        const QRect need = l->wordWrap() ? fm.boundingRect(r, Qt::TextWordWrap, text) : fm.boundingRect(text);
        const int width = l->wordWrap() ? need.width() : fm.horizontalAdvance(text);
        if (width <= r.width() && (!l->wordWrap() || need.height() <= r.height())) return {};
        return "\"" + text.toStdString() + "\" needs " + std::to_string(width) + "x" + std::to_string(need.height()) +
               ", has " + std::to_string(r.width()) + "x" + std::to_string(r.height());
    }
    // ... and the label lies inside `outer` (its strip, the window).
    static void ExpectWhole(const QLabel* l, const QWidget* outer, const QString& text) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(Cut(l, text), "");
        const QRect in(l->mapTo(outer, QPoint(0, 0)), l->size());
        EXPECT_TRUE(outer->rect().contains(in)) << "the label reaches beyond its strip";
    }
};

// Every caption of the panel in its place, by the control's own style: the
// text area of a check box, option or button, the edit field of a list,
// the width of a label or a frame's title; a channel's caption ends before
// the trigger option lying over its row.
TEST_F(KX_SUITE, ThePanelsCaptionsFitTheirPlaces) {
    FrmNyr& w = Start();
    for (int percent : {100, 200}) {
        ViewSize(percent);
        SCOPED_TRACE(testing::Message() << "view " << percent << " %");
        int checked = 0;
        for (const QWidget* c : w.findChildren<QWidget*>()) {
            const QFontMetrics fm = c->fontMetrics();
            if (const auto* combo = qobject_cast<const QComboBox*>(c)) {
                QStyleOptionComboBox o;
                o.initFrom(combo);
                const QRect field =
                    combo->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, combo);
                for (int i = 0; i < combo->count(); ++i) {
                    EXPECT_LE(fm.horizontalAdvance(combo->itemText(i)), field.width())
                        << combo->itemText(i).toStdString();
                    ++checked;
                }
            } else if (const auto* b = qobject_cast<const QAbstractButton*>(c)) {
                if (b->text().isEmpty()) continue;
                QStyleOptionButton o;
                o.initFrom(b);
                o.text = b->text();
                const bool push = qobject_cast<const QPushButton*>(b) != nullptr;
                QRect text = b->style()->subElementRect(
                    push ? QStyle::SE_PushButtonContents : QStyle::SE_CheckBoxContents, &o, b);
                int right = text.left() + fm.horizontalAdvance(b->text());
                if (push) right = text.center().x() + fm.horizontalAdvance(b->text()) / 2;
                EXPECT_LE(right, text.right() + 1) << b->text().toStdString();
                for (int i = 0; i < 3; ++i) {
                    if (b != w.ChkCh[std::size_t(i)]) continue;
                    EXPECT_LT(b->x() + right, w.OptTrg[std::size_t(i)]->x())
                        << b->text().toStdString() << " runs under the trigger option";
                }
                ++checked;
            } else if (const auto* g = qobject_cast<const QGroupBox*>(c)) {
                EXPECT_LT(fm.horizontalAdvance(g->title()), g->width()) << g->title().toStdString();
                ++checked;
            } else if (const auto* l = qobject_cast<const QLabel*>(c)) {
                if (l->text().isEmpty() || qobject_cast<const TextLabel*>(l) || l->parentWidget() == w.Below) continue;
                if (!w.ClientArea().contains(QRect(l->mapTo(&w, QPoint(0, 0)), l->size()))) continue;
                EXPECT_EQ(Cut(l, l->text()), "");
                ++checked;
            }
        }
        // ON, Trg., Pos., Bias, T, Range, Magnify; CH1..CH3, Polarity, Hold,
        // Reset; the two lists' ten entries; Trigger and Horizontal.
        EXPECT_EQ(checked, 7 + 6 + 10 + 2);
    }
}

// Each cell of the strip with the widest reading it can hold, all three
// channel rows, the trigger line and the cursors' line with the widest of
// theirs: every text whole, inside the strip, at 100 % and 200 %.
TEST_F(KX_SUITE, TheStripsWidestReadingsFit) {
    FrmNyr& w = Start();
    MeasureStrip* strip = w.Measure->Strip();
    for (int percent : {100, 200}) {
        ViewSize(percent);
        SCOPED_TRACE(testing::Message() << "view " << percent << " %");
        const QFontMetrics fm = strip->fontMetrics();
        const QString volts = WidestReading(fm, QStringLiteral("V"), kLeastVolts, kMostVolts, true);
        const QString hz = WidestReading(fm, QStringLiteral("Hz"), 1 / kLongestPeriod, 1 / kShortestPeriod, false,
                                         QStringLiteral("< "));
        const QString s =
            WidestReading(fm, QStringLiteral("s"), kShortestPeriod, kLongestPeriod, false, QStringLiteral("> "));
        const QString perDiv = WidestReading(fm, QStringLiteral("V"), kStepsPerDivision * kLeastVolts,
                                             kStepsPerDivision * kVoltsPerStep * kProbeMax, false);
        Readout r;
        for (int chn = 0; chn < 3; ++chn) {
            ChannelReadout c;
            c.chn = chn;
            c.color = 0xffffffffu;
            c.cells << QStringLiteral("CH%1").arg(chn + 1) << volts << volts << volts << volts << volts << hz << s
                    << QStringLiteral("100.0 %") << perDiv
                    << (chn == 0 ? QStringLiteral("no frame") : QStringLiteral("clipped"));
            r.channels.push_back(c);
        }
        r.trigger.text = QStringLiteral("Trig'd  CH3 falling  level ") + volts;
        r.timePerDiv = 0.00888;
        CursorReadout cur;
        // The cursors stand anywhere: whatever the formatting writes.
        const QString t = WidestReading(fm, QStringLiteral("s"), 0, 1e12, true);
        cur.text = QStringLiteral("Cursors CH3  t1 %1  t2 %1  \u0394t %1  1/\u0394t %2  V1 %3  V2 %3  \u0394V %3")
                       .arg(t, WidestReading(fm, QStringLiteral("Hz"), 0, 1e12, false),
                            WidestReading(fm, QStringLiteral("V"), 0, 1e12, true));
        strip->Show(r, cur);
        QCoreApplication::processEvents();
        int labels = 0;
        for (const TextLabel* l : strip->findChildren<TextLabel*>()) {
            if (!l->isVisible() || l->Text().isEmpty()) continue;
            ExpectWhole(l, strip, l->Text());
            ++labels;
        }
        EXPECT_GE(labels, 3 * 11 + 2 + 1);
        // Everything the strip holds is in its lines, the cursors' whole.
        const QString all = strip->Lines().join(QStringLiteral("  "));
        for (const QString& part : cur.text.split(QStringLiteral("  ")))
            EXPECT_TRUE(all.contains(part)) << part.toStdString();
        EXPECT_LE(strip->width(), w.width());
    }
}

// The status line with the longest texts it shows: a described port, the
// rate, the longest of the link's words about a port that is refused, and
// the capture's and a note's longest.
TEST_F(KX_SUITE, TheStatusLinesLongestTextsFit) {
    FrmNyr& w = Start();
    for (int percent : {100, 200}) {
        ViewSize(percent);
        SCOPED_TRACE(testing::Message() << "view " << percent << " %");
        const QString port = QStringLiteral("/dev/ttyUSB0 (CP2102 USB to UART Bridge Controller)");
        const QString rate = QStringLiteral("21.5 frames/s");
        for (const QString& state :
             {QStringLiteral("cannot open /dev/ttyUSB0: permission denied (is your user in the dialout group?)"),
              QStringLiteral("the device lost its held frames: release Hold for live frames"),
              QStringLiteral("cannot open /dev/ttyUSB0: busy (another program holds it)"),
              QStringLiteral("reconnected")}) {
            w.Status->SetPort(port);
            w.Status->SetRate(rate);
            w.Status->SetState(state);
            // The capture's and a note's longest words too.
            w.Status->SetCapture(
                QStringLiteral("recording kalderix-20261222-060000.kxrec, 1000 frames  history 1000 / 1000, -99.9 s"));
            w.Status->SetNote(
                QStringLiteral("autoset: no periodic signal on CH1 in range (99.9 kHz, not 38.1 Hz..24.4 kHz)"));
            QCoreApplication::processEvents();
            for (const TextLabel* l : w.Status->findChildren<TextLabel*>())
                if (l->isVisible()) ExpectWhole(l, w.Status, l->Text());
            EXPECT_EQ(w.Status->geometry().translated(w.Below->pos()).bottom(), w.height() - 1)
                << "the status line is not all in the window";
        }
    }
}

}  // namespace
