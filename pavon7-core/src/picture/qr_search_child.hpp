#pragma once

namespace pavon7 {

// The picture search process's own work, its whole main: limits, then the picture on standard
// input, then the answer on standard output.
int run_qr_search_process(int argc, char** argv);

}  // namespace pavon7
