// The drawing surface of the window's charts (the archive's trend, the
// Levey-Jennings chart of quality control). The wheel zooms (Shift: the
// values only, Ctrl: the time only), dragging moves, a double click fits
// the chart again; hovering names a point's measurement and a click on it
// reports it.
#pragma once

#include <QWidget>
#include <cstdint>

#include "report/ChartData.h"
#include "report/ChartPainter.h"

namespace kyvo {

// A chart on screen: painted with report/ChartPainter, the mouse turned into
// zoom, pan, hover and click the same way in every chart of the window.
class TChartCanvas : public QWidget {
    Q_OBJECT
  public:
    explicit TChartCanvas(QWidget* parent = nullptr);
    void setData(TChartData data);
    const TChartData& data() const { return data_; }
    const TChartViewport& viewport() const { return view_; }
    void setViewport(const TChartViewport& view);
    // Shows every point again.
    void fit();
    // Where the point is drawn now (for tests and screenshots).
    QPointF pointPosition(int series, int point) const;
    // The hover text at pos (empty when no point is near).
    QString hoverText(const QPointF& pos) const;

  signals:
    void measurementClicked(std::int64_t id);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    TChartHit hitAt(const QPointF& pos) const;
    TChartData data_;
    TChartViewport view_;
    QPointF pressAt_;
    TChartViewport pressView_;
    bool pressed_ = false;
    bool dragged_ = false;
};

}  // namespace kyvo
