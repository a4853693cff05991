#include "ui/ChartCanvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>

namespace kyvo {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A press that moves less than this is a click.
constexpr qreal kClickSlop = 4;
constexpr qreal kHitRadius = 8;

}  // namespace

TChartCanvas::TChartCanvas(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setMinimumSize(260, 200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TChartCanvas::setData(TChartData data) {
    data_ = std::move(data);
    view_ = {};
    update();
}

void TChartCanvas::setViewport(const TChartViewport& view) {
    view_ = view;
    update();
}

void TChartCanvas::fit() {
    setViewport({});
}

void TChartCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setFont(font());
    PaintChart(p, QRectF(rect()), data_, view_);
}

TChartHit TChartCanvas::hitAt(const QPointF& pos) const {
    return PointAt(QRectF(rect()), data_, view_, QFontMetricsF(font(), this), pos, kHitRadius);
}

QPointF TChartCanvas::pointPosition(int series, int point) const {
    const TChartGeometry g =
        ChartGeometry(QRectF(rect()), data_, view_, QFontMetricsF(font(), this));
    const TChartPoint& p = data_.Series.at(std::size_t(series)).Points.at(std::size_t(point));
    if (p.Value) return {g.XOf(p.Time), g.YOf(*p.Value)};
    return {g.XOf(p.Time),
            g.TextStrip.bottom() -
                std::max<qreal>(1.5, QFontMetricsF(font(), this).height() * 0.22) * 1.6};
}

QString TChartCanvas::hoverText(const QPointF& pos) const {
    const TChartHit hit = hitAt(pos);
    if (!hit.Valid()) return {};
    return q(data_.Series[std::size_t(hit.Series)].Points[std::size_t(hit.Point)].Label);
}

void TChartCanvas::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y();
    if (steps == 0) return;
    const TChartGeometry g =
        ChartGeometry(QRectF(rect()), data_, view_, QFontMetricsF(font(), this));
    const QPointF at = event->position();
    const double atTime = (at.x() - g.Plot.left()) / g.Plot.width();
    const double atValue = (g.Plot.bottom() - at.y()) / g.Plot.height();
    const bool valuesOnly = event->modifiers() & Qt::ShiftModifier;
    const bool timeOnly = event->modifiers() & Qt::ControlModifier;
    view_ = ZoomViewport(g.View, std::pow(1.25, steps / 120.0), atTime, atValue, !valuesOnly,
                         !timeOnly);
    update();
    event->accept();
}

void TChartCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    dragged_ = false;
    pressAt_ = event->position();
    pressView_ = ChartGeometry(QRectF(rect()), data_, view_, QFontMetricsF(font(), this)).View;
}

void TChartCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (pressed_ && (event->buttons() & Qt::LeftButton)) {
        const QPointF d = event->position() - pressAt_;
        if (!dragged_ && std::hypot(d.x(), d.y()) < kClickSlop) return;
        dragged_ = true;
        const TChartGeometry g =
            ChartGeometry(QRectF(rect()), data_, pressView_, QFontMetricsF(font(), this));
        view_ = PanViewport(pressView_, -d.x() / g.Plot.width(), d.y() / g.Plot.height());
        setCursor(Qt::ClosedHandCursor);
        update();
        return;
    }
    const QString text = hoverText(event->position());
    if (text.isEmpty()) {
        QToolTip::hideText();
        unsetCursor();
    } else {
        QToolTip::showText(event->globalPosition().toPoint(), text, this);
        setCursor(Qt::PointingHandCursor);
    }
}

void TChartCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    unsetCursor();
    if (dragged_) return;
    const TChartHit hit = hitAt(event->position());
    if (hit.Valid())
        emit measurementClicked(
            data_.Series[std::size_t(hit.Series)].Points[std::size_t(hit.Point)].MeasurementId);
}

void TChartCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !hitAt(event->position()).Valid()) fit();
}

}  // namespace kyvo
