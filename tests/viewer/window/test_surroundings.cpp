// What lies around the specified window: the strips and the status line
// under the client area, the picture's right-click menu built from the
// sections other parts register, and the one key map, listed in that menu.
#include "CtlFakes.h"
#include "FrmNyr.h"
#include "KeyMap.h"
#include "PictureBox.h"
#include "PictureMenu.h"
#include "SerialLink.h"
#include "StatusLine.h"
#include "TextLabel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace {

class Surroundings : public ::testing::Test {
protected:
    FakeCommPort port;
    std::unique_ptr<FrmNyr> frm;

    void SetUp() override { EnsureApp(); }

    FrmNyr& Make() {
        FrmNyr::Options o;
        o.showMessage = [](const QString&) {};
        frm = std::make_unique<FrmNyr>(port, o);
        return *frm;
    }
};

QStringList Texts(const QMenu& m) {
    QStringList out;
    for (QAction* a : m.actions()) out << (a->isSeparator() ? QStringLiteral("--") : a->text());
    return out;
}

TEST_F(Surroundings, StripsAndStatusLineLieUnderTheClientAreaAndTheWindowGrows) {
    FrmNyr& w = Make();
    w.show();
    QCoreApplication::processEvents();
    const QRect client = w.ClientArea();
    const QRect panel = w.Picture2->geometry();
    const QRect bar = w.HScrDspTop->geometry();

    // What lies below starts right under the client area; the status line
    // comes last, at the window's bottom, and spans the window.
    const QRect status = w.Status->geometry().translated(w.Below->pos());
    EXPECT_EQ(w.Below->geometry().top(), client.bottom() + 1);
    EXPECT_EQ(status.bottom(), w.height() - 1);
    EXPECT_EQ(status.width(), w.width());
    EXPECT_GT(status.height(), 0);
    EXPECT_EQ(w.height(), client.height() + w.Below->height());

    // A strip goes between the strips already there and the status line;
    // the window grows by exactly its height and no control moves.
    auto* strip = new QLabel(QStringLiteral("strip"));
    strip->setFixedHeight(37);
    const int before = w.height();
    w.AddStrip(strip);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.height(), before + 37);
    const QRect s = strip->geometry().translated(strip->parentWidget()->mapTo(&w, QPoint(0, 0)));
    EXPECT_EQ(s.top(), status.top());
    const QRect status2 = w.Status->geometry().translated(w.Below->pos());
    EXPECT_EQ(status2.top(), s.bottom() + 1);
    EXPECT_EQ(w.ClientArea(), client);
    EXPECT_EQ(w.Picture2->geometry(), panel);
    EXPECT_EQ(w.HScrDspTop->geometry(), bar);

    // A strip that wants more room later gets it.
    strip->setFixedHeight(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.height(), before + 50);
}

