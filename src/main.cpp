/*
 * Hands argc and argv to orvek::run and returns its exit status.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return orvek::run(argc, argv); }
