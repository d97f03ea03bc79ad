#pragma once

// Internal to the windowed layer, not part of the platform's API.

class TControl;

// Chains the focus order of Parent's controls by their TabOrder, and of their children's.
void ArrangeTabOrder(TControl* Parent);
