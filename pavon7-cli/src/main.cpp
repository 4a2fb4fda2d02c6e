#include "cli_main.hpp"

int main(int argc, char** argv) {
    return pavon7::cli::cli_main(argc, argv);
}