TEST_F(Surroundings, MenuShowsSectionsByPlaceAndListsEveryKey) {
    FrmNyr& w = Make();
    int built = 0;
    // Registered out of place order: the menu still follows the places.
    w.PicMenu->AddSection(PictureMenu::kExport, [](QMenu& m) { m.addAction(QStringLiteral("export")); });
    w.PicMenu->AddSection(PictureMenu::kChannels, [&](QMenu& m) {
        ++built;
        m.addAction(QStringLiteral("probe"));
    });
    w.PicMenu->AddSection(PictureMenu::kView, [](QMenu&) {});  // adds nothing: no doubled line
    w.PicMenu->AddSection(PictureMenu::kChannels, [](QMenu& m) { m.addAction(QStringLiteral("probe 2")); });
    QAction* key = w.Keys->Add(QKeySequence(Qt::Key_F8), QStringLiteral("measure"), [] {});
    ASSERT_NE(key, nullptr);

    const std::unique_ptr<QMenu> menu = w.PicMenu->Build();
    const QStringList texts = Texts(*menu);
    ASSERT_GE(texts.size(), 5);
    const qsizetype probe = texts.indexOf(QStringLiteral("probe"));
    ASSERT_GE(probe, 0);
    // Sections at one place form one group in the order they came (the
    // window's own sections came first); a line before the next place.
    EXPECT_EQ(texts.mid(probe, 3), QStringList({"probe", "probe 2", "--"}));
    const qsizetype exported = texts.indexOf(QStringLiteral("export"));
    ASSERT_GT(exported, probe);
    EXPECT_EQ(texts.mid(exported, 2), QStringList({"export", "--"}));
    for (qsizetype i = 0; i + 1 < texts.size(); ++i)
        EXPECT_FALSE(texts[i] == QStringLiteral("--") && texts[i + 1] == QStringLiteral("--"))
            << "doubled line at " << i;
    EXPECT_EQ(texts.back(), QStringLiteral("Keys"));
    EXPECT_NE(texts.front(), QStringLiteral("--"));
    // Built afresh each time it opens.
    (void)w.PicMenu->Build();
    EXPECT_EQ(built, 2);

    // The list of keys is every entry of the key map, with its key.
    QMenu* keys = menu->actions().back()->menu();
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(keys->actions().size(), qsizetype(w.Keys->Entries().size()));
    for (std::size_t i = 0; i < w.Keys->Entries().size(); ++i) {
        EXPECT_EQ(keys->actions()[qsizetype(i)]->shortcut(), w.Keys->Entries()[i].keys);
        EXPECT_EQ(keys->actions()[qsizetype(i)]->text(), w.Keys->Entries()[i].what);
    }
}

TEST_F(Surroundings, RightClickOnThePictureOpensTheMenu) {
    FrmNyr& w = Make();
    w.show();
    int opened = 0;
    QObject::connect(w.PicMenu, &PictureMenu::aboutToPopup, [&](QMenu*) { ++opened; });
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(20, 20), w.PicGrp->mapToGlobal(QPoint(20, 20)));
    QCoreApplication::sendEvent(w.PicGrp, &ev);
    ASSERT_EQ(opened, 1);
    ASSERT_NE(w.PicMenu->Open(), nullptr);
    EXPECT_FALSE(w.PicMenu->Open()->isEmpty());
    w.PicMenu->Open()->close();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w.PicMenu->Open(), nullptr);
}

TEST_F(Surroundings, OneKeyOneActionWhereverTheFocusIs) {
    FrmNyr& w = Make();
    int a = 0, b = 0;
    ASSERT_NE(w.Keys->Add(QKeySequence(Qt::Key_F9), QStringLiteral("first"), [&] { ++a; }), nullptr);
    // The same key again, or no key, is refused; the first binding stays.
    EXPECT_EQ(w.Keys->Add(QKeySequence(Qt::Key_F9), QStringLiteral("second"), [&] { ++b; }), nullptr);
    EXPECT_EQ(w.Keys->Add(QKeySequence(), QStringLiteral("none"), [&] { ++b; }), nullptr);
    EXPECT_EQ(w.Keys->Find(QKeySequence(Qt::Key_F9))->what, QStringLiteral("first"));

    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // The key works with the focus on a panel control.
    for (QWidget* focus : {static_cast<QWidget*>(w.CmbEnsmall), static_cast<QWidget*>(w.HScrOff[1])}) {
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_F9);
    }
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(port.outputs.empty()) << "the key reached a control";
}

