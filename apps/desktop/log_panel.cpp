// The run's log lines.
#include "log_panel.hpp"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

namespace lumetra {

// Fills the group with one read-only text box that takes lines at its end and keeps them until
// cleared.
LogPanel::LogPanel(QWidget* parent) : QGroupBox(QStringLiteral("Protokoll"), parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    txt_log = new QPlainTextEdit;
    txt_log->setReadOnly(true);
    txt_log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txt_log->setWordWrapMode(QTextOption::WordWrap);
    // A permanent bar keeps the wrap width the same once the text overflows.
    txt_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(txt_log);
}

void LogPanel::append(const QString& line) {
    txt_log->appendPlainText(line);
    // Moves to the end even if the reader had scrolled up, where appendPlainText alone leaves the
    // view.
    txt_log->verticalScrollBar()->setValue(txt_log->verticalScrollBar()->maximum());
}

void LogPanel::clear() { txt_log->clear(); }

}  // namespace lumetra
