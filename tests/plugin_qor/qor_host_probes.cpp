// The checker and master-digest probes belong to the host's start-up code.
// Weak stand-ins let these tests link and set the probes' flags themselves;
// a real definition, where one is linked in, takes their place.
#include "plugin_qor/plugin_qor.hpp"

namespace plugin_qor {

__attribute__((weak)) bool checkerVerified = false;
__attribute__((weak)) bool mdExists = false;
__attribute__((weak)) void SigCheckExists() {}

}  // namespace plugin_qor
