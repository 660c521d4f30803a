#include "cli/root.hpp"

int main(int argc, char** argv) { return kelvane::cli::Main(argc, argv); }
