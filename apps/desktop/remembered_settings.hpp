// The settings of the last run the user started, kept between starts of the program so that they can be
// taken over in one step; the window itself always starts with its fixed defaults.
#pragma once

#include <QSettings>
#include <QStringList>
#include <optional>

#include "run_options.hpp"

namespace lumetra {

/// Stores `fields` (folders, options, film) as the last run's settings.
void remember_fields(QSettings& store, const RunFields& fields);

/// The last run's settings; empty when none were stored. A stored value that no longer fits its field (a
/// choice out of range) is left at the default.
std::optional<RunFields> remembered_fields(const QSettings& store);

/// Puts `folder` first in the list of recent input folders (at most `limit`, no folder twice).
void remember_input_folder(QSettings& store, const QString& folder, int limit = 8);

/// The recent input folders, the latest first.
QStringList recent_input_folders(const QSettings& store);

}  // namespace lumetra
