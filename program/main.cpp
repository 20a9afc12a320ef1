#include "run.h"

int main(int argc, char** argv) { return tokscan::RunTokscan(argc, argv); }
