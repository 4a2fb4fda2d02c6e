/*
 * Entry of the search process; its exit status is run_qr_search_process's result.
 */
#include "qr_search_child.hpp"

int main(int argc, char** argv) {
    return pavon7::run_qr_search_process(argc, argv);
}
