// "Verlauf": the result plot of a run in the desktop program, drawn by the same code as alignment_plot.png.
#pragma once

#include <QDialog>
#include <QWidget>

#include "lumetra_plot/plot_data.hpp"

namespace lumetra {

/// Paints the plot at whatever size it is given.
class PlotView : public QWidget {
  public:
    explicit PlotView(QWidget* parent = nullptr);
    void set_data(plot::PlotData data);
    const plot::PlotData& data() const { return data_; }
    QSize sizeHint() const override { return {1000, 640}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    plot::PlotData data_;
};

/// A window with the plot, its explanation, and a button to save it as PNG.
class PlotDialog : public QDialog {
  public:
    PlotDialog(plot::PlotData plot_data, QString title_detail, QWidget* parent = nullptr);
    PlotView* view() const { return view_; }

  private:
    PlotView* view_ = nullptr;
};

}  // namespace lumetra