// The port menu over a table of ports in no order: ports with a device
// behind them first, then the others, each group in digit-aware order; the
// port in use ticked; choosing one moves the link, and a port that will not
// open leaves the old one in use with the reason on the status line.
TEST_F(Surroundings, PortMenuListsThePortsAndChoosesOne) {
    port.present = {1, 2, 12};
    std::vector<PortEntry> table = {{"COM10", "", false},
                                    {"COM12", "FTDI FT232R", true},
                                    {"COM3", "", false},
                                    {"COM2", "USB Serial", true},
                                    {"COM1", "", false}};
    FrmNyr::Options o;
    o.showMessage = [](const QString&) {};
    o.portTable = [&table] { return table; };
    frm = std::make_unique<FrmNyr>(port, o);
    FrmNyr& w = *frm;
    ASSERT_TRUE(w.Load());
    auto portMenu = [&] {
        const std::unique_ptr<QMenu> menu = w.PicMenu->Build();
        QStringList texts, ticked;
        for (QAction* a : menu->actions())
            if (a->menu() && a->text() == QStringLiteral("Port"))
                for (QAction* p : a->menu()->actions()) {
                    texts << (p->isSeparator() ? QStringLiteral("--") : p->text());
                    if (p->isChecked()) ticked << p->text();
                }
        return std::make_pair(texts, ticked);
    };
    const auto [texts, ticked] = portMenu();
    // Then a path the user types (test_ports runs it).
    EXPECT_EQ(texts,
              QStringList({"COM2  USB Serial", "COM12  FTDI FT232R", "COM1", "COM3", "COM10", "--", "Other port..."}));
    EXPECT_EQ(ticked, QStringList({"COM1"}));
    EXPECT_EQ(w.Status->PortText(), QStringLiteral("COM1"));

    auto choose = [&](const QString& text) {
        const std::unique_ptr<QMenu> menu = w.PicMenu->Build();
        for (QAction* a : menu->actions())
            if (a->menu())
                for (QAction* p : a->menu()->actions())
                    if (p->text() == text) p->trigger();
    };
    port.outputs.clear();
    choose(QStringLiteral("COM12  FTDI FT232R"));
    EXPECT_EQ(port.PortName(), QStringLiteral("COM12"));
    EXPECT_EQ(portMenu().second, QStringList({"COM12  FTDI FT232R"}));
    EXPECT_EQ(w.Status->PortText(), QStringLiteral("COM12 (FTDI FT232R)"));
    EXPECT_EQ(port.Packets(), StatePackets(w.Panel())) << "the new port gets the state";

    port.outputs.clear();
    choose(QStringLiteral("COM3"));
    EXPECT_EQ(port.PortName(), QStringLiteral("COM12")) << "back to the port that works";
    EXPECT_EQ(w.Status->StateText(), QStringLiteral("cannot open COM3: no such port"));
    EXPECT_EQ(port.Packets(), StatePackets(w.Panel()));

    // A choice that works says nothing of the one that did not.
    choose(QStringLiteral("COM2  USB Serial"));
    EXPECT_EQ(port.PortName(), QStringLiteral("COM2"));
    EXPECT_EQ(w.Status->StateText(), QString());
}

// The state a silent device is given again is what the controls show, field
// by field, each control away from its start-up value.
TEST_F(Surroundings, TheResentStateIsWhatTheControlsShow) {
    std::int64_t now = 0;
    FrmNyr::Options o;
    o.showMessage = [](const QString&) {};
    o.clock = [&now] { return now; };
    frm = std::make_unique<FrmNyr>(port, o);
    FrmNyr& w = *frm;
    ASSERT_TRUE(w.Load());
    w.CmbSwp->setCurrentIndex(3);      // Range "2ms/DIV"
    w.CmbEnsmall->setCurrentIndex(2);  // "X  2": 4 device samples a unit
    w.HScrDspTop->setValue(640);
    w.OptTrg[2]->setChecked(true);
    w.ChkTrgPol->setChecked(false);  // falling: the device's 1
    w.VScrTrgLev->setValue(77);
    w.VScrPos->setValue(140);
    w.ChkCh[1]->setChecked(true);
    w.ChkCh[0]->setChecked(false);
    w.ChkCh[2]->setChecked(true);
    w.ChkHold->setChecked(true);
    port.outputs.clear();
    while (now < 2500) {
        now += 100;
        w.Link().Poll();
    }
    using Packets = std::vector<std::pair<int, int>>;
    const Packets want = {{1, 3},   {1, 3},    {5, 4},  {15, 640}, {60, 2}, {31, 1},
                          {30, 77}, {40, 140}, {21, 0}, {20, 1},   {20, 2}, {32, 1}};
    EXPECT_EQ(port.Packets(), want);
}

