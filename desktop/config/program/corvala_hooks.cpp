// The set of dialogs that other parts of the program supply (see
// corvala_hooks.h).
#include "corvala_hooks.h"

CorvalaDialogs& CorvalaDialogHooks() {
  static CorvalaDialogs hooks;
  return hooks;
}
