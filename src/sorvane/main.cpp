#include "sorvane/sorvane.hpp"

namespace sorvane {

// Placeholder until the host lands.
int programMain(int, char**) {
    return 0;
}

}  // namespace sorvane
