// Least stand-ins of bridge methods that other parts of the client build: a page-callable one
// fails the page's call with PageMethodNotBuilt, an internal one returns at once. Each owner
// moves its bodies out of here into its own file; the page table does not change.
#include "main_shell/bridge.h"

namespace qv::main_shell {

}  // namespace qv::main_shell
