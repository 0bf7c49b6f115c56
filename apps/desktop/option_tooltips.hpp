// What each option does, in a sentence or two, shown when the pointer rests on it.
#pragma once

namespace lumetra {

class SettingsPanel;

/// Puts the explanation on every option of `panel` and of its result group.
void explain_options(SettingsPanel& panel);

}  // namespace lumetra
