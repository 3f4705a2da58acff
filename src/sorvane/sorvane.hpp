// The program's entry: start-up, command line, screens, the walk and the run
// log.
#pragma once

namespace sorvane {

int programMain(int argc, char** argv);

}  // namespace sorvane
