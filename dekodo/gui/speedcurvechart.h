// `MSChart1`, the speed-curve chart of the "General Settings" tab: one point per
// curve CV on the fixed scale 0..255 (series 1) under a line at 255 at every point
// (series 2). A point dragged with the left button follows the pointer; the
// window hears the values and stores them (`MSChart1_MouseDown`,
// `MSChart1_MouseMove`, `MSChart1_MouseUp`).
#pragma once

#include "dekodo/core/cvtable.h"

#include <QChartView>

class QLineSeries;

namespace zt::dekodo {

class SpeedCurveChart : public QChartView
{
    Q_OBJECT
public:
    // The chart shows and drags the points of `curve`, which outlives it.
    explicit SpeedCurveChart(CurveState &curve, QWidget *parent = nullptr);

    // Draws the curve's points as they are now.
    void showPoints();

Q_SIGNALS:
    // A press on the chart: the CV value at the pointer's height.
    void pressed(int value);
    // The dragged point of CV n now stands for `value`.
    void dragged(int n, int value);
    // The button went up.
    void released();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // False when the chart shows no curve: the event is the view's own.
    bool handled(QMouseEvent *event);
    int valueAt(const QPointF &pos) const;
    // 1-based, 0 for none.
    int pointAt(const QPointF &pos) const;

    CurveState &m_curveState;
    QLineSeries *m_curve; // series 1
    QLineSeries *m_top;   // series 2, 255 at every point
    bool m_dragging = false;
    int m_currentPoint = 0; // 1-based, 0 = none yet
};

} // namespace zt::dekodo
