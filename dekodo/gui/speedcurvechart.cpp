/*
 * Draws the shared CurveState's points against a fixed 0..255 scale, with a flat reference line at
 * 255, and turns left-button drags into new point values. Every mouse event goes through
 * handled(). A press picks the nearest point column with pointAt() and emits the CV value at the
 * pointer's height. A move writes the dragged value into CurveState::points, emits the CV number
 * and its value, and redraws. When the state holds no curve or no points, the events fall through
 * to QChartView. Changes made to the points elsewhere show only after showPoints() runs.
 */
#include "dekodo/gui/speedcurvechart.h"

#include <QChart>
#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace zt::dekodo {

SpeedCurveChart::SpeedCurveChart(CurveState &curve, QWidget *parent)
    : QChartView(new QChart, parent), m_curveState(curve), m_curve(new QLineSeries),
      m_top(new QLineSeries)
{
    setObjectName(QStringLiteral("MSChart1"));
    m_curve->setPointsVisible(true);
    QChart *chart = this->chart();
    chart->addSeries(m_top);
    chart->addSeries(m_curve);
    chart->legend()->hide();
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->setBackgroundRoundness(0);
    auto *x = new QValueAxis;
    auto *y = new QValueAxis;
    // Only the y range is fixed here; showPoints() sets the x range from the number of points.
    y->setRange(0, 255);
    for (QValueAxis *axis : {x, y}) {
        axis->setLabelsVisible(false);
        // Two ticks give grid lines at the ends of each axis only.
        axis->setTickCount(2);
        chart->addAxis(axis, axis == x ? Qt::AlignBottom : Qt::AlignLeft);
        // Both series use the same two axes, so mapToValue() and mapToPosition() against m_curve
        // use these scales.
        m_curve->attachAxis(axis);
        m_top->attachAxis(axis);
    }
    setRenderHint(QPainter::Antialiasing);
    setFixedSize(420, 260);
}

void SpeedCurveChart::showPoints()
{
    const QList<double> &points = m_curveState.points;
    QList<QPointF> curve;
    QList<QPointF> top;
    // Point i sits at x = i + 1, so x runs 1..n, matching the 1-based numbers that pointAt()
    // returns.
    for (int i = 0; i < points.size(); ++i) {
        curve.append(QPointF(i + 1, points[i]));
        top.append(QPointF(i + 1, 255));
    }
    m_curve->replace(curve);
    m_top->replace(top);
    const auto axes = chart()->axes(Qt::Horizontal);
    // The range ends at 2 or later, so one point, or none, still gets a range of nonzero width
    // (1..2).
    if (!axes.isEmpty())
        axes.front()->setRange(1, std::max<qsizetype>(2, points.size()));
}

int SpeedCurveChart::valueAt(const QPointF &pos) const
{
    // Widget position to scene, then to chart coordinates, then to axis units; only the height is
    // used.
    const QPointF inChart = chart()->mapFromScene(mapToScene(pos.toPoint()));
    return CurveState::chartValueAt(chart()->mapToValue(inChart, m_curve).y());
}

int SpeedCurveChart::pointAt(const QPointF &pos) const
{
    // The point whose column the pointer is in: nearest horizontally, within
    // half the distance between two points (at least a few pixels).
    const QPointF inChart = chart()->mapFromScene(mapToScene(pos.toPoint()));
    const QList<double> &points = m_curveState.points;
    // best == 0 means no point yet, so the first point is always taken as the starting candidate.
    int best = 0;
    double bestDistance = 0;
    for (int i = 0; i < points.size(); ++i) {
        const QPointF at = chart()->mapToPosition(QPointF(i + 1, points[i]), m_curve);
        const double distance = std::abs(at.x() - inChart.x());
        if (best == 0 || distance < bestDistance) {
            best = i + 1;
            bestDistance = distance;
        }
    }
    if (best == 0)
        return 0;
    // Spacing between neighbouring points: a 400 px plot with 5 points gives 100 px, so the
    // pointer may be up to 50 px to either side.
    double spacing = chart()->plotArea().width();
    if (points.size() > 1)
        spacing /= points.size() - 1;
    // The 4 px floor keeps densely packed points hittable.
    return bestDistance <= std::max(4.0, spacing / 2) ? best : 0;
}

bool SpeedCurveChart::handled(QMouseEvent *event)
{
    CurveState &curve = m_curveState;
    if (curve.CurveCount == 0 || curve.points.isEmpty())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // Clearing the flag stops a press outside every column from dragging the point of an
        // earlier press.
        m_dragging = false;
        if (const int point = pointAt(event->position())) {
            m_currentPoint = point;
            m_dragging = true;
        }
        // Emitted whether or not a point was hit.
        Q_EMIT pressed(curve.cvValueOf(valueAt(event->position())));
        return true;
    case QEvent::MouseMove: {
        // A move without the left button held, or without a valid point, ends the drag but is
        // still consumed.
        if (!(event->buttons() & Qt::LeftButton) || !m_dragging || m_currentPoint < 1 ||
            m_currentPoint > curve.points.size()) {
            m_dragging = false;
            return true;
        }
        const int v = valueAt(event->position());
        curve.points[m_currentPoint - 1] = v;
        // CV number: with CurveFirstCV 67, point 3 gives CV 69.
        Q_EMIT dragged(m_currentPoint + curve.CurveFirstCV - 1, curve.cvValueOf(v));
        // The point stays where the pointer put it, not where the stored value
        // would put it back.
        curve.points[m_currentPoint - 1] = v;
        showPoints();
        return true;
    }
    case QEvent::MouseButtonRelease:
        // m_dragging is not cleared here; it stays set until the next press or a move without the
        // left button.
        Q_EMIT released();
        return true;
    default:
        return false;
    }
}

// Each handler gives QChartView only the events that handled() declines.
void SpeedCurveChart::mousePressEvent(QMouseEvent *event)
{
    if (!handled(event))
        QChartView::mousePressEvent(event);
}

void SpeedCurveChart::mouseMoveEvent(QMouseEvent *event)
{
    if (!handled(event))
        QChartView::mouseMoveEvent(event);
}

void SpeedCurveChart::mouseReleaseEvent(QMouseEvent *event)
{
    if (!handled(event))
        QChartView::mouseReleaseEvent(event);
}

} // namespace zt::dekodo
