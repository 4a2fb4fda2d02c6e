#pragma once

#include <string>
#include <vector>

// Times pictures without code through the reader as it first was and as it is now, and prints
// the medians of `runs` alternating runs and their ratios. Returns the exit status.
int no_code_cost(int runs, const std::vector<std::string>& files);
