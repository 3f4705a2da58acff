/*
 * Runs the platform's descriptor setup, then returns programMain's result.
 */
#include "platform/console.hpp"
#include "sorvane/sorvane.hpp"

int main(int argc, char** argv) {
    platform::fillStandardDescriptors();
    return sorvane::programMain(argc, argv);
}
