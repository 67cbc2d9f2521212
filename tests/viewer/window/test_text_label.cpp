// The strips' labels against a plain QLabel: with the same settings and
// text they look the same, pixel for pixel, whether the QLabel underneath
// holds the text shown or an earlier one of the same size, painted from the
// text shaped when it was first shown; a text of the same size as the last
// repaints the label without asking for the layout to be done again. Built
// twice, once on a screen at 100 % and once at 200 % (KX_SCREEN_SCALE).
#include "TestApp.h"
#include "TextLabel.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

constexpr int kScale = kScreenScale;

// Texts shown one after the other. With the same sizes the second stays
// with the label alone; otherwise the QLabel underneath takes it.
struct TextPair {
    const char* first;
    const char* second;
    bool sameSize;
};
const TextPair kTexts[] = {
    {"20.0 frames/s", "20.5 frames/s", true},
    {"Vpp 1.99 V", "Vpp 1.98 V", true},
    {"Trig'd  CH1 rising  level 0.00 V    102 \u00b5s/div", "Trig'd  CH1 rising  level 0.00 V    103 \u00b5s/div",
     true},
    {"1.00 V", "-1.00 mV", false},
    {"  12.0 V   ", "  12.5 V   ", true},
    {"/dev/ttyUSB0\u3092\u5229\u7528\u3057\u307e\u3059\u3002", "/dev/ttyUSB1\u3092\u5229\u7528\u3057\u307e\u3059\u3002",
     true},
    {"COM9", "\u6e96\u5099\u4e2d\u3067\u3059", false},
    {"Vpp 1.99 V", "", false},
};

// How a label is set up: alignment, margin, indent, frame, size (none: its
// size hint), font size, colour, enabled.
struct LabelSetup {
    Qt::Alignment align;
    int margin;
    int indent;
    int frame;  // QFrame::Shape | QFrame::Shadow, 0 for none
    QSize size;
    double points;
    QRgb color;
    bool enabled;
};
const LabelSetup kSetups[] = {
    {Qt::AlignLeft | Qt::AlignVCenter, 0, -1, 0, QSize(), 8, 0xffffff00u, true},
    {Qt::AlignRight | Qt::AlignTop, 3, 5, 0, QSize(180, 30), 9, 0xffa0a0a0u, true},
    {Qt::AlignHCenter | Qt::AlignBottom, 0, -1, QFrame::Box | QFrame::Plain, QSize(170, 27), 8, 0xff00ff00u, true},
    {Qt::AlignCenter, 2, 0, QFrame::Panel | QFrame::Sunken, QSize(150, 24), 11, 0xffd0d0d0u, true},
    {Qt::AlignLeft | Qt::AlignTop, 0, 7, QFrame::Box | QFrame::Plain, QSize(40, 9), 8, 0xffff8080u, true},
    {Qt::AlignRight | Qt::AlignBottom, 1, -1, 0, QSize(35, 12), 8, 0xffffffffu, true},
    {Qt::AlignLeft | Qt::AlignVCenter, 0, -1, 0, QSize(200, 20), 8, 0xff00ffffu, false},
};

void Configure(QLabel& l, const LabelSetup& s) {
    l.setAlignment(s.align);
    l.setMargin(s.margin);
    l.setIndent(s.indent);
    l.setFrameStyle(s.frame);
    QFont f = l.font();
    f.setPointSizeF(s.points);
    l.setFont(f);
    QPalette pal = l.palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgb(s.color));
    l.setPalette(pal);
    l.setEnabled(s.enabled);
}

QImage Picture(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// LayoutRequest events a widget is sent.
class LayoutRequests : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest) ++count;
        return false;
    }
};

class DspLabels : public ::testing::Test {
protected:
    AppFirst appFirst_{kScale};
};

