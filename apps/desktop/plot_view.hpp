// "Verlauf": the result plot of a run in the desktop program, drawn by the same code as alignment_plot.png.
#pragma once

#include <QDialog>
#include <QWidget>

#include "lumetra_plot/plot_data.hpp"
#include "sun_align/run_outputs.hpp"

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
    /// `run`: the outputs and sources of the run shown, which "Als Bild speichern" never replaces.
    PlotDialog(plot::PlotData plot_data, QString title_detail, QWidget* parent = nullptr,
               sun_align::RunOutputs run = {});
    PlotView* view() const { return view_; }
    /// Saves the plot as PNG to `file`, as "Als Bild speichern" does once a file is chosen; the refusal or
    /// error in German, empty when saved.
    QString save_to(const QString& file) const;
    /// Where "Als Bild speichern" starts: beside the run's frames, under a name the run has not written.
    QString suggested_file() const;

  private:
    PlotView* view_ = nullptr;
    sun_align::RunOutputs run_;
};

}  // namespace lumetra
