// The statistics strip: for each shown channel, in its colour, the minimum,
// maximum, mean, standard deviation and count of every reading of the
// measurements strip, since the readings' settings last changed or Clear.
// A view only: it shows what a Statistics holds.
#pragma once

#include "Statistics.h"

#include <QStringList>
#include <QWidget>
#include <QtGui/qrgb.h>

#include <array>
#include <vector>

class QGridLayout;
class TextLabel;

class StatisticsStrip : public QWidget {
    Q_OBJECT
public:
    explicit StatisticsStrip(QWidget* parent = nullptr);

    // Rows for the channels ticked in `channels`, in their colours.
    void Show(const Statistics& stats, const std::array<bool, 3>& channels, const std::array<QRgb, 3>& colors);

    // The lines shown, top to bottom: "CH1 mean  Vpp 2.01 V  Vmax ...".
    QStringList Lines() const;

private:
    TextLabel* Cell(int row, int col);

    QGridLayout* grid_;
    std::vector<TextLabel*> header_;
    std::vector<std::vector<TextLabel*>> cells_;
    int rows_ = 0;
};