// The status line says what the link does, in the window, on the window's
// clock.
TEST_F(Surroundings, StatusLineFollowsTheLink) {
    std::int64_t now = 0;
    FrmNyr::Options o;
    o.showMessage = [](const QString&) {};
    o.clock = [&now] { return now; };
    o.portTable = [] { return std::vector<PortEntry>{{"COM1", "CP2102 USB to UART", true}}; };
    frm = std::make_unique<FrmNyr>(port, o);
    FrmNyr& w = *frm;
    ASSERT_TRUE(w.Load());
    EXPECT_EQ(w.Status->PortText(), QStringLiteral("COM1 (CP2102 USB to UART)"));
    EXPECT_EQ(w.Status->StateText(), QString());
    auto poll = [&](std::int64_t until) {
        while (now < until) {
            now += 100;
            w.Link().Poll();
        }
    };
    poll(2500);
    EXPECT_EQ(w.Status->StateText(), QStringLiteral("no frames for 2 s"));
    port.Lose();
    poll(2600);
    EXPECT_EQ(w.Status->StateText(), QStringLiteral("port lost, waiting for it to return"));
    EXPECT_EQ(w.Status->RateText(), QString());
    // The controls still work and nothing reaches the closed port.
    w.CmdRst->click();
    w.ChkCh[2]->setChecked(true);
    EXPECT_EQ(port.writesWhileClosed, 0);
    port.present.insert(1);
    port.outputs.clear();
    poll(3200);
    EXPECT_EQ(w.Status->StateText(), QStringLiteral("reconnected"));
    EXPECT_EQ(port.Packets(), StatePackets(w.Panel()));
    EXPECT_TRUE(w.Panel().channels[2]) << "the box checked while the port was gone";
}

// A port name is whatever the user typed: the start-up message shows it as
// it is, never as markup.
TEST_F(Surroundings, MessageBoxesShowPlainText) {
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    std::function<void()> inspect = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(5, inspect);
            return;
        }
        text = box->text();
        format = box->textFormat();
        box->button(QMessageBox::Ok)->click();
    };
    FrmNyr::Options o;
    o.portName = QStringLiteral("<font size=7>COM9");
    frm = std::make_unique<FrmNyr>(port, o);
    QTimer::singleShot(0, inspect);
    ASSERT_TRUE(frm->Load());
    EXPECT_EQ(text, QStringLiteral("<font size=7>COM9を利用します。"));
    EXPECT_EQ(format, Qt::PlainText);
}

// The strips' labels keep the size each text needs: going back and forth
// between texts, and after a font change, they ask the layout for what a
// plain QLabel with the same text and font asks for.
TEST_F(Surroundings, StripLabelsAskForTheSizesOfTheirTexts) {
    TextLabel kept;
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    const QString texts[] = {QStringLiteral("20.0 frames/s"),
                             QStringLiteral("20.5 frames/s"),
                             QStringLiteral("20.0 frames/s"),
                             QStringLiteral(""),
                             QStringLiteral("Trig'd  CH1 rising  level 0.00 V    102 \u00b5s/div"),
                             QStringLiteral("20.5 frames/s")};
    for (const double points : {8.0, 16.0, 8.0}) {
        QFont f = kept.font();
        f.setPointSizeF(points);
        kept.setFont(f);
        plain.setFont(f);
        for (const QString& t : texts) {
            SCOPED_TRACE(qPrintable(t + QStringLiteral(" at %1 pt").arg(points)));
            kept.SetText(t);
            plain.setText(t);
            EXPECT_EQ(kept.sizeHint(), plain.sizeHint());
            EXPECT_EQ(kept.minimumSizeHint(), plain.minimumSizeHint());
        }
    }
    EXPECT_EQ(kept.textFormat(), Qt::PlainText);
}

}  // namespace