TEST_F(DspLabels, LookLikeAPlainLabelWithTheSameText) {
    int kept = 0;
    for (const LabelSetup& s : kSetups) {
        for (const TextPair& t : kTexts) {
            const QString first = QString::fromUtf8(t.first), second = QString::fromUtf8(t.second);
            SCOPED_TRACE(qPrintable(QStringLiteral("'%1' then '%2', alignment %3, margin %4, indent %5, frame %6")
                                        .arg(first, second)
                                        .arg(int(s.align))
                                        .arg(s.margin)
                                        .arg(s.indent)
                                        .arg(s.frame)));
            TextLabel label;
            QLabel plain;
            plain.setTextFormat(Qt::PlainText);
            Configure(label, s);
            Configure(plain, s);
            // Both texts seen once and measured, as a layout does.
            for (const QString& x : {second, first}) {
                label.SetText(x);
                (void)label.sizeHint();
            }
            // The size the first text asks for, as a layout would have given.
            const QSize size = s.size.isValid() ? s.size : label.sizeHint();
            label.resize(size);
            plain.resize(size);
            label.SetText(second);
            plain.setText(second);
            EXPECT_EQ(label.Text(), second);
            EXPECT_EQ(label.sizeHint(), plain.sizeHint());
            EXPECT_EQ(label.minimumSizeHint(), plain.minimumSizeHint());
            // Which way it was painted: the QLabel holds the first text
            // while the second has the same sizes.
            EXPECT_EQ(label.QLabel::text(), t.sameSize ? first : second);
            if (label.QLabel::text() != second) ++kept;
            const QImage a = Picture(label), b = Picture(plain);
            ASSERT_EQ(a.size(), size * kScale);
            EXPECT_TRUE(a == b);
            // Back to the first text, which the QLabel may hold already.
            label.SetText(first);
            plain.setText(first);
            EXPECT_TRUE(Picture(label) == Picture(plain));
        }
    }
    EXPECT_GT(kept, 0);
}

// After a font change the sizes are worked out again: a text kept because it
// had the sizes of the last one in the old font is handed to the QLabel.
TEST_F(DspLabels, AFontChangeMeasuresTheShownText) {
    TextLabel label;
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    for (const char* x : {"20.5 frames/s", "20.0 frames/s", "20.5 frames/s"}) {
        label.SetText(QString::fromUtf8(x));
        (void)label.sizeHint();
    }
    ASSERT_EQ(label.QLabel::text(), QStringLiteral("20.0 frames/s"));
    QFont f = label.font();
    f.setPointSizeF(f.pointSizeF() + 3);
    label.setFont(f);
    plain.setFont(f);
    plain.setText(QStringLiteral("20.5 frames/s"));
    EXPECT_EQ(label.QLabel::text(), QStringLiteral("20.5 frames/s"));
    EXPECT_EQ(label.sizeHint(), plain.sizeHint());
    plain.resize(label.sizeHint());
    label.resize(label.sizeHint());
    EXPECT_TRUE(Picture(label) == Picture(plain));
}

// In a shown window's layout: a text of the same sizes as the last asks
// for no layout; one of other sizes, or one not measured yet, does.
TEST_F(DspLabels, OnlyANewSizeAsksForTheLayout) {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* label = new TextLabel(&window);
    row->addWidget(label);
    label->SetText(QStringLiteral("Vpp 1.99 V"));
    window.show();
    QApplication::processEvents();
    LayoutRequests requests;
    window.installEventFilter(&requests);
    struct Step {
        const char* text;
        int requests;
    };
    // A text not seen before is measured by the QLabel, through the layout.
    const Step steps[] = {{"Vpp 1.98 V", 1},  {"Vpp 1.99 V", 0},  {"Vpp 1.98 V", 0}, {"Vpp 12.9 mV", 1},
                          {"Vpp 12.8 mV", 1}, {"Vpp 12.9 mV", 0}, {"", 1},           {"Vpp 1.99 V", 1},
                          {"Vpp 1.98 V", 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text);
        requests.count = 0;
        label->SetText(QString::fromUtf8(s.text));
        QApplication::processEvents();
        EXPECT_EQ(requests.count, s.requests);
        EXPECT_EQ(label->Text(), QString::fromUtf8(s.text));
    }
}

}  // namespace
