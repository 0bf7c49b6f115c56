// The group "Protokoll": the run's log lines.
#pragma once

#include <QGroupBox>
#include <QString>

class QPlainTextEdit;

namespace lumetra {

class LogPanel : public QGroupBox {
    Q_OBJECT
  public:
    explicit LogPanel(QWidget* parent = nullptr);

    /// Appends one line and scrolls to it.
    void append(const QString& line);
    void clear();

    QPlainTextEdit* txt_log = nullptr;
};

}  // namespace lumetra
