// The measurements strip under the picture and panel: a table with one row
// per checked channel in the channel's colour (name, readings, volts per
// division, a clipped mark), the trigger state with the time per division,
// and the cursors' readings while the cursors are shown. A view only: it
// shows what a Readout says (see Readout.h).
#pragma once

#include "Readout.h"

#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

class QGridLayout;
class TextLabel;

class MeasureStrip : public QWidget {
    Q_OBJECT
public:
    explicit MeasureStrip(QWidget* parent = nullptr);

    void Show(const Readout& readout, const std::optional<CursorReadout>& cursors);

    // The font at the specified size (the panel's), and the window's view
    // size: the text that much larger. Either way
    // the font is made smaller when the columns' widest texts would not
    // fit across the strip.
    void SetBaseFont(const QFont& font);
    void SetViewScale(double scale);

    // The lines shown, top to bottom, as one text each (a channel's row as
    // "CH1  Vpp 1.99 V  Vmax ..."), and the colour of each.
    QStringList Lines() const;
    QRgb LineColor(int i) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TextLabel* Cell(int row, int col);
    // Keeps the label's room in the table while it is hidden.
    static void Keep(TextLabel* l);
    TextLabel* Wide(int row);
    void Paint(TextLabel* l, QRgb color, const QString& text);

    QGridLayout* grid_;
    std::vector<std::vector<TextLabel*>> cells_;  // channel rows 1..3, columns
    std::vector<TextLabel*> wide_;                // the trigger and cursor lines
    std::vector<TextLabel*> header_;
    void FitColumns();
    QFont base_;  // at the specified size
    double scale_ = 1.0;
    bool splitCursors_ = false;
    int channelRows_ = 0;
    int wideRows_ = 0;
};
