// Text between the core (UTF-8 std::string) and the widget toolkit (QString).
#pragma once

#include <QString>
#include <string>
#include <string_view>

inline QString qstr(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }
