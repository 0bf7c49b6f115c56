// What each option does, in a sentence or two, shown when the pointer rests on it.
#pragma once

namespace lumetra {

class ResultPanel;
class SettingsPanel;

/// Puts the explanation on every option of `panel`.
void explain_options(SettingsPanel& panel);
/// The same for the options of the "Ergebnis" group.
void explain_results(ResultPanel& results);

}  // namespace lumetra
