#include "sorvane/sorvane.hpp"

int main(int argc, char** argv) {
    return sorvane::programMain(argc, argv);
}
